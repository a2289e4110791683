// The unit's line: the pseudo-terminal it sits on, the thread that reads and writes it, the
// pacing at 9600 baud, the byte capture, and cutting and restoring the line.
#include "ccusim_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace ccusim {

namespace {

// 10 bits per byte at 9600 baud (8N1).
constexpr Clock::duration kBytePeriod = std::chrono::nanoseconds(1041667);
// While no one holds the device side open, the master reports a hang-up at once; the
// thread then looks again this often.
constexpr Clock::duration kAbsentPeerRetry = std::chrono::milliseconds(5);
// The cut a byte of kCutMarker asks for comes a little after the bytes before it,
// because closing the master side throws away what the device side has not read yet.
constexpr Clock::duration kCutGrace = std::chrono::milliseconds(100);

// Opens the master side and puts the device side into raw mode at 9600 baud, so that the
// first bytes the device handler sees are not altered by line editing. The device side is
// closed again: whoever opens it next owns it alone.
int OpenPseudoTerminal(int& nMaster, std::string& sDevice) {
  int fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0) return errno;
  char name[128];
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
    int nError = errno;
    close(fd);
    return nError;
  }
  int nSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (nSlave < 0) {
    int nError = errno;
    close(fd);
    return nError;
  }
  termios tio{};
  if (tcgetattr(nSlave, &tio) == 0) {
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(nSlave, TCSANOW, &tio);
  }
  close(nSlave);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  nMaster = fd;
  sDevice = name;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The thread
// ---------------------------------------------------------------------------------------

void CCcuSim::Impl::Run() {
  std::unique_lock lock(mutex);
  while (!bStop) {
    Clock::time_point now = Clock::now();
    Service(now);
    WriteWire(now);
    if (!bSilent) ArmAckWait(now);
    Clock::time_point tWake = NextWake(now);
    std::vector<std::string> lines;
    lines.swap(events);
    std::function<void(const std::string&)> emit = lines.empty() ? nullptr : sink;
    cv.notify_all();
    lock.unlock();
    for (const std::string& s : lines) emit(s);
    Bytes in;
    bool bLine = PollLine(now, tWake, in);
    lock.lock();
    if (bLine) Receive(in, Clock::now());
  }
  cv.notify_all();
}

// Timed work: bytes of the device handler that have reached the unit, a requested cut or
// restore, the unit's own timed steps, delayed replies, the next frame of the unit's own,
// ACK waits, a frame of the device handler that stopped arriving.
void CCcuSim::Impl::Service(Clock::time_point now) {
  FeedInbound(now);
  if (!bCut && (bCutRequest || (tCutDue && *tCutDue <= now))) DoCut();
  if (bCut && nNewMaster >= 0) DoRestore();
  for (auto it = scheduled.begin(); it != scheduled.end();) {
    if (it->tDue <= now) {
      queue.push_back(it->frame);
      it = scheduled.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<Reply> own;
  unit.Tick(now, own);
  for (const Reply& reply : own) Queue(reply, now);
  if (reader.InFrame() && now - tLastByte >= Ms(cfg.dwInterByteTimeoutMs)) {
    int nId = reader.Abort();
    ++counters.nCutFrames;
    OnBadFrame("cut frame", nId, now);
  }
  if (bCut || bSilent) return;
  ArmAckWait(now);
  if (pending && pending->bArmed && now >= pending->tDeadline) Resend();
  StartNext();
}

// The ACK wait of a frame starts when its last byte has gone out.
void CCcuSim::Impl::ArmAckWait(Clock::time_point now) {
  if (pending && !pending->bArmed && nWrittenBytes >= pending->nEndMark) {
    pending->bArmed = true;
    pending->tDeadline = now + Ms(cfg.dwAckTimeoutMs);
  }
}

Clock::time_point CCcuSim::Impl::NextWake(Clock::time_point now) const {
  Clock::time_point t = Clock::time_point::max();
  if (tCutDue) t = std::min(t, *tCutDue);
  if (!wire.empty() && !tCutDue) {
    if (cfg.bPaced) t = std::min(t, std::max(now, tNextByte));
    if (bWriteBlocked) t = std::min(t, now + kAbsentPeerRetry);
  }
  for (const Scheduled& s : scheduled) t = std::min(t, s.tDue);
  t = std::min(t, unit.NextDue());
  if (!inbound.empty()) t = std::min(t, inbound.front().tDue);
  if (reader.InFrame()) t = std::min(t, tLastByte + Ms(cfg.dwInterByteTimeoutMs));
  if (pending && pending->bArmed && !bSilent) t = std::min(t, pending->tDeadline);
  return t;
}

// Waits for bytes from the device handler, a call from outside or the next timed event.
// False when nothing was read.
bool CCcuSim::Impl::PollLine(Clock::time_point now, Clock::time_point tWake, Bytes& in) {
  pollfd fds[2] = {{nWake, POLLIN, 0}, {nMaster, POLLIN, 0}};
  if (bWriteBlocked && !cfg.bPaced) fds[1].events |= POLLOUT;
  nfds_t nFds = nMaster >= 0 ? 2 : 1;
  timespec ts{};
  timespec* pts = nullptr;
  if (tWake != Clock::time_point::max()) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tWake - now).count();
    if (ns < 0) ns = 0;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    pts = &ts;
  }
  if (ppoll(fds, nFds, pts, nullptr) <= 0) return false;
  if (fds[0].revents & POLLIN) {
    std::uint64_t n;
    [[maybe_unused]] ssize_t r = read(nWake, &n, sizeof n);
  }
  if (nFds < 2) return false;
  if (fds[1].revents & POLLIN) {
    std::uint8_t buf[512];
    ssize_t n = read(nMaster, buf, sizeof buf);
    if (n > 0) {
      in.assign(buf, buf + n);
      return true;
    }
  }
  if ((fds[1].revents & POLLHUP) && !(fds[0].revents & POLLIN)) {
    // No one has the device open: look again shortly, unless a call wakes us first.
    pollfd wake{nWake, POLLIN, 0};
    timespec retry{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kAbsentPeerRetry).count()};
    ppoll(&wake, 1, &retry, nullptr);
  }
  return false;
}

