// SPDX-License-Identifier: GPL-3.0-or-later
// A live session into the archive as well (--db with --kiss-tcp,
// --kiss-device or --follow): each beacon is handed to the archive's live
// import first, which never makes the session wait, and then printed as
// without the archive. The capture the session names is a file when the
// session says so right after naming it (the record, the capture followed);
// otherwise its beacons go in as a capture of their own under that name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/live_import.h"
#include "live/session_sink.h"

namespace krvl2::cli {

class LiveArchiver : public live::SessionSink {
 public:
  LiveArchiver(live::SessionSink& printer, archive::LiveImport& import) : printer_(printer), import_(import) {}

  void begin(const std::string& name) override;
  void captureFile(int descriptor) override;
  void beacon(std::int64_t number, std::string_view frame, std::string_view record) override;
  void captureSize(std::uint64_t bytes) override;
  void end(std::int64_t beacons) override;
  void tell(const std::string& subject, const std::string& message) override { printer_.tell(subject, message); }
  bool closed() const override { return printer_.closed(); }
  std::string summaryNote() override { return printer_.summaryNote(); }

 private:
  live::SessionSink& printer_;
  archive::LiveImport& import_;
  std::string name_;
  // begin() was told, and the import has not been told yet what it names.
  bool named_ = false;
  bool begun_ = false;
};

// What the live import tells, as krvl2-dump's own lines on standard error
// (`errorFd`), from the import's thread.
archive::LiveImport::Notice noticesTo(int errorFd);

}  // namespace krvl2::cli
