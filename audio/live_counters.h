#pragma once
// What the live path counts while streaming: written by the worker and the sound callbacks (relaxed atomic
// increments, no lock), read by any thread at any time.
#include <atomic>
#include <cstdint>

namespace quadmira::audio {

// A copy of the counts, totals over every stream of one Streaming object.
struct LiveCounts {
    std::uint64_t blocksDecoded = 0;  // halves decoded into the playback ring
    // Halves the worker came too late for: the capture was writing into the half again (or had overwritten
    // it), or playback was already playing the playback half. They are not decoded.
    std::uint64_t blocksLate = 0;
    std::uint64_t blocksSkipped = 0;  // halves left undecoded because a ring lock failed or came back split
    // Playback halves that were not ready when their turn came (played as silence). The first half second
    // of a stream, before any block can be there, and the time of a stop are not counted.
    std::uint64_t underruns = 0;
    std::uint64_t xruns = 0;  // sound callbacks that reported an over- or underrun of the sound server
    bool operator==(const LiveCounts&) const = default;
};

class LiveCounters {
  public:
    std::atomic<std::uint64_t> blocksDecoded{0};
    std::atomic<std::uint64_t> blocksLate{0};
    std::atomic<std::uint64_t> blocksSkipped{0};
    std::atomic<std::uint64_t> underruns{0};
    std::atomic<std::uint64_t> xruns{0};
    // Set while a stream is being stopped: the silence playback then plays is no underrun.
    std::atomic<bool> stopping{false};

    static void add(std::atomic<std::uint64_t>& counter, std::uint64_t n = 1) noexcept {
        counter.fetch_add(n, std::memory_order_relaxed);
    }
    void addUnderrun() noexcept {
        if (!stopping.load(std::memory_order_relaxed)) add(underruns);
    }

    LiveCounts read() const noexcept {
        LiveCounts c;
        c.blocksDecoded = blocksDecoded.load(std::memory_order_relaxed);
        c.blocksLate = blocksLate.load(std::memory_order_relaxed);
        c.blocksSkipped = blocksSkipped.load(std::memory_order_relaxed);
        c.underruns = underruns.load(std::memory_order_relaxed);
        c.xruns = xruns.load(std::memory_order_relaxed);
        return c;
    }
};

}  // namespace quadmira::audio
