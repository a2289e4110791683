// The unit's frames: receiving them (check, acknowledgement, the unit's behaviour, the
// frame log) and sending its own (the wire queue, the ACK wait, the resends), both as the
// injected faults shape them.
#include "ccusim_impl.h"

#include <algorithm>
#include <cstdio>

namespace ccusim {

namespace {

// Part milliseconds are cut off: 1.9 ms gives 1. tTo must not lie before tFrom, as a negative span
// would wrap to a huge value; 32 bits last about 49 days.
std::uint32_t MsBetween(Clock::time_point tFrom, Clock::time_point tTo) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(tTo - tFrom).count());
}

// Splits the armed faults in two: OnFrame takes these kinds and Transmit all others, so neither
// side uses up a fault meant for the other.
bool IsReceiveFault(FaultKind kind) {
  return kind == FaultKind::Nak || kind == FaultKind::Can || kind == FaultKind::Ignore ||
         kind == FaultKind::NoReply;
}

bool TargetMatches(FaultTarget target, bool bControl) {
  // Any needs its own test: the comparison alone would treat it like Data and match data frames
  // only.
  return target == FaultTarget::Any || (target == FaultTarget::Control) == bControl;
}

// Garbage that cannot be taken for a start byte.
Bytes GarbageBytes(int nCount) {
  static constexpr std::uint8_t kPattern[] = {0x55, 0xAA, 0xFF, 0x00, 0x7E, 0x10, 0x06, 0x15};
  Bytes bytes;
  // The elements are single bytes, so sizeof is their number. A count of 10 gives all eight and
  // then the first two again; zero or less gives none.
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
    // Room for a space, two digits and the closing zero.
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", by);
    s += hex;
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------------------

void CCcuSim::Impl::OnByte(const InByte& in) {
  // The time the byte is due, not the time it was read, so that on a paced line logs and replies
  // follow the line's speed.
  const Clock::time_point now = in.tDue;
  // Must come before Feed, which changes the reader's state. Bytes ahead of a frame set the time
  // too, but the start byte overwrites it, and later bytes of the frame leave it alone.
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
  // A negative id means the id byte never came; a NAK has to name the frame it refuses, so none is
  // sent.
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
  // Decided before any fault is looked for, so silence or a cut line uses up no armed fault.
  if (bSilent || bCut) reaction = Reaction::Silent;
  std::optional<Fault> pFault;
  if (reaction == Reaction::Ack)
    pFault = TakeFault([](const Fault& f) {
      // NoReply is left armed here, as it can only be judged once the replies are known.
      return IsReceiveFault(f.kind) && f.kind != FaultKind::NoReply;
    });
  if (pFault) {
    reaction = pFault->kind == FaultKind::Nak   ? Reaction::Nak
               : pFault->kind == FaultKind::Can ? Reaction::Can
                                                : Reaction::Silent;
  }
  // None differs from Silent: the frame gets no ACK, but the unit still acts on it below.
  if (reaction == Reaction::Ack && !unit.Acknowledges(frame.byType)) reaction = Reaction::None;
  Log(frame, true, reaction, now);
  switch (reaction) {
    case Reaction::Nak: SendControl(kNak, frame.byId); return;
    case Reaction::Can: SendControl(kCan, frame.byId); return;
    case Reaction::Silent: ++counters.nIgnored; return;
    // Sent before the frame is handled, so the ACK enters the wire queue ahead of any reply.
    case Reaction::Ack: SendControl(kAck, frame.byId); break;
    case Reaction::None: break;
  }
  std::vector<Reply> replies;
  std::string sNote;
  unit.Handle(frame, now, replies, sNote);
  // The unit keeps the running total, hence an assignment and not an addition.
  counters.nDuplicateBlocks = unit.DuplicateBlocks();
  if (!sNote.empty()) Event(sNote);
  // The order of the tests matters: a frame without replies uses up no NoReply fault.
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
  // The id must match the one frame awaiting its ACK. A second ACK for a frame, as after a
  // Duplicate fault, finds it gone and counts as stray.
  bool bMine = pending && pending->frame.byId == frame.byId && pending->nSends > 0;
  if (bMine && byControl == kAck) {
    ++counters.nAcksReceived;
    pending.reset();
    StartNext();
  } else if (bMine && byControl == kNak) {
    ++counters.nNaksReceived;
    // During silence or a cut the NAK is only counted, and the frame stays pending.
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
      // Copied first, since erase would destroy the entry. A count of 2 drops to 1 and stays
      // armed; a count of 1 drops to 0 and is removed.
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
  // The oldest entry makes room. The test for empty covers a capacity of 0, with which the newest
  // entry is still kept.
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
  // Goes straight to Transmit, past the queue, so an acknowledgement neither waits behind a
  // pending frame nor awaits an ACK itself.
  Transmit(Frame{byId, kControlType, 0, Bytes{byControl, byId}}, true, false);
}

void CCcuSim::Impl::Queue(const Reply& reply, Clock::time_point now) {
  Frame frame = reply.frame;
  // The id is fixed now, not at sending, so resends keep it and delayed frames have ids in
  // queueing order.
  if (reply.bOwnId || cfg.bOwnReplyIds) frame.byId = NextOwnId();
  // The two delays add up: 100 ms from the reply and 50 ms configured make 150. A frame without
  // delay can overtake an earlier one that is still scheduled.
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
    // A negative parameter becomes 0; converted directly it would turn into a huge size.
    std::size_t nParam = pFault->nParam > 0 ? static_cast<std::size_t>(pFault->nParam) : 0;
    switch (pFault->kind) {
      // XOR with a value other than zero is certain to change the byte.
      case FaultKind::CorruptCheck: bytes.back() ^= 0x5A; break;
      case FaultKind::Drop: bytes.clear(); break;
      // The minimum keeps resize from lengthening the frame with zeros when nParam exceeds its
      // size.
      case FaultKind::Truncate: bytes.resize(std::min(nParam, bytes.size())); break;
      case FaultKind::Duplicate: {
        // A separate copy is needed: a vector must not insert a range of its own elements.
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
  // The marker queues behind the bytes, so the cut takes effect only after the part of the frame
  // that is to go out.
  if (bCutAfter) wire.push_back(kCutMarker);
  if (sent.size() >= cfg.nLogCapacity && !sent.empty()) sent.pop_front();
  // Dropped transmissions are logged as well. The time is that of queueing; tOnWire stays unset
  // here.
  sent.push_back(SentFrame{MsBetween(tStart, Clock::now()), frame, bResend});
  // Ties the byte total after this transmission to its serial number, so it must follow ToWire and
  // precede the increment. Serials run on when the log drops old entries. Without bytes there is
  // no write to wait for.
  if (!bytes.empty()) inFlight.push_back(InFlight{nQueuedBytes, nSentSerial});
  ++nSentSerial;
  Event(Describe(bResend ? "send again" : "send", frame));
}

void CCcuSim::Impl::StartNext() {
  // One frame at a time: the next starts only when the pending one is acknowledged or given up.
  if (pending || queue.empty() || bCut || bSilent) return;
  pending.emplace();
  pending->frame = std::move(queue.front());
  queue.pop_front();
  ++counters.nFramesSent;
  ++pending->nSends;
  Transmit(pending->frame, false, false);
  // Taken after Transmit, so that the mark lies behind the frame's last byte, from which the ACK
  // wait counts. A dropped frame adds no bytes but still has its wait, and so is sent again.
  pending->nEndMark = nQueuedBytes;
}

// After a NAK or a missing ACK: once more, or give the frame up.
void CCcuSim::Impl::Resend() {
  // nSends includes the first transmission. With nMaxResends 3, counts 1, 2 and 3 each allow
  // another, and at 4 the frame is given up and the next one started.
  if (pending->nSends > cfg.nMaxResends) {
    ++counters.nGivenUp;
    Event(Describe("given up", pending->frame));
    pending.reset();
    StartNext();
    return;
  }
  ++pending->nSends;
  ++counters.nResends;
  // The old wait ends here; a new one has to begin with the end of this transmission.
  pending->bArmed = false;
  Transmit(pending->frame, false, true);
  pending->nEndMark = nQueuedBytes;
}

}  // namespace ccusim
