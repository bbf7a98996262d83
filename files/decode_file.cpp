#include "files/decode_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "files/atomic_file.h"
#include "files/audio_reader.h"
#include "files/block_pipeline.h"
#include "files/decode_plot.h"
#include "files/file_error.h"
#include "files/printable.h"

namespace quadmira::files {
namespace {

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool samePathName(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(a, ea);
    const auto cb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

void checkTarget(const std::filesystem::path& input, const std::filesystem::path& target, bool replace) {
    if (sameFile(input, target) || samePathName(input, target)) {
        throw FileError(target, "is the input file; the input is never overwritten, choose another name");
    }
    checkReplaceableTarget(target, replace);
}

void checkStop(const DecodeOptions& options) {
    if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) throw Cancelled();
}

}  // namespace

void checkOutputPaths(const std::filesystem::path& input, const std::filesystem::path& output,
                      const DecodeOptions& options) {
    if (!options.outputType && !audioFileTypeFor(output))
        throw FileError(output, unknownExtensionProblem(output));
    checkTarget(input, output, options.replaceExisting);
    if (options.reportPath) {
        if (samePathName(*options.reportPath, output)) {
            throw FileError(*options.reportPath,
                            "is also the audio output; choose another name for the report");
        }
        checkTarget(input, *options.reportPath, options.replaceExisting);
    }
    if (options.plotPath) {
        if (samePathName(*options.plotPath, output) ||
            (options.reportPath && samePathName(*options.plotPath, *options.reportPath))) {
            throw FileError(*options.plotPath, "is also another output; choose another name for the plot");
        }
        checkTarget(input, *options.plotPath, options.replaceExisting);
    }
}

DecodeSummary decodeFile(const std::filesystem::path& input, const std::filesystem::path& output,
                         const DecodeOptions& options) {
    checkOutputPaths(input, output, options);
    AudioReader reader(input);
    if (reader.channels() != 2) {
        throw FileError(input, "has " + channelCount(reader.channels()) +
                                   "; a CD-4 recording has 2 (left and right groove wall)");
    }
    if (reader.info().lengthAnnounced && reader.info().sourceFrames == 0)
        throw FileError(input, "holds no audio (its header announces 0 frames); there is nothing to decode");
    if (reader.resampling() && options.onNotice) {
        options.onNotice(printableName(input) + ": resampling from " +
                         std::to_string(reader.info().sourceRate) +
                         " Hz to 96000 Hz (libsoxr, very high quality) before decoding");
    }
    if (options.onStart) options.onStart(reader.expectedFrames());
    checkStop(options);

    const AudioFileType type = options.outputType ? *options.outputType : *audioFileTypeFor(output);
    AtomicAudioWriter writer(output, type, 4, kDecodeRate, options.encoderThreads);
    std::unique_ptr<AtomicFile> report;
    if (options.reportPath) report = std::make_unique<AtomicFile>(*options.reportPath);
    std::unique_ptr<AtomicFile> plotFile;
    std::unique_ptr<DecodePlot> plot;
    if (options.plotPath) {
        plotFile = std::make_unique<AtomicFile>(*options.plotPath);
        plot = std::make_unique<DecodePlot>(options.controls);
    }

    // The caller reads ahead while the ring has room, writes the oldest slot once it is decoded, and decodes
    // beside the pipeline's thread in between.
    auto pipeline = std::make_unique<BlockPipeline>(
        options.controls, options.correction ? &*options.correction : nullptr, options.decodeThreads,
        options.spareThreads);
    const bool packed = writer.takesPacked24();
    // Written before they are read: left uninitialised, so that a short file does not fault in all of them.
    const std::size_t outputValues = BlockPipeline::kSlotFrames * 4;
    const auto packedFrames = std::make_unique_for_overwrite<std::uint8_t[]>(packed ? outputValues * 3 : 0);
    const auto words = std::make_unique_for_overwrite<std::int32_t[]>(packed ? 0 : outputValues);
    DecodeSummary summary;
    std::int64_t block = 0;
    bool inputEnded = false;
    for (;;) {
        checkStop(options);
        while (!inputEnded && pipeline->canSubmit()) {
            const std::span<std::uint8_t> slot = pipeline->freeSlot();
            const std::size_t frames = reader.readCaptureFrames(slot);
            // The plot measures the carrier from the same frames, in order, while the channels decode.
            if (plot) plot->addCapture(slot.first(frames * decoder::kCaptureFrameBytes));
            if (frames > 0) pipeline->submit(frames);
            inputEnded = frames < BlockPipeline::kSlotFrames;  // a partial read is the last
        }
        if (!pipeline->hasSubmitted()) break;
        const BlockPipeline::Decoded* ready = pipeline->decodedIfReady();
        if (ready == nullptr) {
            // Nothing to read or write yet: decode a half meanwhile (or wait for the other thread's).
            pipeline->decodeOrWait();
            continue;
        }
        const BlockPipeline::Decoded& decoded = *ready;
        const auto& [fl, fr, rl, rr] = decoded.words;
        if (packed) {
            decoder::packOutputFrames(packedFrames.get(), fl, fr, rl, rr, decoded.frames);
            writer.writePacked24(std::span(packedFrames.get(), decoded.frames * decoder::kOutputFrameBytes));
        } else {
            for (std::size_t n = 0; n < decoded.frames; ++n) {
                words[4 * n] = fl[n];
                words[4 * n + 1] = fr[n];
                words[4 * n + 2] = rl[n];
                words[4 * n + 3] = rr[n];
            }
            writer.writeFullScale(std::span(words.get(), decoded.frames * 4));
        }
        // The device writes this slot's bytes while the next ones are decoded, rather than all of them in
        // the sync at the end.
        writer.file().startWriteback();
        for (int h = 0; h < decoded.halves; ++h, ++block) {
            const std::size_t frames =
                std::min<std::size_t>(decoder::kFramesPerHalf, decoded.frames - h * std::size_t{decoder::kFramesPerHalf});
            const BlockRecord record = makeBlockRecord(block, static_cast<int>(frames), decoded.blocks[h]);
            if (report) report->write(reportLine(record));
            summary.add(record);
            if (plot) plot->addBlock(record);
            if (options.onProgress) options.onProgress(summary.frames());
        }
        pipeline->release();
    }
    checkStop(options);
    if (summary.frames() == 0)
        throw FileError(input, "holds no audio (0 frames); there is nothing to decode");
    if (!reader.info().lengthAnnounced && options.onNotice) {
        // Nothing to check the end against: say how much there was, so a cut-off file can be noticed.
        options.onNotice(printableName(input) + ": its header gives no length; read " +
                         std::to_string(reader.sourceFramesRead()) + " frames (" +
                         formatTime(summary.frames()) + ") up to the end of the file");
    }
    if (plot) {
        plot->finish();
        plotFile->write(plot->svg(input.filename().string() + " (threshold " +
                                  std::to_string(options.controls.threshold) + ", pre-gain " +
                                  std::to_string(options.controls.pregain) + ")"));
    }
    // Audio, report and plot appear together or not at all: a report or plot without its audio, or an
    // audio file whose report failed, would pass for a complete run.
    writer.finish();
    commitTogether({report.get(), plotFile.get(), &writer.file()}, options.replaceExisting);
    return summary;
}

}  // namespace quadmira::files
