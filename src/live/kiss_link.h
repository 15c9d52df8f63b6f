// SPDX-License-Identifier: GPL-3.0-or-later
// Where reception's bytes come from: a modem's KISS server over TCP, or a
// serial line or pseudo-terminal carrying KISS. A link may drop and come back,
// so it is opened again and again; nothing here waits: the session polls the
// descriptor beside its other work.
//
// Every failure of a link is a Failure. Opening a device is opening a file,
// and fails with the message every file the program opens fails with ("File
// not found"); the rest (a refused connection, a serial line's settings, a
// drop) is said in the system's own words.
//
// A host name may stand for several addresses (localhost: ::1 and 127.0.0.1);
// each is tried in turn until one takes the connection. A connection has TCP
// keepalive set so that a modem's host that vanishes without closing it is
// noticed within about a minute (kKeepaliveIdle, then kKeepaliveProbes probes
// kKeepaliveInterval apart), instead of the system's two hours.
#pragma once

#include <netdb.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/failure.h"

namespace krvl2::live {

class KissLink {
 public:
  enum class State { Closed, Connecting, Open };

  static constexpr int kKeepaliveIdle = 30;      // seconds without a byte
  static constexpr int kKeepaliveInterval = 10;  // seconds between probes
  static constexpr int kKeepaliveProbes = 3;

  // HOST:PORT ("[::1]:8001" for an IPv6 address). Throws a failure when the
  // host name cannot be resolved.
  static KissLink tcp(const std::string& hostAndPort);
  // The addresses of each HOST:PORT, tried in this order, under `name`.
  static KissLink tcp(const std::string& name, const std::vector<std::string>& hostsAndPorts);
  // A serial line (set raw, at `baud` when given) or a pseudo-terminal; a
  // FIFO or other file that is no terminal is read as it is. A regular file
  // is refused when the link is opened: read as a device it would be read
  // again from its start each time it ends.
  static KissLink device(const std::string& path, std::optional<int> baud);

  ~KissLink();
  KissLink(KissLink&& other) noexcept;
  KissLink& operator=(KissLink&&) = delete;
  KissLink(const KissLink&) = delete;
  KissLink& operator=(const KissLink&) = delete;

  // What messages call the link.
  const std::string& name() const { return name_; }
  bool isDevice() const { return device_; }
  State state() const { return state_; }
  // Why the link is closed: the message of its failure.
  const std::string& error() const { return error_; }

  // Begins to open the link: Open, Connecting (wait for the descriptor to be
  // writable, then finishConnecting()), or Closed with error() set.
  void open();
  // Open, or Closed with error() set, or Connecting again: the connection
  // failed and the next address is being tried.
  void finishConnecting();
  // For poll(): the descriptor and what to wait for.
  int descriptor() const { return fd_; }
  short events() const;

  // Reads what has come: the count, 0 when nothing more is there now, or -1
  // when the link dropped (state Closed, error() set).
  long read(std::uint8_t* into, std::size_t room);
  void close();

 private:
  KissLink() = default;
  void fail(const Failure& failure);
  void openDevice();
  // Connects to the addresses from the next one on, until one connects at
  // once or is connecting; none left: Closed with the last error.
  void connectFromNextAddress(int lastError);

  std::string name_;
  bool device_ = false;
  std::optional<int> baud_;
  std::string path_;
  // What the resolver gave, kept for the addresses that point into it.
  std::vector<std::shared_ptr<addrinfo>> resolved_;
  std::vector<const addrinfo*> addresses_;
  std::size_t nextAddress_ = 0;
  int fd_ = -1;
  State state_ = State::Closed;
  std::string error_;
};

// Whether `baud` is a speed a serial line can be set to.
bool isSerialSpeed(int baud);

// Why a regular file cannot be a link's device.
extern const char* const kRegularFileAsDevice;

}  // namespace krvl2::live
