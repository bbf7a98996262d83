/*
 * Draws a one-line progress bar on stderr from two frame counters, frames expected and frames
 * done, that callers add to under one mutex. advance redraws the bar, but at most every 200 ms;
 * clear, message and the destructor erase it with a carriage return and erase-to-end-of-line, so
 * that other output starts on a clean line. When disabled, nothing is drawn or erased. The bar
 * shows the percent done, the speed in seconds of 96000 Hz audio per second of wall time, and the
 * time left.
 */
#include "cli/progress.h"

#include <cstdio>
#include <string>

namespace quadmira::cli {

Progress::Progress(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
    clear();
}

void Progress::addExpected(std::int64_t frames) {
    std::lock_guard lock(mutex_);
    expected_ += frames;
}

void Progress::advance(std::int64_t frames) {
    std::lock_guard lock(mutex_);
    done_ += frames;
    drawLocked(false);
}

void Progress::clear() {
    std::lock_guard lock(mutex_);
    clearLocked();
}

void Progress::message(const std::string& line) {
    std::lock_guard lock(mutex_);
    clearLocked();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void Progress::clearLocked() {
    if (enabled_ && drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

void Progress::drawLocked(bool force) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first draw always goes through, because drawn_ is still false; after that, updates
    // closer together than 200 ms are skipped unless forced.
    if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(200)) return;
    lastDraw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The fraction is clamped to 1 when done passes expected, and it is 0 while nothing is
    // expected yet, which avoids a division by zero.
    const double fraction = expected_ > 0 ? std::min(1.0, static_cast<double>(done_) / expected_) : 0.0;
    const double audioSeconds = static_cast<double>(done_) / 96000.0;
    const double speed = elapsed > 0 ? audioSeconds / elapsed : 0.0;
    // Example: expected 960000 frames and done 480000 after 2.5 s gives 5 s of audio, so speed is
    // 2.0; the 5 s left at that speed take 2.5 s, shown rounded as 0:03.
    const double left = speed > 0 ? (static_cast<double>(expected_ - done_) / 96000.0) / speed : 0.0;
    constexpr int kWidth = 30;
    // At fraction 0.5 the 30-wide bar is 15 '#' followed by 15 '.'.
    const int filled = static_cast<int>(fraction * kWidth);
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kWidth - filled), '.');
    const long long secondsLeft = left > 0 ? static_cast<long long>(left + 0.5) : 0;
    std::fprintf(stderr, "\r[%s] %3d%%  %.1fx real time  %lld:%02lld left\033[K", bar.c_str(),
                 static_cast<int>(fraction * 100), speed, secondsLeft / 60, secondsLeft % 60);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace quadmira::cli
