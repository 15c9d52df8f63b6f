// SPDX-License-Identifier: GPL-3.0-or-later
// The outbox in an archive file: its few statements are plain SQL with
// parameters, run within the transactions of the file's writers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/forwarding.h"
#include "archive/sqlite.h"

namespace krvl2::archive {

class Archive;

// Within a transaction that writes: puts the receptions from id
// `firstReceptionId` on into the outbox of each of `urls`. Those without a
// reception time are counted instead.
ForwardingQueued queueForForwarding(Database& database, std::int64_t firstReceptionId,
                                    const std::vector<std::string>& urls);

// Takes a reception's forwarding back, with the reception (a capture that
// grew replaced it by the one its longer content gives).
void forgetForwarding(Database& database, std::int64_t receptionId);

// The outbox of an archive file.
class FileOutbox : public Outbox {
 public:
  // Opens the archive at `archivePath` (made when missing) and brings it up
  // to date. Throws its failure.
  explicit FileOutbox(const std::string& archivePath);
  ~FileOutbox() override;
  FileOutbox(const FileOutbox&) = delete;
  FileOutbox& operator=(const FileOutbox&) = delete;

  std::vector<OutboxItem> due(const std::string& url, std::int64_t nowMs, int limit) override;
  std::optional<std::int64_t> nextDue(const std::string& url) override;
  void record(const std::string& url, std::int64_t receptionId, const ForwardAnswer& answer) override;
  OutboxCounts counts(const std::string& url) override;

 private:
  std::unique_ptr<Archive> archive_;
  Statement due_;
  Statement nextDue_;
  Statement record_;
  Statement counts_;
};

}  // namespace krvl2::archive
