/*
 * Test helpers that move 24-bit sample values into audio files and back through libsndfile, plus a
 * temporary directory to hold those files. ScratchDir creates a unique directory when constructed
 * and deletes its whole tree when destroyed, so files named with operator/ exist only for the life
 * of one test. writeSamples24 and readSamples24 scale in opposite directions: integer formats move
 * values between the low 24 bits and the top 24 bits of a 32-bit word, and float formats move them
 * between whole units and fractions of 2^23. cd4LikeStereo makes a synthetic input signal, and
 * packed24 gives the three-byte little-endian form of the same values.
 */
#include "tests/files/test_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quadmira::testing {

// mkdtemp replaces the trailing XXXXXX inside the string's own buffer, so pattern holds the
// created name afterwards. A failure throws instead of leaving path_ empty.
ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quadmira-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Phases accumulate frame by frame, so the left carrier's frequency swings 30000 ± 3000 Hz at 700
// Hz and the right's 30000 ∓ 2000 Hz at 300 Hz. The phases keep advancing through the silent
// range, so each carrier resumes continuously. Left peaks stay under 2600000, well inside 24 bits.
std::vector<std::int32_t> cd4LikeStereo(int frames, int silentFrom, int silentTo) {
    std::vector<std::int32_t> out(static_cast<std::size_t>(frames) * 2, 0);
    double phaseL = 0, phaseR = 0;
    for (int i = 0; i < frames; ++i) {
        const double t = i / 96000.0;
        phaseL += 2 * M_PI * (30000 + 3000 * std::sin(2 * M_PI * 700 * t)) / 96000.0;
        phaseR += 2 * M_PI * (30000 - 2000 * std::sin(2 * M_PI * 300 * t)) / 96000.0;
        if (i >= silentFrom && i < silentTo) continue;
        out[2 * static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(2000000 * std::sin(2 * M_PI * 440 * t) + 600000 * std::cos(phaseL));
        out[2 * static_cast<std::size_t>(i) + 1] =
            static_cast<std::int32_t>(1500000 * std::sin(2 * M_PI * 250 * t) + 500000 * std::cos(phaseR));
    }
    return out;
}

void writeSamples24(const std::filesystem::path& path, int format, int rate, int channels,
                    const std::vector<std::int32_t>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (sf == nullptr) throw std::runtime_error(path.string() + ": " + sf_strerror(nullptr));
    // Samples left over beyond a whole number of frames are not written.
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const int sub = format & SF_FORMAT_SUBMASK;
    sf_count_t written;
    if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) {
        std::vector<double> d(samples.size());
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = samples[i] / 8388608.0;
        written = sf_writef_double(sf, d.data(), frames);
    } else {
        std::vector<int> w(samples.size());
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = static_cast<int>(static_cast<std::uint32_t>(samples[i]) << 8);
        written = sf_writef_int(sf, w.data(), frames);
    }
    sf_close(sf);
    if (written != frames) throw std::runtime_error(path.string() + ": short write");
}

std::vector<std::int32_t> readSamples24(const std::filesystem::path& path, SF_INFO* infoOut) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (sf == nullptr) throw std::runtime_error(path.string() + ": " + sf_strerror(nullptr));
    std::vector<int> w(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_readf_int(sf, w.data(), info.frames);
    sf_close(sf);
    std::vector<std::int32_t> out(w.size());
    // An arithmetic shift back down undoes the writer's left shift, so 0xFFFFFF00 gives -1 again.
    for (std::size_t i = 0; i < w.size(); ++i) out[i] = w[i] >> 8;
    if (infoOut) *infoOut = info;
    return out;
}

std::vector<std::uint8_t> packed24(const std::vector<std::int32_t>& samples) {
    std::vector<std::uint8_t> out(samples.size() * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto u = static_cast<std::uint32_t>(samples[i]);
        out[3 * i] = static_cast<std::uint8_t>(u);
        out[3 * i + 1] = static_cast<std::uint8_t>(u >> 8);
        out[3 * i + 2] = static_cast<std::uint8_t>(u >> 16);
    }
    return out;
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace quadmira::testing
