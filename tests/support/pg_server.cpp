// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/pg_server.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace krvl2::testing {

namespace {

namespace fs = std::filesystem;

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";

// A port that nothing listens on now.
int freePort() {
  // A zeroed port lets the kernel pick a free one on loopback; getsockname reads back which, and
  // the socket is closed so the server can bind it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// Runs a command of the server's programs as its unprivileged user.
void runAsServerUser(const std::string& command) {
  // As root, runuser runs the command as nobody, since PostgreSQL's programs refuse to run as
  // root; output is discarded, so a failure shows only as a nonzero status.
  const std::string line = (::geteuid() == 0 ? "runuser -u nobody -- " : "") + command + " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

PGconn* connect(const std::string& uri) {
  PGconn* connection = PQconnectdb(uri.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    const std::string message = PQerrorMessage(connection);
    PQfinish(connection);
    throw std::runtime_error("cannot connect to " + uri + ": " + message);
  }
  // Silences server notices that libpq would otherwise print to standard error.
  PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
  return connection;
}

}  // namespace

PgServer::PgServer(bool durable) : owned_(true) {
  char folder[] = "/tmp/krvl2-pg-XXXXXX";
  if (!::mkdtemp(folder)) throw std::runtime_error("cannot make a folder for the server");
  folder_ = folder;
  // Nobody must own the folder for initdb, run as nobody, to make its data directory there.
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      throw std::runtime_error("cannot give the server's folder to nobody");
    }
  }
  runAsServerUser(std::string(kBin) + "initdb -D " + folder_ + "/data -U postgres --auth=trust -E UTF8 --no-locale");
  port_ = freePort();
  // The folder constructor reads the port back from this same file.
  std::ofstream(folder_ + "/data/postgresql.auto.conf", std::ios::app)
      << "port = " << port_ << "\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = '" << folder_
      << "'\nmax_connections = 60\n";
  if (!durable) {
    std::ofstream(folder_ + "/data/postgresql.auto.conf", std::ios::app)
        << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
  }
  start();
}

PgServer::PgServer(const std::string& folder) : folder_(folder) {
  std::ifstream conf(folder_ + "/data/postgresql.auto.conf");
  std::string line;
  while (std::getline(conf, line)) {
    // The last "port = " line wins, and 7 skips that prefix; owned_ stays false, so this object
    // never stops the server or removes its folder.
    if (line.rfind("port = ", 0) == 0) port_ = std::stoi(line.substr(7));
  }
  if (port_ == 0) throw std::runtime_error("no server in " + folder_);
}

PgServer::~PgServer() {
  if (!owned_) return;
  try {
    // pg_ctl fails if the server is already down, as after stop(); the folder is removed anyway,
    // and the error_code overload keeps the destructor from throwing.
    runAsServerUser(std::string(kBin) + "pg_ctl -D " + folder_ + "/data -m immediate -w stop");
  } catch (const std::exception&) {
    // Stopped already.
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void PgServer::stop() { runAsServerUser(std::string(kBin) + "pg_ctl -D " + folder_ + "/data -m immediate -w stop"); }

void PgServer::start() {
  // With -w -t 60, pg_ctl waits up to 60 seconds until the server accepts connections, so callers
  // may connect at once.
  runAsServerUser(std::string(kBin) + "pg_ctl -D " + folder_ + "/data -l " + folder_ + "/log -w -t 60 start");
}

std::string PgServer::uri(const std::string& database, const std::string& user) const {
  return "postgresql://" + user + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PgServer::newDatabase() {
  static std::atomic<int> counter{0};
  // The counter spans every PgServer in the process, and the pid separates test programs sharing
  // the fixture's server: the second call in process 4242 makes archive_4242_2.
  const std::string name = "archive_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  rows("postgres", "CREATE DATABASE " + name);
  return uri(name);
}

std::vector<PgRow> PgServer::rows(const std::string& database, const std::string& sql) const {
  PGconn* connection = connect(uri(database));
  PGresult* result = PQexec(connection, sql.c_str());
  const auto status = PQresultStatus(result);
  // Each call uses a fresh connection; statements with and without rows both pass, and on failure
  // the result and connection are freed before the throw.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    PQfinish(connection);
    throw std::runtime_error(sql + ": " + message);
  }
  std::vector<PgRow> rows;
  for (int r = 0; r < PQntuples(result); ++r) {
    PgRow& row = rows.emplace_back();
    for (int c = 0; c < PQnfields(result); ++c) {
      // SQL NULL becomes an empty optional, kept apart from an empty string.
      if (PQgetisnull(result, r, c)) {
        row.emplace_back();
      } else {
        row.emplace_back(PQgetvalue(result, r, c));
      }
    }
  }
  PQclear(result);
  PQfinish(connection);
  return rows;
}

std::string PgServer::value(const std::string& database, const std::string& sql) const {
  const auto result = rows(database, sql);
  if (result.size() != 1 || result[0].size() != 1 || !result[0][0]) throw std::runtime_error(sql + ": not one value");
  return *result[0][0];
}

std::string PgServer::errorOf(const std::string& database, const std::string& sql) const {
  try {
    rows(database, sql);
  } catch (const std::runtime_error& error) {
    // The message of rows' exception: the statement, a colon and the server's error.
    return error.what();
  }
  return "";
}

PgServer& sharedPgServer() {
  // Built once on the first call: when KRVL2_TEST_PG names a folder with data, the fixture's
  // server is attached unowned and left running; otherwise a new one is started and stopped when
  // statics are destroyed at exit.
  static std::unique_ptr<PgServer> server = [] {
    if (const char* folder = std::getenv("KRVL2_TEST_PG"); folder && fs::exists(std::string(folder) + "/data")) {
      return std::make_unique<PgServer>(std::string(folder));
    }
    return std::make_unique<PgServer>();
  }();
  return *server;
}

}  // namespace krvl2::testing
