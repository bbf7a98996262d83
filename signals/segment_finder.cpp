#include "signals/segment_finder.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "signals/encoder.h"

namespace quadmira::signals {
namespace {

using Complex = std::complex<double>;

constexpr int kDetectFirstBin = 4;     // 47 Hz
constexpr int kDetectLastBin = 1365;   // 16 kHz
constexpr double kSignBandHz = 1500.0;
constexpr int kBins = kLastBin - kFirstBin + 1;
constexpr double kMinPointCoherence = 0.9;
constexpr double kMinPointPower = 0.01;  // -20 dB
constexpr std::int64_t kMaxPauseFrames = 7;  // 0.3 s
constexpr double kPauseLevel = 0.1;         // -10 dB under the frames either side

// FFTW's planner is not thread-safe; executing a plan on other arrays is.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}

// Hann-windowed spectra of one frame of K and of D.
class FrameSpectra {
  public:
    FrameSpectra() {
        in_ = static_cast<double*>(fftw_malloc(sizeof(double) * kFrameLength));
        k_ = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (kFrameLength / 2 + 1)));
        d_ = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (kFrameLength / 2 + 1)));
        {
            std::lock_guard lock(plannerMutex());
            plan_ = fftw_plan_dft_r2c_1d(kFrameLength, in_, k_, FFTW_ESTIMATE);
        }
        window_.resize(kFrameLength);
        for (int n = 0; n < kFrameLength; ++n)
            window_[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFrameLength);
    }
    ~FrameSpectra() {
        {
            std::lock_guard lock(plannerMutex());
            fftw_destroy_plan(plan_);
        }
        fftw_free(in_);
        fftw_free(k_);
        fftw_free(d_);
    }
    FrameSpectra(const FrameSpectra&) = delete;
    FrameSpectra& operator=(const FrameSpectra&) = delete;

    void compute(const float* sum, const float* difference) {
        for (int n = 0; n < kFrameLength; ++n) in_[n] = window_[n] * sum[n];
        fftw_execute_dft_r2c(plan_, in_, k_);
        for (int n = 0; n < kFrameLength; ++n) in_[n] = window_[n] * difference[n];
        fftw_execute_dft_r2c(plan_, in_, d_);
    }
    Complex k(int bin) const { return {k_[bin][0], k_[bin][1]}; }
    Complex d(int bin) const { return {d_[bin][0], d_[bin][1]}; }

  private:
    double* in_;
    fftw_complex* k_;
    fftw_complex* d_;
    fftw_plan plan_;
    std::vector<double> window_;
};

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

SpectralSums emptySums() {
    SpectralSums s;
    s.cross.assign(kBins, 0.0);
    s.sumPower.assign(kBins, 0.0);
    s.differencePower.assign(kBins, 0.0);
    return s;
}

// Frames [first, first + count) of a stretch, trimmed to a whole number of wobble periods where it holds one.
std::int64_t wholePeriodFrames(std::int64_t count, double period) {
    if (period <= 0.0) return count;
    const double span = static_cast<double>(count) * kFrameHop;  // the summed Hann windows are flat over it
    const double periods = std::floor(span / period);
    if (periods < 1.0) return count;
    return std::clamp<std::int64_t>(std::llround(periods * period / kFrameHop), 1, count);
}

// Sign (+1 front, -1 rear) of a stretch from its own low band, or 0 when that band holds too little.
int lowBandSign(const SpectralSums& s) {
    double all = 0.0, low = 0.0, lowReal = 0.0;
    for (int i = 0; i < kBins; ++i) {
        const double m = std::abs(s.cross[i]);
        all += m;
        if (binHz(kFirstBin + i) < kSignBandHz) {
            low += m;
            lowReal += s.cross[i].real();
        }
    }
    if (all <= 0.0 || low < 0.01 * all || std::abs(lowReal) < 0.3 * low) return 0;
    return lowReal > 0.0 ? 1 : -1;
}

