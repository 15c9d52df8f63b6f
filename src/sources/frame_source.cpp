// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources/frame_source.h"

#include "sources/network_export_reader.h"
#include "sources/satellite_frame_reader.h"

namespace krvl2::sources {

std::unique_ptr<FrameSource> openFrameSource(const std::string& path) {
  CaptureInput input(path);
  // A capture begins with a FEND: one byte tells, and a capture arriving
  // frame by frame is not held up waiting for more.
  const std::string first = input.peek(1);
  if (!first.empty() && mayBeNetworkExport(first[0]) && looksLikeNetworkExport(input.peek(kExportSniffBytes))) {
    return std::make_unique<NetworkExportReader>(std::move(input));
  }
  return std::make_unique<SatelliteFrameReader>(std::move(input));
}

}  // namespace krvl2::sources
