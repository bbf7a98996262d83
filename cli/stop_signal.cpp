/*
 * Installs one handler for SIGINT and SIGTERM that stores the signal number and raises a lock-free
 * atomic flag; stopRequested and stopSignal read them back.
 */
#include "cli/stop_signal.h"

#include <csignal>

namespace quadmira::cli {
namespace {

std::atomic<bool> g_stop{false};
volatile std::sig_atomic_t g_signal = 0;
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

extern "C" void onStopSignal(int sig) {
    g_signal = sig;
    g_stop.store(true, std::memory_order_relaxed);
}

}  // namespace

void installStopHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    // Without SA_RESTART, a read or write interrupted by the signal fails with EINTR instead of
    // resuming, so the work notices the stop.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

const std::atomic<bool>& stopRequested() {
    return g_stop;
}
int stopSignal() {
    return g_signal;
}

}  // namespace quadmira::cli
