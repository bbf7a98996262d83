#pragma once
// What live decoding shows, without a window: the streaming code's window interface implemented for a
// terminal. The worker hands each block over through a fixed ring that the main thread drains; nothing
// on the worker's side allocates, locks or waits.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/window_port.h"
#include "decoder/block_decode.h"

namespace quadmira::cli {

struct LiveBlock {
    std::int64_t block = 0;                // 0 for the first block decoded
    std::array<std::int32_t, 4> meters{};  // front-left, rear-left, front-right, rear-right, unclamped
    bool carrier = false;
    std::array<bool, 2> carrierBySide{};  // left, right
};

class LivePort : public audio::WindowPort {
  public:
    // Blocks the main thread may fall behind by before they are dropped (about four minutes).
    static constexpr std::size_t kCapacity = 1024;

    explicit LivePort(const decoder::ControlValues& controls);

    decoder::ControlValues controlValues() const override { return controls_; }
    void showCarrierBySide(const std::array<bool, 2>& sides) override;
    void showBlock(const std::array<std::int32_t, 4>& meterValues, bool carrier) override;
    void showCarrier(bool) override {}
    void setStartStopControls(bool) override {}
    std::uintptr_t nativeHandle() const override { return 0; }

    // Main thread: appends the blocks handed over since the last call, oldest first.
    void drain(std::vector<LiveBlock>& out);
    // Blocks that found the ring full and were not handed over.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    const decoder::ControlValues controls_;
    std::array<bool, 2> sides_{};  // worker's own, between showCarrierBySide and showBlock
    std::int64_t next_ = 0;        // worker's own
    std::array<LiveBlock, kCapacity> ring_{};
    std::atomic<std::uint64_t> written_{0};  // worker: blocks published
    std::atomic<std::uint64_t> read_{0};     // main thread: blocks taken
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace quadmira::cli
