#include "decoder/carrier_front_end.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "dsp/wrapping.h"

namespace quadmira::decoder {

// The table sizes must match the Filter<31> and Filter<41> lengths, which read exactly that many
// taps.
static_assert(std::tuple_size_v<decltype(Decoder::carrierBandPassQ16)> == 31);
static_assert(std::tuple_size_v<decltype(Decoder::iqLowPassQ16)> == 41);

CarrierFrontEnd::CarrierFrontEnd(const Decoder& tables)
    : tables_(tables),
      bandPass_(tables.carrierBandPassQ16.data()),
      lowPassI_(tables.iqLowPassQ16.data()),
      lowPassQ_(tables.iqLowPassQ16.data()) {}

CarrierFrontEnd::Output CarrierFrontEnd::process(std::int32_t x) {
    // Dropping 16 bits brings the band-pass's unshifted Q16 sum back to the input's scale before
    // mixing.
    const std::int32_t a = bandPass_.process(x) >> 16;
    Output out;
    out.fI = lowPassI_.process(dsp::wrapMul(a, tables_.carrierCos[index_]) >> 16);
    out.fQ = lowPassQ_.process(dsp::wrapMul(a, tables_.carrierSin[index_]) >> 16);
    // The index wraps to 0 at carrierPeriod.
    index_ = (index_ + 1 == tables_.carrierPeriod) ? 0 : index_ + 1;
    return out;
}

double carrierLevel(std::int32_t fI, std::int32_t fQ) {
    const double i = static_cast<double>(fI >> 16);
    const double q = static_cast<double>(fQ >> 16);
    return std::sqrt(i * i + q * q);
}

double carrierLevelDbfs(double level, int pregain) {
    constexpr double kFloor = 1e-3;  // keeps silence finite: about -200 dBFS
    // Worked example: level 8192 at pre-gain 0 gives 8192*4/32768 = 1, so 0 dBFS.
    return 20.0 * std::log10(std::max(level, kFloor) * 4.0 / 32768.0 / std::ldexp(1.0, pregain));
}

}  // namespace quadmira::decoder
