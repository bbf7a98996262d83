/*
 * Stands in for the window port in streaming tests: it records every shown block, carrier change
 * and start/stop control update under one mutex, and hands out fixed control values. A single
 * condition variable serves both the test's waits and the worker's stalls. Two gates let a test
 * hold the streaming worker either in controlValues(), before it decodes a block, or in
 * showBlock(), after it has decoded and shown one.
 */
#pragma once
// A window for streaming tests: fixed control values, and a record of everything streaming showed.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/window_port.h"

namespace quadmira::audio::test {

class TestWindow : public WindowPort {
  public:
    struct Block {
        std::array<std::int32_t, 4> meters{};
        bool carrier = false;
    };

    decoder::ControlValues controls{60, 2, {50, 50}};
    std::uintptr_t handle = 0x1234;

    decoder::ControlValues controlValues() const override {
        std::unique_lock lock(mutex_);
        // The read is counted and announced before the gate wait, so waitForControlReads() returns
        // while the worker is still held here.
        ++controlReads_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !gateClosed_; });
        return controls;
    }
    void showBlock(const std::array<std::int32_t, 4>& meters, bool carrier) override {
        std::unique_lock lock(mutex_);
        // The block is recorded before the show-gate wait, so waitForBlocks() already counts it
        // while the worker stays stalled.
        blocks_.push_back({meters, carrier});
        events_.push_back(carrier ? Shown::BlockWithCarrier : Shown::Block);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !showGateClosed_; });
    }
    void showCarrier(bool on) override {
        std::lock_guard lock(mutex_);
        events_.push_back(on ? Shown::CarrierOn : Shown::CarrierOff);
        changed_.notify_all();
    }
    void setStartStopControls(bool running) override {
        std::lock_guard lock(mutex_);
        // No notify: tests read control updates only after the call that made them has returned.
        controlUpdates_.push_back(running);
    }
    std::uintptr_t nativeHandle() const override { return handle; }

    enum class Shown { Block, BlockWithCarrier, CarrierOn, CarrierOff };

    std::vector<Block> blocks() const {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    std::vector<Shown> shown() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<bool> controlUpdates() const {
        std::lock_guard lock(mutex_);
        return controlUpdates_;
    }
    // Waits (generously) until at least n blocks were shown.
    bool waitForBlocks(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        // Returns false on timeout, so tests can ASSERT on it instead of hanging.
        return changed_.wait_for(lock, timeout, [&] { return blocks_.size() >= n; });
    }
    bool waitForControlReads(int n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return controlReads_ >= n; });
    }
    // While closed, a block that starts waits in controlValues() until the gate opens.
    void closeGate() {
        std::lock_guard lock(mutex_);
        gateClosed_ = true;
    }
    void openGate() {
        std::lock_guard lock(mutex_);
        gateClosed_ = false;
        // notify_all is needed to wake a worker already waiting; closing needs none, since waiters
        // check the flag when they arrive.
        changed_.notify_all();
    }
    // While closed, a block that has been shown waits in showBlock() (after the decode) until it opens.
    void closeShowGate() {
        std::lock_guard lock(mutex_);
        showGateClosed_ = true;
    }
    void openShowGate() {
        std::lock_guard lock(mutex_);
        showGateClosed_ = false;
        changed_.notify_all();
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // Mutable because controlValues() is a const override but must count each read.
    mutable int controlReads_ = 0;
    bool gateClosed_ = false;
    bool showGateClosed_ = false;
    std::vector<Block> blocks_;
    std::vector<Shown> events_;
    std::vector<bool> controlUpdates_;
};

}  // namespace quadmira::audio::test
