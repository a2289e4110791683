// The link engine of the simulator: the pseudo-terminal, the unit's thread, the reader and
// writer of frames, the acknowledgements, the resends and the injected faults.
#include "ccusim.h"

#include "ccuframe.h"
#include "ccuunit.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace ccusim {

namespace {

// 10 bits per byte at 9600 baud (8N1).
constexpr Clock::duration kBytePeriod = std::chrono::nanoseconds(1041667);
// While no one holds the device side open, the master reports a hang-up at once; the
// thread then looks again this often.
constexpr Clock::duration kAbsentPeerRetry = std::chrono::milliseconds(5);
// A byte in the wire queue that cuts the line instead of being written. The cut comes a
// little after the bytes before it, because closing the master side throws away what the
// device side has not read yet.
constexpr int kCutMarker = -1;
constexpr Clock::duration kCutGrace = std::chrono::milliseconds(100);

std::uint32_t MsBetween(Clock::time_point tFrom, Clock::time_point tTo) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(tTo - tFrom).count());
}

Clock::duration Ms(std::uint32_t dwMs) { return std::chrono::milliseconds(dwMs); }

bool IsReceiveFault(FaultKind kind) {
  return kind == FaultKind::Nak || kind == FaultKind::Can || kind == FaultKind::Ignore ||
         kind == FaultKind::NoReply;
}

bool TargetMatches(FaultTarget target, bool bControl) {
  return target == FaultTarget::Any || (target == FaultTarget::Control) == bControl;
}

// Garbage that cannot be taken for a start byte.
Bytes GarbageBytes(int nCount) {
  static constexpr std::uint8_t kPattern[] = {0x55, 0xAA, 0xFF, 0x00, 0x7E, 0x10, 0x06, 0x15};
  Bytes bytes;
  for (int i = 0; i < nCount; ++i) bytes.push_back(kPattern[i % sizeof kPattern]);
  return bytes;
}

const char* ReactionName(Reaction reaction) {
  switch (reaction) {
    case Reaction::Ack: return "ACK";
    case Reaction::Nak: return "NAK";
    case Reaction::Can: return "CAN";
    case Reaction::Silent: return "silent";
    default: return "-";
  }
}

std::string Describe(const char* szWhat, const Frame& frame) {
  char head[96];
  std::snprintf(head, sizeof head, "%s type=%u id=%u block=%u len=%zu:", szWhat, frame.byType,
                frame.byId, frame.byBlock, frame.payload.size());
  std::string s = head;
  for (std::uint8_t by : frame.payload) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", by);
    s += hex;
  }
  return s;
}

// A frame of the unit's own on its way: sent, waiting for its ACK, perhaps sent again.
struct Pending {
  Frame frame;
  int nSends = 0;
  std::uint64_t nEndMark = 0;  // the wire count at which its last byte has gone out
  bool bArmed = false;         // ACK wait running
  Clock::time_point tDeadline;
};

}  // namespace

struct CCcuSim::Impl {
  explicit Impl(const Config& config) : cfg(config), unit(config) {}

  struct Scheduled {
    Clock::time_point tDue;
    Frame frame;
  };
  // A byte of the device handler's: when it was read off the line, and when it reaches the
  // unit (later than that on a paced line).
  struct InByte {
    std::uint8_t by;
    Clock::time_point tRead, tDue;
  };
  // A frame of the sent log whose last byte is still in the wire queue.
  struct InFlight {
    std::uint64_t nEndMark;  // the wire count at which its last byte has gone out
    std::uint64_t nSerial;   // its place among all frames ever logged as sent
  };

  Config cfg;
  CCcuUnit unit;

  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::thread thread;
  int nMaster = -1;
  int nWake = -1;
  bool bRunning = false;
  bool bStop = false;
  bool bCutRequest = false;
  std::optional<Clock::time_point> tCutDue;
  bool bCut = false;
  int nNewMaster = -1;  // a restored line, taken up by the thread
  std::string sNewDevice;
  bool bSilent = false;
  std::string sDevice;
  Clock::time_point tStart;

  CFrameReader reader;
  Clock::time_point tLastByte;
  Clock::time_point tFrameRead;  // when the start byte of the frame being read came
  std::deque<InByte> inbound;
  Clock::time_point tRxFree;     // when the last byte read will have reached the unit

