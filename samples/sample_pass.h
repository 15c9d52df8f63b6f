// SPDX-License-Identifier: GPL-3.0-or-later
// The pass of Korvel-2 that the samples are made of: its beacons as the
// satellite sent them, so that every sample holds the very same frames.
#pragma once

#include <cstdint>

#include "support/capture_builder.h"

namespace krvl2::samples {

// Beacon `i` of the pass (from 0), sent every 45 seconds from 2019-01-01
// 09:59:44 UTC by the on-board clock, with sequence number 300 + i. Beacon 6
// is in nominal mode.
krvl2::testing::Bytes passBeacon(int i);

// When the station of samples/pass.kss received beacon `i`.
std::uint64_t passReceptionMillis(int i);

}  // namespace krvl2::samples
