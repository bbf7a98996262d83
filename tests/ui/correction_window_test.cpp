// quadmira --correction FILE: the window's title says a correction is on and the audio side gets it
// before the Decoder is built (the live bytes themselves: streaming_window_test.cpp).
#include <gtest/gtest.h>

#include <QScrollBar>

#include "tests/ui/window_fixture.h"

namespace quadmira::ui::testing {
namespace {

using Log = std::vector<std::string>;

TEST_F(WindowTest, TitleSaysACorrectionIsOnAndTheDecoderGetsIt) {
    decoder::SumCorrection correction;
    correction.taps = {std::vector<std::int32_t>(3, 1), std::vector<std::int32_t>{decoder::kCorrectionUnity}};
    writeFile(settingsPath(), "[Setting]\nSepLight=50\nSepRight=60\n");
    TQuadmiraform& w = open(correction, {12, 0});
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Rozovererizavo \u2014 correction"));
    // The left side starts at the setting the correction was made for; the right one gave none.
    EXPECT_EQ(w.levsepL->value(), 12);
    EXPECT_EQ(w.levsepR->value(), 60);
    EXPECT_EQ(script.log,
              (Log{"enumerate", "resetCaptureBufferBytes", "setSumCorrection 3 1", "buildDecoder"}));
}

}  // namespace
}  // namespace quadmira::ui::testing
