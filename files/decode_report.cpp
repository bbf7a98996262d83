/*
 * Turns decoder block results into records, JSON report lines and a running summary.
 * DecodeSummary::add must see the blocks in order, because a block without carrier extends
 * whatever gap the previous block left open.
 */
#include "files/decode_report.h"

#include <algorithm>
#include <cstdio>

#include "files/printable.h"

namespace quadmira::files {

BlockRecord makeBlockRecord(std::int64_t block, int frames, const decoder::BlockResult& result) {
    BlockRecord r;
    r.block = block;
    r.frames = frames;
    for (int k = 0; k < 4; ++k) r.meters[static_cast<std::size_t>(k)] = result.meterValue(k);
    r.carrier = result.carrierSeen;
    return r;
}

std::string reportLine(const BlockRecord& r) {
    char buf[160];
    // With every number at its widest (20 characters for the block, 11 for each int), a line is
    // about 127 bytes, under the buffer's 160.
    std::snprintf(buf, sizeof buf, "{\"block\":%lld,\"frames\":%d,\"meters\":[%d,%d,%d,%d],\"carrier\":%s}\n",
                  static_cast<long long>(r.block), r.frames, r.meters[0], r.meters[1], r.meters[2],
                  r.meters[3], r.carrier ? "true" : "false");
    return buf;
}

// Consecutive blocks without carrier merge into one gap, and a block with carrier closes it. For
// example, with 24000-frame blocks, carrier then none then none gives the gap {24000, 72000}.
void DecodeSummary::add(const BlockRecord& r) {
    const std::int64_t start = frames_;
    frames_ += r.frames;
    ++blocks_;
    if (r.carrier) {
        ++blocksWithCarrier_;
        inGap_ = false;
    } else if (inGap_) {
        gaps_.back().endFrame = frames_;
    } else {
        gaps_.push_back({start, frames_});
        inGap_ = true;
    }
    for (std::size_t k = 0; k < 4; ++k) highest_[k] = std::max(highest_[k], r.meters[k]);
}

std::string formatTime(std::int64_t frames) {
    // The division truncates to hundredths. For example, 5904000 frames gives 6150 centiseconds,
    // which is shown as "1:01.50".
    const std::int64_t centis = frames * 100 / 96000;
    const long long h = centis / 360000;
    const long long m = centis / 6000 % 60;
    const long long s = centis / 100 % 60;
    const long long c = centis % 100;
    char buf[64];
    if (h > 0) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%02lld", h, m, s, c);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld.%02lld", m, s, c);
    }
    return buf;
}

std::string DecodeSummary::describe(const std::filesystem::path& input,
                                    const std::filesystem::path& output) const {
    constexpr std::size_t kMaxGapsListed = 20;
    std::string out = printableName(input) + " -> " + printableName(output) + "\n";
    out += "  duration: " + formatTime(frames_) + " (" + std::to_string(frames_) + " frames at 96000 Hz)\n";
    char share[64];
    // With no blocks the share is 0.0%, which avoids a division by zero.
    std::snprintf(share, sizeof share, "%.1f%%", blocks_ > 0 ? 100.0 * blocksWithCarrier_ / blocks_ : 0.0);
    out += "  carrier present: " + std::string(share) + " of " + std::to_string(blocks_) + " blocks\n";
    if (gaps_.empty()) {
        out += "  carrier missing: nowhere\n";
    } else {
        out += "  carrier missing:";
        // At most 20 ranges are listed; the rest are only counted.
        for (std::size_t i = 0; i < gaps_.size() && i < kMaxGapsListed; ++i) {
            out +=
                (i == 0 ? " " : ", ") + formatTime(gaps_[i].firstFrame) + "-" + formatTime(gaps_[i].endFrame);
        }
        if (gaps_.size() > kMaxGapsListed) {
            out += " and " + std::to_string(gaps_.size() - kMaxGapsListed) + " more ranges";
        }
        out += "\n";
    }
    // The printed order is fronts first, so the meter indices read 0, 2, 1, 3.
    out += "  highest meters: front-left " + std::to_string(highest_[0]) + ", front-right " +
           std::to_string(highest_[2]) + ", rear-left " + std::to_string(highest_[1]) + ", rear-right " +
           std::to_string(highest_[3]) + "\n";
    return out;
}

}  // namespace quadmira::files
