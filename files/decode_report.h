#pragma once
// What decoding a file yields besides the audio: one record per block (written as a JSON line by
// --report) and a summary for the user at the end.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder/block_decode.h"

namespace quadmira::files {

struct BlockRecord {
    std::int64_t block = 0;
    int frames = 0;
    std::array<std::int32_t, 4> meters{};  // BlockResult::meterValue(0..3), before any meter clamps them
    bool carrier = false;
};

BlockRecord makeBlockRecord(std::int64_t block, int frames, const decoder::BlockResult& result);

// {"block":0,"frames":24000,"meters":[12,3,11,2],"carrier":true} and a newline.
std::string reportLine(const BlockRecord& record);

struct CarrierGap {
    std::int64_t firstFrame = 0;  // at 96000 Hz
    std::int64_t endFrame = 0;    // one past the last frame of the gap
};

// Gathers the per-file summary block by block, without keeping the blocks.
class DecodeSummary {
  public:
    void add(const BlockRecord& record);

    std::int64_t frames() const { return frames_; }
    std::int64_t blocks() const { return blocks_; }
    std::int64_t blocksWithCarrier() const { return blocksWithCarrier_; }
    const std::vector<CarrierGap>& carrierGaps() const { return gaps_; }
    // Highest meter values over all blocks, in meter order: front-left, rear-left, front-right, rear-right.
    const std::array<std::int32_t, 4>& highestMeters() const { return highest_; }

    // Several lines for the user: duration, share of blocks with the carrier, where it was missing,
    // highest meter values.
    std::string describe(const std::filesystem::path& input, const std::filesystem::path& output) const;

  private:
    std::int64_t frames_ = 0;
    std::int64_t blocks_ = 0;
    std::int64_t blocksWithCarrier_ = 0;
    std::vector<CarrierGap> gaps_;
    bool inGap_ = false;
    std::array<std::int32_t, 4> highest_{};
};

// "m:ss.ss" (or "h:mm:ss.ss") for a frame count at 96000 Hz.
std::string formatTime(std::int64_t frames);

}  // namespace quadmira::files
