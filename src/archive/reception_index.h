// SPDX-License-Identifier: GPL-3.0-or-later
// Where each beacon of an archive was heard: every reception's capture and
// time, found by the beacon's id. It is read in one pass over the receptions,
// for a report that tells which and how many stations heard each beacon; the
// archive keeps no index of the receptions by beacon, so a look-up a beacon
// would read the table again each time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "telemetry/receptions.h"

namespace krvl2::archive {

class ReceptionIndex {
 public:
  struct Row {
    std::int64_t beacon;
    telemetry::Reception reception;
  };
  // The index of receptions given in the order they were imported.
  static ReceptionIndex build(const std::vector<Row>& rows);

  // The receptions of beacon `beaconId`, in the order they were imported.
  std::span<const telemetry::Reception> of(std::int64_t beaconId) const;

 private:
  // By beacon id: where its receptions start in receptions_.
  std::vector<std::uint32_t> start_;
  std::vector<telemetry::Reception> receptions_;
};

}  // namespace krvl2::archive