  std::deque<Frame> queue;
  std::vector<Scheduled> scheduled;
  std::optional<Pending> pending;
  std::deque<int> wire;
  std::uint64_t nQueuedBytes = 0;
  std::uint64_t nWrittenBytes = 0;
  // Paced: when the first byte of the wire queue has gone out (its last bit is through).
  Clock::time_point tNextByte;
  std::deque<InFlight> inFlight;
  std::uint64_t nSentSerial = 0;
  bool bWriteBlocked = false;
  std::uint8_t byOwnId = 1;

  std::vector<Fault> faults;
  std::deque<LoggedFrame> received;
  std::deque<SentFrame> sent;
  Counters counters;
  std::function<void(const std::string&)> sink;
  std::vector<std::string> events;  // lines for the sink, handed over outside the lock
  std::FILE* pCapture = nullptr;    // written by the unit's thread only while it runs

  // --- thread ------------------------------------------------------------------------
  void Run();
  void Service(Clock::time_point now);
  void Receive(const Bytes& in, Clock::time_point tRead);
  void FeedInbound(Clock::time_point now);
  void WriteWire(Clock::time_point now);
  void ToWire(const Bytes& bytes);
  void RestartBeat(Clock::time_point now);
  void MarkOnWire();
  bool PollLine(Clock::time_point now, Clock::time_point tWake, Bytes& in);
  Clock::time_point NextWake(Clock::time_point now) const;
  void DoCut();
  void DoRestore();
  void Wake() const;
  void Capture(char cDirection, const std::uint8_t* pby, std::size_t n);
  void Event(const std::string& s) {
    if (sink) events.push_back(s);
  }
  // Runs fn on the unit under the lock.
  template <class Fn>
  auto WithUnit(Fn fn) {
    std::lock_guard lock(mutex);
    return fn(unit);
  }

  // --- receiving ---------------------------------------------------------------------
  void OnByte(const InByte& in);
  void OnFrame(const Frame& frame, Clock::time_point now);
  void OnControl(const Frame& frame);
  void OnBadFrame(const char* szWhy, int nId, Clock::time_point now);
  template <class Match>
  std::optional<Fault> TakeFault(Match match);
  void ArmAckWait(Clock::time_point now);
  void Log(const Frame& frame, bool bGood, Reaction reaction, Clock::time_point now);

  // --- sending -----------------------------------------------------------------------
  void SendControl(std::uint8_t byControl, std::uint8_t byId);
  void Queue(const Reply& reply, Clock::time_point now);
  void Transmit(const Frame& frame, bool bControl, bool bResend);
  void StartNext();
  void Resend();
  std::uint8_t NextOwnId() { return byOwnId++; }
};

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
// Receiving
// ---------------------------------------------------------------------------------------

void CCcuSim::Impl::OnByte(const InByte& in) {
  const Clock::time_point now = in.tDue;
  if (!reader.InFrame()) tFrameRead = in.tRead;
  tLastByte = now;
  switch (reader.Feed(in.by)) {
    case CFrameReader::Event::Frame:
      OnFrame(reader.Last(), now);
      break;
    case CFrameReader::Event::BadCheck:
      ++counters.nBadCheck;
      // An acknowledgement is not acknowledged: a damaged one is dropped, and the frame it
      // answered goes out again when its ACK wait ends.
      if (reader.Last().byType == kControlType) {
        Log(reader.Last(), false, Reaction::None, now);
        Event("damaged control frame dropped");
        break;
      }
      Log(reader.Last(), false, bSilent ? Reaction::Silent : Reaction::Nak, now);
      OnBadFrame("bad check value", reader.LastId(), now);
      break;
    case CFrameReader::Event::BadLength:
      ++counters.nBadLength;
      OnBadFrame("length below 9", reader.LastId(), now);
      break;
    case CFrameReader::Event::None:
      break;
  }
}

// A damaged frame is NAKed when its packet id is known, so that it comes again.
void CCcuSim::Impl::OnBadFrame(const char* szWhy, int nId, Clock::time_point) {
  Event(std::string("received a damaged frame: ") + szWhy);
  if (nId >= 0 && !bSilent && !bCut) SendControl(kNak, static_cast<std::uint8_t>(nId));
}

