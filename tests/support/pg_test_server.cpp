// SPDX-License-Identifier: GPL-3.0-or-later
// The CTest fixture's server: "pg_test_server start FOLDER" makes and starts
// a server whose folder is then linked at FOLDER; "pg_test_server stop
// FOLDER" stops it and removes it.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/pg_server.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 3) {
    std::fprintf(stderr, "usage: pg_test_server start|stop FOLDER\n");
    return 2;
  }
  const std::string command = argv[1];
  const fs::path link = argv[2];
  try {
    if (command == "start") {
      std::error_code ignored;
      if (fs::is_symlink(link)) {
        // A server left by a run that was cut short.
        const std::string folder = fs::read_symlink(link).string();
        try {
          krvl2::testing::PgServer(folder).stop();
        } catch (const std::exception&) {
          // Not running any more.
        }
        fs::remove_all(folder, ignored);
        fs::remove(link, ignored);
      }
      krvl2::testing::PgServer server;
      fs::create_symlink(server.folder(), link);
      // Left running for the tests: the stop command takes it down.
      server.keepRunning();
      return 0;
    }
    if (command == "stop") {
      if (!fs::is_symlink(link)) return 0;
      const std::string folder = fs::read_symlink(link).string();
      {
        krvl2::testing::PgServer server(folder);
        server.stop();
      }
      fs::remove_all(folder);
      fs::remove(link);
      return 0;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pg_test_server: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: pg_test_server start|stop FOLDER\n");
  return 2;
}