void CCcuSim::Impl::WriteWire(Clock::time_point now) {
  bWriteBlocked = false;
  while (!wire.empty() && !bCut) {
    if (wire.front() == kCutMarker) {
      if (!tCutDue) tCutDue = now + kCutGrace;
      return;
    }
    std::uint8_t buf[512];
    std::size_t n = 0;
    if (cfg.bPaced) {
      if (now < tNextByte) return;
      buf[n++] = static_cast<std::uint8_t>(wire.front());
    } else {
      while (n < sizeof buf && n < wire.size() && wire[n] != kCutMarker)
        buf[n] = static_cast<std::uint8_t>(wire[n]), ++n;
    }
    ssize_t nDone = write(nMaster, buf, n);
    if (nDone < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == EIO) {
        bWriteBlocked = true;
        return;
      }
      Event(std::string("write failed: ") + std::strerror(errno));
      wire.clear();
      return;
    }
    Capture('<', buf, static_cast<std::size_t>(nDone));
    wire.erase(wire.begin(), wire.begin() + nDone);
    nWrittenBytes += static_cast<std::uint64_t>(nDone);
    MarkOnWire();
    if (cfg.bPaced) tNextByte += kBytePeriod;  // the next byte follows on the beat
  }
}

// Bytes for the line. On an idle line the first of them starts now and is through one
// byte time later; behind bytes still queued they keep the beat.
void CCcuSim::Impl::ToWire(const Bytes& bytes) {
  if (wire.empty()) RestartBeat(Clock::now());
  wire.insert(wire.end(), bytes.begin(), bytes.end());
  nQueuedBytes += bytes.size();
}

void CCcuSim::Impl::RestartBeat(Clock::time_point now) {
  tNextByte = std::max(tNextByte, now + kBytePeriod);
}

// Frames of the sent log whose last byte has now been written get that time.
void CCcuSim::Impl::MarkOnWire() {
  Clock::time_point now = Clock::now();
  while (!inFlight.empty() && inFlight.front().nEndMark <= nWrittenBytes) {
    std::uint64_t nOldest = nSentSerial - sent.size();
    if (inFlight.front().nSerial >= nOldest) sent[inFlight.front().nSerial - nOldest].tOnWire = now;
    inFlight.pop_front();
  }
}

// Bytes read off the line. Paced, each reaches the unit a byte time after the one before
// it has, and never sooner than a byte time after it was read.
void CCcuSim::Impl::Receive(const Bytes& in, Clock::time_point tRead) {
  for (std::uint8_t by : in) {
    Clock::time_point tDue = tRead;
    if (cfg.bPaced) tDue = tRxFree = std::max(tRxFree, tRead) + kBytePeriod;
    inbound.push_back(InByte{by, tRead, tDue});
  }
  FeedInbound(tRead);
}

// Hands the bytes that have reached the unit by now to the frame reader, in order.
void CCcuSim::Impl::FeedInbound(Clock::time_point now) {
  while (!inbound.empty() && inbound.front().tDue <= now) {
    // The bytes that arrive together make one line of the capture.
    std::size_t n = 1;
    while (n < inbound.size() && inbound[n].tDue == inbound.front().tDue) ++n;
    if (pCapture) {
      Bytes bytes;
      for (std::size_t i = 0; i < n; ++i) bytes.push_back(inbound[i].by);
      Capture('>', bytes.data(), n);
    }
    for (std::size_t i = 0; i < n; ++i) {
      InByte in = inbound.front();
      inbound.pop_front();
      OnByte(in);
    }
  }
}