// The phase of `response` as a straight line in frequency (a delay and an offset), fitted by a search over
// delays from -20 to +20 samples: exp(j * (offset - 2 pi f delay / rate)).
std::vector<Complex> linearPhaseModel(const SideResponse& response) {
    double bestFit = -1.0, bestDelay = 0.0;
    Complex bestOffset = 1.0;
    for (double delay = -20.0; delay <= 20.0; delay += 0.05) {
        Complex acc = 0.0;
        for (const auto& p : response.points) {
            if (p.weight <= 0.0 || std::abs(p.ratio) == 0.0) continue;
            acc += std::min(p.weight, 100.0) * p.ratio / std::abs(p.ratio) *
                   std::polar(1.0, 2.0 * std::numbers::pi * p.hz * delay / kRate);
        }
        if (std::abs(acc) > bestFit) {
            bestFit = std::abs(acc);
            bestDelay = delay;
            bestOffset = std::abs(acc) > 0.0 ? acc / std::abs(acc) : 1.0;
        }
    }
    std::vector<Complex> model(kBins);
    for (int i = 0; i < kBins; ++i)
        model[i] = bestOffset * std::polar(1.0, -2.0 * std::numbers::pi * binHz(kFirstBin + i) * bestDelay / kRate);
    return model;
}

// Sign of a stretch that the low band could not give: the one that agrees with the response measured so far
// where it has data at the stretch's frequencies, else with that response's straight-line phase.
int signAgainst(const SpectralSums& s, const SpectralSums& signedTotal, const SideResponse& response) {
    double maxPower = 0.0;
    for (double p : signedTotal.sumPower) maxPower = std::max(maxPower, p);
    Complex direct = 0.0;
    double covered = 0.0, all = 0.0;
    for (int i = 0; i < kBins; ++i) {
        all += std::abs(s.cross[i]);
        if (signedTotal.sumPower[i] > 1e-3 * maxPower) {
            direct += s.cross[i] * std::conj(signedTotal.cross[i] / signedTotal.sumPower[i]);
            covered += std::abs(s.cross[i]);
        }
    }
    if (all > 0.0 && covered > 0.5 * all) return direct.real() >= 0.0 ? 1 : -1;
    const std::vector<Complex> model = linearPhaseModel(response);
    double score = 0.0;
    for (int i = 0; i < kBins; ++i) score += (s.cross[i] * std::conj(model[i])).real();
    return score >= 0.0 ? 1 : -1;
}

double centroidHz(const SpectralSums& s) {
    double w = 0.0, f = 0.0;
    for (int i = 0; i < kBins; ++i) {
        w += s.sumPower[i];
        f += s.sumPower[i] * binHz(kFirstBin + i);
    }
    return w > 0.0 ? f / w : 0.0;
}

void addSigned(SpectralSums& total, const SpectralSums& s, int sign) {
    for (int i = 0; i < kBins; ++i) {
        total.cross[i] += static_cast<double>(sign) * s.cross[i];
        total.sumPower[i] += s.sumPower[i];
        total.differencePower[i] += s.differencePower[i];
    }
    total.frames += s.frames;
}

}  // namespace

std::int64_t frameCount(std::int64_t samples) {
    return samples < kFrameLength ? 0 : (samples - kFrameLength) / kFrameHop + 1;
}

double binHz(int bin) {
    return bin * kRate / kFrameLength;
}