void CCcuSim::Impl::OnFrame(const Frame& frame, Clock::time_point now) {
  ++counters.nFramesReceived;
  if (frame.byType == kControlType) {
    Log(frame, true, Reaction::None, now);
    OnControl(frame);
    return;
  }
  Reaction reaction = Reaction::Ack;
  if (bSilent || bCut) reaction = Reaction::Silent;
  std::optional<Fault> pFault;
  if (reaction == Reaction::Ack)
    pFault = TakeFault([](const Fault& f) {
      return IsReceiveFault(f.kind) && f.kind != FaultKind::NoReply;
    });
  if (pFault) {
    reaction = pFault->kind == FaultKind::Nak   ? Reaction::Nak
               : pFault->kind == FaultKind::Can ? Reaction::Can
                                                : Reaction::Silent;
  }
  if (reaction == Reaction::Ack && !unit.Acknowledges(frame.byType)) reaction = Reaction::None;
  Log(frame, true, reaction, now);
  switch (reaction) {
    case Reaction::Nak: SendControl(kNak, frame.byId); return;
    case Reaction::Can: SendControl(kCan, frame.byId); return;
    case Reaction::Silent: ++counters.nIgnored; return;
    case Reaction::Ack: SendControl(kAck, frame.byId); break;
    case Reaction::None: break;
  }
  std::vector<Reply> replies;
  std::string sNote;
  unit.Handle(frame, now, replies, sNote);
  counters.nDuplicateBlocks = unit.DuplicateBlocks();
  if (!sNote.empty()) Event(sNote);
  if (!replies.empty() &&
      TakeFault([](const Fault& f) { return f.kind == FaultKind::NoReply; })) {
    ++counters.nRepliesWithheld;
    Event("reply withheld (fault)");
    return;
  }
  for (const Reply& reply : replies) Queue(reply, now);
}

// The device handler's ACK or NAK for the frame the unit waits on; anything else is stray.
void CCcuSim::Impl::OnControl(const Frame& frame) {
  std::uint8_t byControl = frame.payload.empty() ? 0 : frame.payload[0];
  bool bMine = pending && pending->frame.byId == frame.byId && pending->nSends > 0;
  if (bMine && byControl == kAck) {
    ++counters.nAcksReceived;
    pending.reset();
    StartNext();
  } else if (bMine && byControl == kNak) {
    ++counters.nNaksReceived;
    if (!bSilent && !bCut) Resend();
  } else {
    ++counters.nStrayControl;
    Event("stray control frame");
  }
}

// Uses up one count of the earliest armed fault that matches.
template <class Match>
std::optional<Fault> CCcuSim::Impl::TakeFault(Match match) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (match(*it)) {
      Fault taken = *it;
      if (--it->nCount <= 0) faults.erase(it);
      return taken;
    }
  }
  return std::nullopt;
}

void CCcuSim::Impl::Log(const Frame& frame, bool bGood, Reaction reaction,
                        Clock::time_point now) {
  LoggedFrame entry{MsBetween(tStart, now), now, frame, bGood, reaction, tFrameRead};
  if (received.size() >= cfg.nLogCapacity && !received.empty()) received.pop_front();
  received.push_back(std::move(entry));
  Event(Describe(bGood ? "recv" : "recv BAD", frame) + " -> " + ReactionName(reaction));
}

// ---------------------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------------------

void CCcuSim::Impl::SendControl(std::uint8_t byControl, std::uint8_t byId) {
  if (byControl == kAck) ++counters.nAcksSent;
  if (byControl == kNak) ++counters.nNaksSent;
  if (byControl == kCan) ++counters.nCansSent;
  Transmit(Frame{byId, kControlType, 0, Bytes{byControl, byId}}, true, false);
}

void CCcuSim::Impl::Queue(const Reply& reply, Clock::time_point now) {
  Frame frame = reply.frame;
  if (reply.bOwnId || cfg.bOwnReplyIds) frame.byId = NextOwnId();
  std::uint32_t dwDelay = reply.dwDelayMs + cfg.dwReplyDelayMs;
  if (dwDelay == 0)
    queue.push_back(std::move(frame));
  else
    scheduled.push_back(Scheduled{now + Ms(dwDelay), std::move(frame)});
}

