#include "dsp/fir.h"

namespace quadmira::dsp {

fir::fir(std::int32_t length, const std::int32_t* taps)
    : history_(new std::int32_t[length]()), length_(length), taps_(taps) {}

}  // namespace quadmira::dsp
