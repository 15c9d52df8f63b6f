// SPDX-License-Identifier: GPL-3.0-or-later
// A PostgreSQL 15 server of the tests' own: made with initdb in a folder of
// its own, run by an unprivileged user (nobody, when the tests run as root),
// listening on 127.0.0.1 and on a socket in that folder, on a free port; never
// a server that was running before. One is started for a test program by the
// CTest fixture (pg_test_server start/stop), which the tests find through
// KRVL2_TEST_PG; a test that stops its server starts one of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace krvl2::testing {

using PgRow = std::vector<std::optional<std::string>>;

class PgServer {
 public:
  // Makes and starts a new server in a new temporary folder; one for tests
  // does without flushing to the disk, a durable one flushes as a server
  // for users does.
  explicit PgServer(bool durable = false);
  // The server that runs in `folder` (made by another PgServer).
  explicit PgServer(const std::string& folder);
  // Stops a server this object started, and removes its folder.
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // Stops the server at once, as a crash or a power cut would (immediate), or
  // starts it again with its data.
  void stop();
  void start();
  // Leaves the server running, and its folder, when this object goes.
  void keepRunning() { owned_ = false; }

  const std::string& folder() const { return folder_; }
  int port() const { return port_; }

  // A URI of `database` for the role `user` over TCP.
  std::string uri(const std::string& database, const std::string& user = "postgres") const;
  // A new, empty database, and its URI.
  std::string newDatabase();

  // Every row of a statement run in `database` as the superuser, each value
  // as PostgreSQL's text of it; throws on an error.
  std::vector<PgRow> rows(const std::string& database, const std::string& sql) const;
  std::string value(const std::string& database, const std::string& sql) const;
  // The error message of a statement, or "" when it runs.
  std::string errorOf(const std::string& database, const std::string& sql) const;

 private:
  std::string folder_;
  int port_ = 0;
  bool owned_ = false;
};

// The server of the test program: the fixture's when it runs, else one
// started now and stopped when the program ends.
PgServer& sharedPgServer();

}  // namespace krvl2::testing