// Puts one transmission of a frame into the wire queue, as the armed faults shape it.
void CCcuSim::Impl::Transmit(const Frame& frame, bool bControl, bool bResend) {
  if (bCut) return;
  Bytes bytes = BuildFrame(frame);
  std::optional<Fault> pFault = TakeFault([bControl](const Fault& f) {
    return !IsReceiveFault(f.kind) && TargetMatches(f.target, bControl);
  });
  Bytes prefix;
  bool bCutAfter = false;
  if (pFault) {
    std::size_t nParam = pFault->nParam > 0 ? static_cast<std::size_t>(pFault->nParam) : 0;
    switch (pFault->kind) {
      case FaultKind::CorruptCheck: bytes.back() ^= 0x5A; break;
      case FaultKind::Drop: bytes.clear(); break;
      case FaultKind::Truncate: bytes.resize(std::min(nParam, bytes.size())); break;
      case FaultKind::Duplicate: {
        Bytes again = bytes;
        bytes.insert(bytes.end(), again.begin(), again.end());
        break;
      }
      case FaultKind::Garbage: prefix = GarbageBytes(pFault->nParam); break;
      case FaultKind::CutLine:
        bytes.resize(std::min(nParam, bytes.size()));
        bCutAfter = true;
        break;
      default: break;
    }
    Event(Describe("fault on send", frame));
  }
  prefix.insert(prefix.end(), bytes.begin(), bytes.end());
  ToWire(prefix);
  if (bCutAfter) wire.push_back(kCutMarker);
  if (sent.size() >= cfg.nLogCapacity && !sent.empty()) sent.pop_front();
  sent.push_back(SentFrame{MsBetween(tStart, Clock::now()), frame, bResend});
  if (!bytes.empty()) inFlight.push_back(InFlight{nQueuedBytes, nSentSerial});
  ++nSentSerial;
  Event(Describe(bResend ? "send again" : "send", frame));
}

void CCcuSim::Impl::StartNext() {
  if (pending || queue.empty() || bCut || bSilent) return;
  pending.emplace();
  pending->frame = std::move(queue.front());
  queue.pop_front();
  ++counters.nFramesSent;
  ++pending->nSends;
  Transmit(pending->frame, false, false);
  pending->nEndMark = nQueuedBytes;
}

// After a NAK or a missing ACK: once more, or give the frame up.
void CCcuSim::Impl::Resend() {
  if (pending->nSends > cfg.nMaxResends) {
    ++counters.nGivenUp;
    Event(Describe("given up", pending->frame));
    pending.reset();
    StartNext();
    return;
  }
  ++pending->nSends;
  ++counters.nResends;
  pending->bArmed = false;
  Transmit(pending->frame, false, true);
  pending->nEndMark = nQueuedBytes;
}

// ---------------------------------------------------------------------------------------
// The interface
// ---------------------------------------------------------------------------------------

CCcuSim::CCcuSim(Config config) : m_p(std::make_unique<Impl>(config)) {}

CCcuSim::~CCcuSim() { Stop(); }