SideResponse responseFrom(const std::vector<SpectralSums>& sums, const std::vector<int>& signs) {
    SpectralSums total = emptySums();
    for (std::size_t k = 0; k < sums.size(); ++k) addSigned(total, sums[k], signs[k]);
    double maxPower = 0.0;
    for (double p : total.sumPower) maxPower = std::max(maxPower, p);
    SideResponse r;
    for (int i = 0; i < kBins; ++i) {
        ResponsePoint p;
        p.hz = binHz(kFirstBin + i);
        const double kk = total.sumPower[i], dd = total.differencePower[i];
        // The strongest sum power within a fifth of the frequency either side.
        double nearby = 0.0;
        for (int j = 0; j < kBins; ++j) {
            const double ratio = binHz(kFirstBin + j) / p.hz;
            if (ratio > 0.8 && ratio < 1.25) nearby = std::max(nearby, total.sumPower[j]);
        }
        if (kk > 1e-9 * maxPower && dd > 0.0) {
            p.ratio = total.cross[i] / kk;
            // Coherence; the estimate's relative variance goes as (1 - c) / (c * frames). Bins far below
            // their neighbours (window leakage, the transients between tones) are left out: whatever the
            // difference path adds there that is not linear in the sum weighs too much against so little.
            const double c = std::min(1.0, std::norm(total.cross[i]) / (kk * dd));
            if (c >= kMinPointCoherence && kk >= kMinPointPower * nearby)
                p.weight = std::min(1e4, c / std::max(1e-9, 1.0 - c));
        }
        r.points.push_back(p);
    }
    return r;
}

