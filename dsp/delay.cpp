#include "dsp/delay.h"

namespace quadmira::dsp {

delay::delay(std::int32_t length) : buffer_(new std::int32_t[length]()), length_(length) {}

}  // namespace quadmira::dsp