namespace {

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

void CCcuSim::SendFrame(std::uint8_t byType, const Bytes& payload, std::uint8_t byBlock) {
  std::lock_guard lock(m_p->mutex);
  m_p->Queue(Reply{0, Frame{0, byType, byBlock, payload}, true}, Clock::now());
  m_p->Wake();
}

void CCcuSim::SendText(std::uint8_t byType, const std::string& sText) {
  SendFrame(byType, TextPayload(sText));
}

void CCcuSim::SendErrorText(const std::string& sText) { SendText(UPT_ERROR_TEXT, sText); }

void CCcuSim::SendGateStatus(char cBucket, bool bOpen) {
  int nGate = CPlant::GateOf(cBucket);
  if (nGate >= 0) SendErrorText(CCcuUnit::GateStatusText(nGate, bOpen));
}

void CCcuSim::SendData(std::uint8_t byType, const std::string& sLetters) {
  Bytes payload = m_p->WithUnit([&](CCcuUnit& unit) { return unit.DataPayload(sLetters, Clock::now()); });
  SendFrame(byType, payload);
}

void CCcuSim::SendHarvestData() {
  SendData(UPT_HARVEST_DATA, m_p->WithUnit([](CCcuUnit& unit) { return unit.GetConfig().sHarvestLetters; }));
}

void CCcuSim::SendIosEvent(const std::string& sText) { SendText(UPT_IOS_EVENT, sText); }
void CCcuSim::SendWandData(const std::string& sText) { SendText(UPT_WAND_DATA, sText); }
void CCcuSim::SendFlushTriggered() { SendFrame(UPT_FLUSH_TRIGGERED, {}); }

void CCcuSim::SendNovram() {
  SendFrame(UPT_NOVRAM, m_p->WithUnit([](CCcuUnit& unit) { return unit.NovramPayload(); }));
}

void CCcuSim::SendSwitches() {
  SendFrame(UPT_SWITCHES, m_p->WithUnit([](CCcuUnit& unit) { return unit.SwitchPayload(Clock::now()); }));
}

void CCcuSim::SendMoistureSensorId(std::uint8_t byId) { SendFrame(UPT_MOISTURE_SENSOR_ID, {byId}); }

void CCcuSim::SendRaw(const Bytes& bytes) {
  std::lock_guard lock(m_p->mutex);
  m_p->ToWire(bytes);
  m_p->Wake();
}

void CCcuSim::InjectFault(const Fault& fault) {
  std::lock_guard lock(m_p->mutex);
  if (fault.nCount > 0) m_p->faults.push_back(fault);
  m_p->Wake();
}

void CCcuSim::ClearFaults() {
  std::lock_guard lock(m_p->mutex);
  m_p->faults.clear();
}

void CCcuSim::SetSilent(bool bSilent) {
  std::lock_guard lock(m_p->mutex);
  m_p->bSilent = bSilent;
  // The ACK wait starts afresh when the unit speaks again.
  if (!bSilent && m_p->pending) m_p->pending->bArmed = false;
  m_p->Wake();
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

void CCcuSim::SetVersions(const std::string& sFos, const std::string& sIos) {
  std::lock_guard lock(m_p->mutex);
  m_p->unit.SetVersions(sFos, sIos);
}

std::string CCcuSim::FosVersion() const {
  std::lock_guard lock(m_p->mutex);
  return m_p->unit.FosVersion();
}

std::string CCcuSim::IosVersion() const {
  std::lock_guard lock(m_p->mutex);
  return m_p->unit.IosVersion();
}

void CCcuSim::SetRetareReplyType(std::uint8_t byType) {
  m_p->WithUnit([&](CCcuUnit& unit) {
    Config config = unit.GetConfig();
    config.byRetareReplyType = byType;
    unit.SetConfig(config);
  });
}

std::string CCcuSim::LastRlCommand() const {
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.LastRl(); });
}

std::string CCcuSim::DisplayText() const {
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.DisplayText(); });
}

std::vector<std::string> CCcuSim::PrintedTexts() const {
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.Printed(); });
}

std::vector<std::string> CCcuSim::DisplayedTexts() const {
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.Displayed(); });
}

std::size_t CCcuSim::PrintedCount() const {
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.PrintedCount(); });
}

std::size_t CCcuSim::DisplayedCount() const {
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.DisplayedCount(); });
}

void CCcuSim::FailDisplays(int nCount) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.SetDisplayFailures(nCount); });
}

std::vector<float> CCcuSim::NovramValues() const {
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.Novram(); });
}

void CCcuSim::SetNovramValues(const std::vector<float>& values) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.SetNovram(values); });
}

Bytes CCcuSim::BdsSetup() const {
  return m_p->WithUnit([](CCcuUnit& unit) {
    const ccusim::BdsSetup& setup = unit.Cup().Setup();
    return Bytes(setup.begin(), setup.end());
  });
}

void CCcuSim::SetBdsSetup(const Bytes& setup) {
  ccusim::BdsSetup s{};
  std::copy_n(setup.begin(), std::min(setup.size(), s.size()), s.begin());
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Cup().SetSetup(s); });
}

std::vector<float> CCcuSim::CupReadings() const {
  return m_p->WithUnit([](CCcuUnit& unit) {
    BdsReadings r = unit.Cup().Readings();
    return std::vector<float>(r.begin(), r.end());
  });
}

void CCcuSim::FillCup(float fWeight) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Cup().Fill(fWeight); });
}

void CCcuSim::SetCupTilt(float fTilt) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Cup().SetTilt(fTilt); });
}

