/*
 * Hands each decoded block from the worker to the main thread through a single-producer,
 * single-consumer ring: showBlock fills a slot, then publishes it by advancing written_; drain
 * copies up to written_, then advances read_ to free those slots. Both counters only grow; their
 * difference is the number waiting.
 */
#include "cli/live_port.h"

namespace quadmira::cli {

LivePort::LivePort(const decoder::ControlValues& controls) : controls_(controls) {}

void LivePort::showCarrierBySide(const std::array<bool, 2>& sides) {
    sides_ = sides;
}

void LivePort::showBlock(const std::array<std::int32_t, 4>& meterValues, bool carrier) {
    LiveBlock b;
    b.block = next_++;
    b.meters = meterValues;
    b.carrier = carrier;
    b.carrierBySide = sides_;
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    // With kCapacity blocks waiting the new one is counted as dropped; block numbers still
    // advance, leaving a gap.
    if (w - read_.load(std::memory_order_acquire) >= kCapacity) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ring_[w % kCapacity] = b;
    written_.store(w + 1, std::memory_order_release);
}

void LivePort::drain(std::vector<LiveBlock>& out) {
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    std::uint64_t r = read_.load(std::memory_order_relaxed);
    for (; r < w; ++r) out.push_back(ring_[r % kCapacity]);
    read_.store(r, std::memory_order_release);
}

}  // namespace quadmira::cli
