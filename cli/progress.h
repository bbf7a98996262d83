#pragma once
// A one-line progress bar on stderr for one or several files decoded at once: percent, speed as a
// multiple of real time and the time left. Shown only when stderr is a terminal; thread-safe.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace quadmira::cli {

class Progress {
  public:
    explicit Progress(bool enabled);
    ~Progress();

    void addExpected(std::int64_t frames);
    void advance(std::int64_t frames);  // frames just decoded (at 96000 Hz)
    // Clears the bar (it returns with the next update).
    void clear();
    // Prints a line on stderr without tearing the bar: clears it first, under the same lock.
    void message(const std::string& line);

  private:
    void drawLocked(bool force);
    void clearLocked();

    bool enabled_;
    std::mutex mutex_;
    std::int64_t expected_ = 0;
    std::int64_t done_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace quadmira::cli
