#pragma once
// The picture of an offline decode (decode --plot): the carrier level of both sides over the whole
// recording, measured as the decoder measures it (monitor/carrier_analysis.h, 100 ms per point: the mean
// and the lowest level), with the threshold line, the stretches where either side's carrier was missing
// shaded and each dropout marked; below it the four output meters block by block.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decoder/block_decode.h"
#include "files/decode_report.h"
#include "monitor/carrier_analysis.h"
#include "plot/svg_chart.h"

namespace quadmira::files {

class DecodePlot {
  public:
    explicit DecodePlot(const decoder::ControlValues& controls);

    // The recording's CaptureFrames in order, as the decoder is given them, any number at a time.
    void addCapture(std::span<const std::uint8_t> capture);
    // Each decoded block's record, in order.
    void addBlock(const BlockRecord& record);
    // After the last frames and block.
    void finish();

    std::vector<plot::Chart> charts() const;
    std::string svg(const std::string& title) const;

  private:
    using Points = std::vector<std::pair<double, double>>;
    void collectIntervals();

    decoder::ControlValues controls_;
    monitor::CarrierAnalysis analysis_;
    std::int64_t collected_ = 0;  // intervals taken from the analysis so far
    std::array<Points, 2> meanLevel_;
    std::array<Points, 2> lowestLevel_;
    std::vector<std::pair<double, double>> missing_;  // time ranges, seconds
    std::array<std::vector<double>, 2> dropouts_;     // seconds
    std::array<std::int64_t, 2> dropoutCount_{};
    std::array<Points, 4> meters_;  // front-left, rear-left, front-right, rear-right
    std::int64_t frames_ = 0;
};

}  // namespace quadmira::files
