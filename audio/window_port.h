#pragma once
// What streaming needs of the main window. The Qt window implements it; tests implement it without Qt.
#include <array>
#include <cstdint>

#include "decoder/block_decode.h"

namespace quadmira::audio {

class WindowPort {
public:
    virtual ~WindowPort() = default;

    // Worker thread, at the start of every block: the positions of lev30k (T), levgain (G), levsepL and
    // levsepR (S[0], S[1]). Must not lock or wait (read atomics mirrored from the controls).
    virtual decoder::ControlValues controlValues() const = 0;

    // Worker thread, at the end of every block: the four meter values (levCH1..levCH4, before clamping:
    // front-left, rear-left, front-right, rear-right) and the carrier flag. Must never wait for the UI thread.
    virtual void showBlock(const std::array<std::int32_t, 4>& meterValues, bool carrier) = 0;

    // Worker thread, just before showBlock: whether the carrier was present on each side (left, right).
    // The window shows one indicator for both and has no use for it.
    virtual void showCarrierBySide(const std::array<bool, 2>& sides) { (void)sides; }

    // Worker thread, when it leaves its loop: the CD-4 indicator goes back to the button-face colour.
    // Must never wait for the UI thread, and must arrive after every earlier showBlock.
    virtual void showCarrier(bool on) = 0;

    // UI thread: running -> button "Stop", menuStart disabled, menuStop enabled; otherwise the opposite.
    virtual void setStartStopControls(bool running) = 0;

    // UI thread: the window's native handle (0 where there is none).
    virtual std::uintptr_t nativeHandle() const = 0;
};

}  // namespace quadmira::audio
