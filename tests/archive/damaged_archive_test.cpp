// SPDX-License-Identifier: GPL-3.0-or-later
// A damaged archive: bytes flipped inside an archive of 20,000 beacons, in a
// page of each of its tables and of its frames' index. An import finds the
// damage before it writes anything, says how to save what is left, and
// leaves the file as it was; reading says so where SQLite meets the damage;
// and the way of saving it that the manual page tells gives an archive that
// is read and imported into again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "archive_file.h"
#include "run_dump.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kBeacons = 20000;

// An archive of a capture of 20,000 beacons, each with its time; made once.
const std::string& archiveOfAPassSeason() {
  static const TempDir dir;
  static const std::string db = [] {
    CaptureBuilder capture;
    for (int i = 0; i < kBeacons; ++i) {
      capture.timestamp(unixMillis(2019, 1, 1, 0, 0, 0) + 45000u * static_cast<unsigned>(i));
      capture.frame(satelliteFrame().withSequence(static_cast<std::uint16_t>(i)).withBatteryMv(7000 + i % 1000).bytes());
    }
    capture.writeTo(dir.file("season.kss"));
    const std::string path = dir.file("archive.db");
    const DumpRun run = runDump({"--db", path, "--quiet", dir.file("season.kss")});
    EXPECT_EQ(run.status, 0) << run.err;
    return path;
  }();
  return db;
}

// The files in `directory`, each name with a hash of its content.
std::map<std::string, std::size_t> filesIn(const std::string& directory) {
  std::map<std::string, std::size_t> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    files[entry.path().filename().string()] = std::hash<std::string>{}(fileContent(entry.path().string()));
  }
  return files;
}

struct DamageCase {
  std::string name;
  std::string btree;  // the table or index one of whose pages is damaged
  bool readFails;     // whether reading the beacons meets the damage
  friend void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }
};

class DamagedArchive : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedArchive, IsSaidSoAndNothingIsWrittenIntoIt) {
  const DamageCase& c = GetParam();
  TempDir dir;
  const std::string db = dir.file("archive.db");
  fs::copy_file(archiveOfAPassSeason(), db);
  // 64 bytes flipped at the start of a page halfway through the b-tree.
  std::int64_t page = 0;
  std::int64_t pageSize = 0;
  {
    ArchiveFile archive(db);
    page = std::stoll(archive.value("SELECT pageno FROM dbstat WHERE name = '" + c.btree +
                                    "' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET "
                                    "(SELECT count(*) / 2 FROM dbstat WHERE name = '" + c.btree + "' AND pagetype = 'leaf')"));
    pageSize = std::stoll(archive.value("PRAGMA page_size"));
  }
  std::string bytes = fileContent(db);
  const auto offset = static_cast<std::size_t>((page - 1) * pageSize);
  for (std::size_t i = offset; i < offset + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  {
    std::FILE* file = std::fopen(db.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  const auto before = filesIn(dir.path());

  const std::string damaged = "krvl2-dump: " + db + ": the archive is damaged (";
  const std::string saving = "); left as it is. Save what is left into a new archive with the sqlite3 "
                             "shell's .recover, or its .dump where it has none: see \"A DAMAGED ARCHIVE\" in krvl2-dump(1)\n";
  const DumpRun import = runDump({"--db", db, "--format", "csv", "samples/pass.kss"});
  EXPECT_EQ(import.status, 1);
  EXPECT_EQ(import.out, "");
  EXPECT_TRUE(import.err.starts_with(damaged) && import.err.ends_with(saving)) << import.err;
  EXPECT_EQ(std::count(import.err.begin(), import.err.end(), '\n'), 1);
  EXPECT_EQ(filesIn(dir.path()), before);

  const DumpRun read = runDump({"--db", db, "--format", "csv"});
  if (c.readFails) {
    EXPECT_EQ(read.status, 1);
    EXPECT_TRUE(read.err.starts_with(damaged) && read.err.ends_with(saving)) << read.err;
  } else {
    // The beacons do not go through the index: they are all there.
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(linesOf(read.out, "\r\n").size(), 1u + kBeacons);
  }
  // A reader leaves at most SQLite's empty WAL and its index beside the file.
  auto after = filesIn(dir.path());
  EXPECT_EQ(after.erase("archive.db-shm") + after.erase("archive.db-wal"), fs::exists(db + "-wal") ? 2u : 0u);
  if (fs::exists(db + "-wal")) {
    EXPECT_EQ(fs::file_size(db + "-wal"), 0u);
  }
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Pages, DamagedArchive,
                         ::testing::Values(DamageCase{"of_the_beacons", "beacons", true},
                                           DamageCase{"of_the_receptions", "receptions", true},
                                           DamageCase{"of_the_frames_index", "sqlite_autoindex_beacons_1", false}),
                         [](const auto& info) { return info.param.name; });

// The manual page's way with Debian's sqlite3 shell, which has no .recover:
// what .dump can read, into a new file, marked as an archive.
TEST(DamagedArchive, WhatIsLeftIsSavedAsTheManualPageTells) {
  if (::access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "the sqlite3 shell is not installed";
  TempDir dir;
  const std::string db = dir.file("archive.db");
  fs::copy_file(archiveOfAPassSeason(), db);
  {
    ArchiveFile archive(db);
    const std::int64_t page = std::stoll(archive.value(
        "SELECT pageno FROM dbstat WHERE name = 'receptions' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1"));
    const std::int64_t pageSize = std::stoll(archive.value("PRAGMA page_size"));
    std::string bytes = fileContent(db);
    for (auto i = static_cast<std::size_t>((page - 1) * pageSize); i < static_cast<std::size_t>((page - 1) * pageSize + 64); ++i) {
      bytes[i] = static_cast<char>(~bytes[i]);
    }
    std::FILE* file = std::fopen(db.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  ASSERT_EQ(runDump({"--db", db, "--quiet", "samples/pass.kss"}).status, 1);

  const std::string saved = dir.file("saved.db");
  const std::string commands =
      "cd '" + dir.path() + "' && "
      "sqlite3 archive.db .dump | sed 's/^ROLLBACK; -- due to errors$/COMMIT;/' | sqlite3 saved.db && "
      "version=$(sqlite3 archive.db 'PRAGMA user_version') && "
      "sqlite3 saved.db \"PRAGMA application_id = 1263687244; PRAGMA user_version = $version\"";
  const std::string script = dir.file("save.sh");
  std::ofstream(script) << commands << "\n";
  ASSERT_EQ(std::system(("/bin/sh '" + script + "' >/dev/null 2>&1").c_str()), 0);
  const DumpRun import = runDump({"--db", saved, "--quiet", "samples/pass.kss"});
  EXPECT_EQ(import.status, 0) << import.err;
  const DumpRun read = runDump({"--db", saved, "--format", "csv"});
  EXPECT_EQ(read.status, 0) << read.err;
  // The beacons whose receptions were on the damaged page are lost; the rest
  // and the sample are there.
  const auto rows = linesOf(read.out, "\r\n").size() - 1;
  EXPECT_GT(rows, kBeacons * 9 / 10);
  EXPECT_LT(rows, kBeacons + 13u);
  EXPECT_NE(read.out.find("samples/pass.kss,13,"), std::string::npos);
}

}  // namespace
}  // namespace krvl2::testing