void CCcuSim::Impl::DoCut() {
  if (nMaster >= 0) close(nMaster);
  nMaster = -1;
  bCut = true;
  wire.clear();
  inFlight.clear();
  Event("line cut");
}

// One line of the byte capture per read or write, flushed at once so that the capture is
// whole however the program ends.
void CCcuSim::Impl::Capture(char cDirection, const std::uint8_t* pby, std::size_t n) {
  if (!pCapture) return;
  std::fprintf(pCapture, "%.6f %c",
               std::chrono::duration<double>(Clock::now() - tStart).count(), cDirection);
  for (std::size_t i = 0; i < n; ++i) std::fprintf(pCapture, " %02X", pby[i]);
  std::fputc('\n', pCapture);
  std::fflush(pCapture);
}

// The thread alone uses the master side while it runs, so it takes the new one up itself.
// Whatever was under way on the cut line is gone with it.
void CCcuSim::Impl::DoRestore() {
  nMaster = nNewMaster;
  sDevice = sNewDevice;
  nNewMaster = -1;
  bCut = bCutRequest = false;
  tCutDue.reset();
  pending.reset();
  wire.clear();
  inbound.clear();
  inFlight.clear();
  if (reader.InFrame()) reader.Abort();
  Event("line restored on " + sDevice);
}

void CCcuSim::Impl::Wake() const {
  std::uint64_t one = 1;
  if (nWake >= 0) [[maybe_unused]] ssize_t r = write(nWake, &one, sizeof one);
}

// ---------------------------------------------------------------------------------------
// The line, from outside
// ---------------------------------------------------------------------------------------

int CCcuSim::Start() {
  Impl& p = *m_p;
  std::lock_guard lock(p.mutex);
  if (p.bRunning) return 0;
  int nError = OpenPseudoTerminal(p.nMaster, p.sDevice);
  if (nError != 0) return nError;
  p.nWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (p.nWake < 0) {
    nError = errno;
    close(p.nMaster);
    p.nMaster = -1;
    return nError;
  }
  if (!p.cfg.sCaptureFile.empty()) {
    p.pCapture = std::fopen(p.cfg.sCaptureFile.c_str(), "we");
    if (!p.pCapture) {
      nError = errno;
      close(p.nMaster);
      close(p.nWake);
      p.nMaster = p.nWake = -1;
      return nError;
    }
    std::fprintf(p.pCapture,
                 "# ccusim byte capture: seconds since the start, > from the device handler, "
                 "< from the unit, the bytes\n");
  }
  p.tStart = Clock::now();
  p.tNextByte = p.tRxFree = p.tStart;
  p.bStop = false;
  p.bCut = p.bCutRequest = false;
  p.tCutDue.reset();
  p.bRunning = true;
  p.thread = std::thread([&p] { p.Run(); });
  return 0;
}

void CCcuSim::Stop() {
  Impl& p = *m_p;
  {
    std::lock_guard lock(p.mutex);
    if (!p.bRunning) return;
    p.bStop = true;
    p.Wake();
  }
  p.thread.join();
  std::lock_guard lock(p.mutex);
  if (p.nMaster >= 0) close(p.nMaster);
  if (p.pCapture) std::fclose(p.pCapture);
  p.pCapture = nullptr;
  if (p.nNewMaster >= 0) close(p.nNewMaster);
  close(p.nWake);
  p.nMaster = p.nNewMaster = p.nWake = -1;
  p.bRunning = false;
}

std::string CCcuSim::DevicePath() const {
  std::lock_guard lock(m_p->mutex);
  return m_p->sDevice;
}

void CCcuSim::CutLine() {
  std::unique_lock lock(m_p->mutex);
  if (!m_p->bRunning) return;
  m_p->bCutRequest = true;
  m_p->Wake();
  m_p->cv.wait(lock, [this] { return m_p->bCut || !m_p->bRunning; });
}

bool CCcuSim::LineCut() const {
  std::lock_guard lock(m_p->mutex);
  return m_p->bCut;
}

int CCcuSim::RestoreLine() {
  std::unique_lock lock(m_p->mutex);
  if (!m_p->bRunning || !m_p->bCut) return 0;
  if (m_p->nNewMaster < 0) {
    int nError = OpenPseudoTerminal(m_p->nNewMaster, m_p->sNewDevice);
    if (nError != 0) return nError;
  }
  m_p->Wake();
  m_p->cv.wait(lock, [this] { return !m_p->bCut || !m_p->bRunning; });
  return 0;
}

void CCcuSim::SetPaced(bool bPaced) {
  std::lock_guard lock(m_p->mutex);
  m_p->cfg.bPaced = bPaced;
  if (bPaced) m_p->RestartBeat(Clock::now());
  m_p->Wake();
}

}  // namespace ccusim
