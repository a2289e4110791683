// The serial port over POSIX termios.
//
// The port is opened non-blocking and every wait is a poll with a time-out, so no call
// here can hang the comms thread: a read waits at most the time it is given, a write at
// most kWriteStallMs without progress. A line that went away (hang-up, end of file) reads
// as a failure with EIO, never as silence.
#include "platform/mvplatform.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace mvdh {

namespace {

// How long one write may wait for the line to take more bytes. Writes are not timed out
// by the protocol, but a line that never drains must not hold the comms thread longer
// than its stop wait.
constexpr int kWriteStallMs = 2000;

bool Fail(int nError) {
  MVSetLastError(nError);
  return false;
}

// "COMn:" -> /dev/ttyS<n-1>; "/..." -> the path itself; anything else is no device.
bool DevicePath(const WCHAR* szPortName, std::string& path) {
  std::string name = MVWideToUtf8(szPortName);
  if (!name.empty() && name[0] == '/') {
    path = name;
    return true;
  }
  if (name.size() < 5 || name.compare(0, 3, "COM") != 0 || name.back() != ':') return false;
  int n = 0;
  for (std::size_t i = 3; i + 1 < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || n > 1000) return false;
    n = n * 10 + (name[i] - '0');
  }
  if (n < 1) return false;
  path = "/dev/ttyS" + std::to_string(n - 1);
  return true;
}

speed_t BaudConstant(std::uint32_t dwBaud) {
  switch (dwBaud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
  }
}

tcflag_t ByteSizeFlag(std::uint8_t byByteSize) {
  switch (byByteSize) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A USB serial adapter holds the bytes it receives until its latency timer runs out (16 ms
// by default on FTDI chips) before it hands them on, which adds up to that much to every
// frame from the unit; low latency asks the driver to hand each byte on at once. Drivers
// that have no such setting refuse the request, as pseudo-terminals do: the port then
// works as it is.
void RequestLowLatency(int fd) {
  serial_struct ss{};
  if (ioctl(fd, TIOCGSERIAL, &ss) != 0 || (ss.flags & ASYNC_LOW_LATENCY) != 0) return;
  ss.flags |= ASYNC_LOW_LATENCY;
  ioctl(fd, TIOCSSERIAL, &ss);
}

MVFILE FailOpen(int fd, int nError) {
  close(fd);
  Fail(nError);
  return MV_INVALID_FILE;
}

}  // namespace

MVFILE MVSerialOpen(const WCHAR* szPortName) {
  std::string path;
  if (!szPortName || !DevicePath(szPortName, path)) {
    Fail(ENOENT);
    return MV_INVALID_FILE;
  }
  // No O_CREAT: the device must exist.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Fail(errno);
    return MV_INVALID_FILE;
  }
  if (!isatty(fd)) return FailOpen(fd, ENOTTY);
  // Exclusive: TIOCEXCL keeps other processes from opening the tty; the lock also holds
  // against privileged ones and against this process opening the port twice.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    return FailOpen(fd, errno == EWOULDBLOCK ? EBUSY : errno);
  if (ioctl(fd, TIOCEXCL) != 0) return FailOpen(fd, errno);
  RequestLowLatency(fd);
  termios tio{};
  if (tcgetattr(fd, &tio) == 0) {
    // Raw: no echo, no line editing, no translation of bytes, no signals. Reads are
    // timed by poll, so the driver itself never waits (VMIN = VTIME = 0).
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

bool MVSerialConfigure(MVFILE port, std::uint32_t dwBaud, std::uint8_t byParity,
                       std::uint8_t byByteSize, std::uint8_t byStopBits) {
  termios tio{};
  if (tcgetattr(port, &tio) != 0) return Fail(errno);
  speed_t speed = BaudConstant(dwBaud);
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  tio.c_cflag |= ByteSizeFlag(byByteSize);
  if (byParity != 0) {
    tio.c_cflag |= PARENB;
    if (byParity == 1) tio.c_cflag |= PARODD;
    tio.c_iflag |= INPCK;  // parity checking only with a parity
  } else {
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK);
  }
  if (byStopBits == 2) tio.c_cflag |= CSTOPB;
  // Null bytes are data: raw mode neither drops nor marks them.
  tio.c_iflag &= ~static_cast<tcflag_t>(PARMRK | ISTRIP | IGNPAR);
  return tcsetattr(port, TCSANOW, &tio) == 0 || Fail(errno);
}

int MVSerialReadByte(MVFILE port, std::uint8_t* pbyByte, std::uint32_t dwTimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwTimeoutMs);
  pollfd pfd{port, POLLIN, 0};
  for (;;) {
    int n = poll(&pfd, 1, MillisecondsLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(errno);
      return -1;
    }
    if (n == 0) return 0;
    ssize_t got = read(port, pbyByte, 1);
    if (got == 1) return 1;
    // Nothing to take although poll saw input: another thread purged it in between
    // (raw mode reads 0 then). Only a hang-up makes an empty read a line that went away.
    const bool bHungUp = (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if ((got < 0 && (errno == EINTR || errno == EAGAIN)) || (got == 0 && !bHungUp)) {
      if (MillisecondsLeft(deadline) == 0) return 0;
      continue;
    }
    Fail(got == 0 ? EIO : errno);  // the line went away
    return -1;
  }
}

bool MVSerialWrite(MVFILE port, const std::uint8_t* pbyData, std::size_t nCount) {
  while (nCount > 0) {
    ssize_t n = write(port, pbyData, nCount);
    if (n > 0) {
      pbyData += n;
      nCount -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return Fail(errno);
    pollfd pfd{port, POLLOUT, 0};
    int ready = poll(&pfd, 1, kWriteStallMs);
    if (ready == 0) return Fail(ETIMEDOUT);
    if (ready < 0 && errno != EINTR) return Fail(errno);
    if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) return Fail(EIO);
  }
  return true;
}

bool MVSerialPurge(MVFILE port, std::uint32_t dwFlags) {
  int queue = -1;
  if ((dwFlags & MV_PURGE_TXCLEAR) && (dwFlags & MV_PURGE_RXCLEAR))
    queue = TCIOFLUSH;
  else if (dwFlags & MV_PURGE_TXCLEAR)
    queue = TCOFLUSH;
  else if (dwFlags & MV_PURGE_RXCLEAR)
    queue = TCIFLUSH;
  if (queue < 0) return true;
  return tcflush(port, queue) == 0 || Fail(errno);
}

bool MVSerialOutQueue(MVFILE port, std::uint32_t* pdwCount) {
  int n = 0;
  if (ioctl(port, TIOCOUTQ, &n) != 0) return Fail(errno);
  *pdwCount = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  return true;
}

MVFILE MVSerialDuplicate(MVFILE port) {
  int fd = fcntl(port, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    Fail(errno);
    return MV_INVALID_FILE;
  }
  return fd;
}

bool MVSerialClose(MVFILE port) {
  // Give up the exclusive use, so that the next open succeeds even when the other end
  // (a pseudo-terminal's owner) keeps the tty alive. The lock goes with the last
  // descriptor of this open.
  ioctl(port, TIOCNXCL);
  return close(port) == 0 || Fail(errno);
}

}  // namespace mvdh
