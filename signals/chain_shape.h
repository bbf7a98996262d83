#pragma once
// The shape of the difference / sum ratio that the fixed chain itself gives a record cut plainly: a flat
// sum and a difference as FM of a 30 kHz carrier with no pre-emphasis. It holds the chain's own mismatch
// (the sum's earlier arrival at the matrix, the two paths' different equalizers), measured by decoding a
// synthetic multi-tone recording with this decoder; only its shape matters (the scale is arbitrary).
//
// The correction's design divides a measured response by it, interpolates the smooth remainder (what the
// record's cutting added: its levels and pre-emphasis) and multiplies it back, so that between and beyond
// the measured frequencies the target follows the chain rather than a straight line.
#include "signals/side_response.h"

namespace quadmira::signals {

// Ascending in frequency, 50 Hz to 20 kHz; computed once (a few tens of milliseconds) and kept.
const SideResponse& plainChainShape();

}  // namespace quadmira::signals
