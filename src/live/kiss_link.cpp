// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/kiss_link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>

#include "capture/failure.h"

namespace krvl2::live {

namespace {

// Pairs a rate in bits per second with the termios speed constant that cfsetspeed() takes.
struct Speed {
  int baud;
  speed_t code;
};

// The only rates a serial line can be set to: isSerialSpeed() and openDevice() both look here, so
// a rate left out of this table is refused.
constexpr Speed kSpeeds[] = {{300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
                             {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                             {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
                             {921600, B921600}};

// Scans the table in order; a rate that is not listed, such as 14400, gives nothing.
std::optional<speed_t> speedCode(int baud) {
  for (const auto& speed : kSpeeds) {
    if (speed.baud == baud) return speed.code;
  }
  return std::nullopt;
}

}  // namespace

// A baud given to device() must pass this check first, because openDevice() takes the result of
// speedCode() as present.
bool isSerialSpeed(int baud) { return speedCode(baud).has_value(); }

const char* const kRegularFileAsDevice = "is a regular file, not a serial line or pseudo-terminal";

KissLink KissLink::tcp(const std::string& hostAndPort) { return tcp(hostAndPort, {hostAndPort}); }

// Resolves every HOST:PORT now, so a name that cannot be found throws here and not in open(). The
// last colon splits host from port: "[::1]:8001" gives "[::1]", stripped to "::1", and port
// "8001". The addresses are kept in the order the hosts are given.
KissLink KissLink::tcp(const std::string& name, const std::vector<std::string>& hostsAndPorts) {
  KissLink link;
  link.name_ = name;
  for (const std::string& hostAndPort : hostsAndPorts) {
    const auto colon = hostAndPort.rfind(':');
    std::string host = hostAndPort.substr(0, colon);
    const std::string port = hostAndPort.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) throw Failure(std::string("cannot find the host: ") + ::gai_strerror(resolved));
    // Each resolver list is freed by freeaddrinfo when its last shared_ptr goes; addresses_ points
    // into these lists, so they must live as long as the link.
    link.resolved_.emplace_back(found, ::freeaddrinfo);
    for (const addrinfo* address = found; address; address = address->ai_next) link.addresses_.push_back(address);
  }
  return link;
}

KissLink KissLink::device(const std::string& path, std::optional<int> baud) {
  KissLink link;
  link.name_ = path;
  link.path_ = path;
  link.device_ = true;
  link.baud_ = baud;
  return link;
}

KissLink::~KissLink() { close(); }

// Leaves the moved-from link Closed with descriptor -1, so its destructor's close() cannot close
// the descriptor this link now owns.
KissLink::KissLink(KissLink&& other) noexcept
    : name_(std::move(other.name_)),
      device_(other.device_),
      baud_(other.baud_),
      path_(std::move(other.path_)),
      resolved_(std::move(other.resolved_)),
      addresses_(std::move(other.addresses_)),
      nextAddress_(other.nextAddress_),
      fd_(other.fd_),
      state_(other.state_),
      error_(std::move(other.error_)) {
  other.fd_ = -1;
  other.state_ = State::Closed;
}

// Closes first, so a failed link is always Closed with error() set.
void KissLink::fail(const Failure& failure) {
  close();
  error_ = failure.message();
}

void KissLink::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  state_ = State::Closed;
}

// Clears the earlier error and starts again from the first address, so every reconnection tries
// all of them. ECONNREFUSED is what is said when there are no addresses at all.
void KissLink::open() {
  close();
  error_.clear();
  if (device_) return openDevice();
  nextAddress_ = 0;
  connectFromNextAddress(ECONNREFUSED);
}

void KissLink::openDevice() {
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return fail(Failure(kRegularFileAsDevice));
  fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return fail(openFailure(errno, path_));
  // Another file may have taken the name in between.
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) return fail(Failure(kRegularFileAsDevice));
  termios settings{};
  if (::tcgetattr(fd_, &settings) == 0) {
    // Raw bytes both ways: no echo, no line editing, no translation.
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    // With VMIN 1 and VTIME 0, a read returns as soon as one byte is there. With O_NONBLOCK, an
    // empty line gives EAGAIN, which read() turns into 0.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (baud_) ::cfsetspeed(&settings, *speedCode(*baud_));
    if (::tcsetattr(fd_, TCSANOW, &settings) != 0) return fail(systemFailure(errno));
  } else if (baud_) {
    return fail(Failure("is not a serial line; --baud cannot be set"));
  }
  state_ = State::Open;
}

void KissLink::connectFromNextAddress(int lastError) {
  while (nextAddress_ < addresses_.size()) {
    const addrinfo* address = addresses_[nextAddress_++];
    fd_ = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
    if (fd_ < 0) {
      lastError = errno;
      continue;
    }
    // A modem whose host vanishes without closing the connection is noticed
    // within about a minute.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepaliveIdle, sizeof kKeepaliveIdle);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepaliveInterval, sizeof kKeepaliveInterval);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &kKeepaliveProbes, sizeof kKeepaliveProbes);
    // A nonblocking connect that completes at once opens the link directly. EINPROGRESS leaves it
    // Connecting until poll() reports the socket writable.
    if (::connect(fd_, address->ai_addr, address->ai_addrlen) == 0) {
      state_ = State::Open;
      return;
    }
    if (errno == EINPROGRESS) {
      state_ = State::Connecting;
      return;
    }
    lastError = errno;
    ::close(fd_);
    fd_ = -1;
  }
  // Reached when no address is left. lastError is the error of the last address tried.
  fail(systemFailure(lastError));
}

void KissLink::finishConnecting() {
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds the outcome of the nonblocking connect. If getsockopt() itself fails, its own
  // errno is taken as the error.
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) {
    state_ = State::Open;
    return;
  }
  // This address refused; the next ones may not.
  ::close(fd_);
  fd_ = -1;
  state_ = State::Closed;
  connectFromNextAddress(error);
}

// While Connecting, writability marks the end of the connect; otherwise the session waits for
// bytes to read.
short KissLink::events() const { return state_ == State::Connecting ? POLLOUT : POLLIN; }

long KissLink::read(std::uint8_t* into, std::size_t room) {
  for (;;) {
    const auto got = ::read(fd_, into, room);
    if (got > 0) return got;
    if (got < 0 && errno == EINTR) continue;
    // Nothing to read yet on the nonblocking descriptor gives 0, not a drop.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    // A read of 0 bytes is end of file: the server closed the connection, or the device was hung
    // up.
    fail(got == 0 ? Failure(device_ ? "closed" : "connection closed") : systemFailure(errno));
    return -1;
  }
}

}  // namespace krvl2::live
