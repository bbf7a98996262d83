// quadmira --correction FILE: the window's title says a correction is on and the audio side gets it
// before the Decoder is built (the live bytes themselves: streaming_window_test.cpp).
#include <gtest/gtest.h>

#include "tests/ui/window_fixture.h"

namespace quadmira::ui::testing {
namespace {

using Log = std::vector<std::string>;

TEST_F(WindowTest, TitleSaysACorrectionIsOnAndTheDecoderGetsIt) {
    decoder::SumCorrection correction;
    correction.taps = {std::vector<std::int32_t>(3, 1), std::vector<std::int32_t>{decoder::kCorrectionUnity}};
    TQuadmiraform& w = open(correction);
    EXPECT_EQ(w.windowTitle(), QString::fromUtf8("Rozovererizavo \u2014 correction"));
    EXPECT_EQ(script.log,
              (Log{"enumerate", "resetCaptureBufferBytes", "setSumCorrection 3 1", "buildDecoder"}));
}

}  // namespace
}  // namespace quadmira::ui::testing