SideStretches findStretches(std::span<const float> sum, std::span<const float> difference,
                            const std::vector<bool>& carrierUsable, const FinderSettings& settings) {
    SideStretches result;
    const std::int64_t frames = frameCount(static_cast<std::int64_t>(std::min(sum.size(), difference.size())));
    FrameSpectra spectra;

    // Pass 1: each frame's energies, and the coherence of the windows of kCoherenceFrames frames.
    constexpr int M = kCoherenceFrames;
    constexpr int kDetect = kDetectLastBin - kDetectFirstBin + 1;
    std::vector<double> energyK(frames), energyD(frames);
    std::vector<double> windowCoherence(static_cast<std::size_t>(std::max<std::int64_t>(0, frames - M + 1)));
    std::vector<std::complex<float>> ringX(M * kDetect);
    std::vector<float> ringK(M * kDetect), ringD(M * kDetect);
    std::vector<Complex> accX(kDetect, 0.0);
    std::vector<double> accK(kDetect, 0.0), accD(kDetect, 0.0);
    for (std::int64_t f = 0; f < frames; ++f) {
        spectra.compute(sum.data() + f * kFrameHop, difference.data() + f * kFrameHop);
        const std::size_t slot = static_cast<std::size_t>(f % M) * kDetect;
        double ek = 0.0, ed = 0.0;
        for (int i = 0; i < kDetect; ++i) {
            const Complex k = spectra.k(kDetectFirstBin + i), d = spectra.d(kDetectFirstBin + i);
            const Complex x = std::conj(k) * d;
            const double pk = std::norm(k), pd = std::norm(d);
            ek += pk;
            ed += pd;
            if (f >= M) {
                accX[i] -= Complex(ringX[slot + i]);
                accK[i] -= ringK[slot + i];
                accD[i] -= ringD[slot + i];
            }
            ringX[slot + i] = std::complex<float>(x);
            ringK[slot + i] = static_cast<float>(pk);
            ringD[slot + i] = static_cast<float>(pd);
            accX[i] += Complex(ringX[slot + i]);
            accK[i] += ringK[slot + i];
            accD[i] += ringD[slot + i];
        }
        energyK[f] = ek;
        energyD[f] = ed;
        if (f >= M - 1) {
            double coherent = 0.0, bound = 0.0;
            for (int i = 0; i < kDetect; ++i) {
                coherent += std::abs(accX[i]);
                bound += std::sqrt(std::max(0.0, accK[i]) * std::max(0.0, accD[i]));
            }
            windowCoherence[f - M + 1] = bound > 0.0 ? coherent / bound : 0.0;
        }
    }

    std::vector<double> loudK, loudD;
    for (std::int64_t f = 0; f < frames; ++f) {
        if (!carrierUsable[f]) continue;
        loudK.push_back(energyK[f]);
        loudD.push_back(energyD[f]);
    }
    if (loudK.empty()) {
        result.problem = "no stretch with a usable carrier";
        return result;
    }
    const double floorK = std::max(1e-30, kEnergyFloor * quantile(loudK, 0.95));
    const double floorD = std::max(1e-30, kEnergyFloor * quantile(loudD, 0.95));

    std::vector<bool> driven(frames, false);
    const auto windows = static_cast<std::int64_t>(windowCoherence.size());
    for (std::int64_t f = 0; f < frames && windows > 0; ++f) {
        const std::int64_t w = std::clamp<std::int64_t>(f - M / 2, 0, windows - 1);
        driven[f] = carrierUsable[f] && energyK[f] >= floorK && energyD[f] >= floorD &&
                    windowCoherence[w] >= kMinCoherence;
    }

    // Pauses: a few quiet frames between driven ones (speech between words, a test record's breath between
    // announcements) belong to the stretch around them; they add next to nothing to its sums.
    std::vector<bool> bridged(frames, false);
    for (std::int64_t f = 1; f < frames;) {
        if (driven[f] || !driven[f - 1]) {
            ++f;
            continue;
        }
        std::int64_t g = f;
        while (g < frames && !driven[g] && g - f <= kMaxPauseFrames) ++g;
        const bool bounded = g < frames && driven[g] && g - f <= kMaxPauseFrames;
        bool quiet = bounded;
        for (std::int64_t h = f; h < g && quiet; ++h)
            quiet = carrierUsable[h] && energyK[h] <= kPauseLevel * std::min(energyK[f - 1], energyK[g]);
        if (quiet)
            for (std::int64_t h = f; h < g; ++h) driven[h] = bridged[h] = true;
        f = g;
    }

    // Runs of driven frames long enough to be a stretch.
    const auto minFrames = static_cast<std::int64_t>(
        std::ceil((kMinStretchSeconds * kRate - kFrameLength) / kFrameHop) + 1);
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (std::int64_t f = 0; f < frames;) {
        if (!driven[f]) {
            ++f;
            continue;
        }
        std::int64_t g = f;
        while (g < frames && driven[g]) ++g;
        if (g - f >= minFrames) runs.emplace_back(f, g);
        f = g;
    }
    if (runs.empty()) {
        result.problem = "no stretch of at least 0.5 s where only the front or only the rear channel is driven";
        return result;
    }

    // Pass 2: the cross-spectral sums of a piece of a run, over whole wobble periods.
    auto sumsOf = [&](std::int64_t first, std::int64_t last) {
        const std::int64_t count = wholePeriodFrames(last - first, settings.wobblePeriodSamples);
        const std::int64_t skip = (last - first - count) / 2;  // keep the middle
        SpectralSums s = emptySums();
        for (std::int64_t f = first + skip; f < first + skip + count; ++f) {
            spectra.compute(sum.data() + f * kFrameHop, difference.data() + f * kFrameHop);
            for (int i = 0; i < kBins; ++i) {
                const Complex k = spectra.k(kFirstBin + i), d = spectra.d(kFirstBin + i);
                s.cross[i] += std::conj(k) * d;
                s.sumPower[i] += std::norm(k);
                s.differencePower[i] += std::norm(d);
            }
            ++s.frames;
        }
        return s;
    };

    auto signPieces = [&](const std::vector<SpectralSums>& sums) {
        // From each piece's own low band first, then the others in order of frequency against what the
        // signed ones measured.
        std::vector<int> signs(sums.size(), 0);
        SpectralSums signedTotal = emptySums();
        for (std::size_t k = 0; k < sums.size(); ++k) {
            signs[k] = lowBandSign(sums[k]);
            if (signs[k] != 0) addSigned(signedTotal, sums[k], signs[k]);
        }
        std::vector<std::size_t> unsignedOnes;
        for (std::size_t k = 0; k < sums.size(); ++k)
            if (signs[k] == 0) unsignedOnes.push_back(k);
        std::sort(unsignedOnes.begin(), unsignedOnes.end(),
                  [&](std::size_t a, std::size_t b) { return centroidHz(sums[a]) < centroidHz(sums[b]); });
        for (std::size_t k : unsignedOnes) {
            if (signedTotal.frames == 0) {
                // Nothing signed yet: only the plain sign of the whole cross-spectrum is left.
                Complex total = 0.0;
                for (const Complex& x : sums[k].cross) total += x;
                signs[k] = total.real() >= 0.0 ? 1 : -1;
            } else {
                signs[k] = signAgainst(sums[k], signedTotal, responseFrom({signedTotal}, {1}));
            }
            addSigned(signedTotal, sums[k], signs[k]);
        }
        return signs;
    };

    // A run may hold a front and a rear stretch back to back with nothing in common in frequency (a sweep's
    // top, then noise), which the coherence cannot see. So each run is cut into chains of frames whose
    // cross-spectra overlap with the same sign (a tone, noise, a sweep: each frame shares bins with the
    // next); a chain ends where the sign turns or nothing is shared. Each chain is signed on its own, and
    // neighbouring chains of the same sign make one stretch.
    using Pieces = std::vector<std::pair<std::int64_t, std::int64_t>>;
    Pieces chains;
    std::vector<std::complex<float>> previous(kBins), current(kBins);
    for (const auto& [first, last] : runs) {
        std::int64_t start = first;
        for (std::int64_t f = first; f < last; ++f) {
            // A pause goes with what precedes it; what follows is compared with what preceded it.
            if (bridged[f]) continue;
            spectra.compute(sum.data() + f * kFrameHop, difference.data() + f * kFrameHop);
            for (int i = 0; i < kBins; ++i)
                current[i] = std::complex<float>(std::conj(spectra.k(kFirstBin + i)) * spectra.d(kFirstBin + i));
            if (f > first) {
                double link = 0.0, shared = 0.0, a2 = 0.0, b2 = 0.0;
                for (int i = 0; i < kBins; ++i) {
                    const Complex a(current[i]), b(previous[i]);
                    link += (a * std::conj(b)).real();
                    shared += std::abs(a) * std::abs(b);
                    a2 += std::norm(a);
                    b2 += std::norm(b);
                }
                const bool overlaps = shared > 0.1 * std::sqrt(a2 * b2);
                if (!overlaps || link < 0.5 * shared) {
                    chains.emplace_back(start, f);
                    start = f;
                }
            }
            std::swap(previous, current);
        }
        chains.emplace_back(start, last);
    }
    std::vector<SpectralSums> chainSums;
    for (const auto& [first, last] : chains) chainSums.push_back(sumsOf(first, last));
    const std::vector<int> chainSigns = signPieces(chainSums);
    Pieces pieces;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        const bool joins = c > 0 && chains[c - 1].second == chains[c].first && chainSigns[c - 1] == chainSigns[c];
        if (joins && !pieces.empty() && pieces.back().second == chains[c].first)
            pieces.back().second = chains[c].second;
        else
            pieces.push_back(chains[c]);
    }
    std::vector<int> pieceSigns;
    {
        Pieces kept;
        for (const auto& p : pieces) {
            if (p.second - p.first < minFrames) continue;
            kept.push_back(p);
            // The sign of the chain it starts with (all its chains share it).
            const auto c = std::find_if(chains.begin(), chains.end(), [&](const auto& ch) { return ch.first == p.first; });
            pieceSigns.push_back(chainSigns[static_cast<std::size_t>(c - chains.begin())]);
        }
        pieces = std::move(kept);
    }
    if (pieces.empty()) {
        result.problem = "no stretch of at least 0.5 s where only the front or only the rear channel is driven";
        return result;
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const auto [first, last] = pieces[k];
        result.sums.push_back(sumsOf(first, last));
        result.stretches.push_back({first * kFrameHop, (last - 1) * kFrameHop + kFrameLength,
                                    pieceSigns[k] > 0 ? StretchKind::front : StretchKind::rear});
    }
    result.response = responseFrom(result.sums, pieceSigns);
    return result;
}

}  // namespace quadmira::signals