std::vector<CupCommand> CCcuSim::CupCommands() const {
  return m_p->WithUnit([](CCcuUnit& unit) {
    const auto& commands = unit.Cup().Commands();
    return std::vector<CupCommand>(commands.begin(), commands.end());
  });
}

void CCcuSim::SetChannel(char cLetter, float fValue) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Plant().SetChannel(cLetter, fValue, Clock::now()); });
}

float CCcuSim::Reading(char cLetter) const {
  return m_p->WithUnit([&](CCcuUnit& unit) {
    Clock::time_point now = Clock::now();
    unit.Plant().Advance(now);
    return unit.Plant().Reading(cLetter, now);
  });
}

float CCcuSim::TareOf(char cLetter) const {
  return m_p->WithUnit([&](CCcuUnit& unit) { return unit.Plant().TareOf(cLetter); });
}

void CCcuSim::SetBatch(float fPlot, float fTest) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Plant().SetBatch(fPlot, fTest); });
}

void CCcuSim::SetSettleMs(std::uint32_t dwMs) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Plant().SetSettleMs(dwMs); });
}

void CCcuSim::SetGateTravelMs(std::uint32_t dwMs) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Plant().SetGateTravelMs(dwMs); });
}

bool CCcuSim::GateOpen(char cBucket) const {
  int nGate = CPlant::GateOf(cBucket);
  return nGate >= 0 && m_p->WithUnit([&](CCcuUnit& unit) { return unit.Plant().GateOpen(nGate); });
}

void CCcuSim::SetSwitches(std::uint8_t byAutoManual, std::uint8_t byToggles) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Plant().SetSwitches(byAutoManual, byToggles); });
}

void CCcuSim::SetLimitByte(int nLimit) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Plant().SetLimitByte(nLimit); });
}

std::vector<LoggedFrame> CCcuSim::ReceivedFrames() const {
  std::lock_guard lock(m_p->mutex);
  return {m_p->received.begin(), m_p->received.end()};
}

std::vector<LoggedFrame> CCcuSim::ReceivedOfType(std::uint8_t byType) const {
  std::lock_guard lock(m_p->mutex);
  std::vector<LoggedFrame> out;
  for (const LoggedFrame& entry : m_p->received)
    if (entry.bGoodCheck && entry.frame.byType == byType) out.push_back(entry);
  return out;
}

std::vector<SentFrame> CCcuSim::SentFrames() const {
  std::lock_guard lock(m_p->mutex);
  return {m_p->sent.begin(), m_p->sent.end()};
}

std::vector<ReceivedFile> CCcuSim::Files() const {
  std::lock_guard lock(m_p->mutex);
  return m_p->unit.Files();
}

Counters CCcuSim::GetCounters() const {
  std::lock_guard lock(m_p->mutex);
  Counters counters = m_p->counters;
  counters.nDroppedBytes = m_p->reader.DroppedBytes();
  return counters;
}

bool CCcuSim::Idle() const {
  std::lock_guard lock(m_p->mutex);
  return !m_p->pending && m_p->queue.empty() && m_p->scheduled.empty() && m_p->wire.empty() &&
         m_p->inbound.empty();
}

bool CCcuSim::WaitUntil(const std::function<bool()>& pred, std::uint32_t dwTimeoutMs) const {
  Clock::time_point tEnd = Clock::now() + Ms(dwTimeoutMs);
  for (;;) {
    if (pred()) return true;
    Clock::time_point now = Clock::now();
    if (now >= tEnd) return pred();
    std::unique_lock lock(m_p->mutex);
    m_p->cv.wait_for(lock, std::min<Clock::duration>(tEnd - now, Ms(10)));
  }
}

bool CCcuSim::WaitForFrames(std::uint8_t byType, std::size_t nCount,
                            std::uint32_t dwTimeoutMs) const {
  return WaitUntil([&] { return ReceivedOfType(byType).size() >= nCount; }, dwTimeoutMs);
}

bool CCcuSim::WaitIdle(std::uint32_t dwTimeoutMs) const {
  return WaitUntil([&] { return Idle(); }, dwTimeoutMs);
}

void CCcuSim::SetEventSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(m_p->mutex);
  m_p->sink = std::move(sink);
}

}  // namespace ccusim
