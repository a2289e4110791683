// The simulator's insides, shared by its three files: ccusim_line.cpp (the unit's thread
// and the pseudo-terminal line), ccusim_frames.cpp (receiving and sending frames, the
// acknowledgements, the resends and the injected faults) and ccusim.cpp (the interface).
#pragma once

#include "ccusim.h"

#include "ccuframe.h"
#include "ccuunit.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ccusim {

// A byte in the wire queue that cuts the line instead of being written.
constexpr int kCutMarker = -1;

inline Clock::duration Ms(std::uint32_t dwMs) { return std::chrono::milliseconds(dwMs); }

// A frame of the unit's own on its way: sent, waiting for its ACK, perhaps sent again.
struct Pending {
  Frame frame;
  int nSends = 0;
  std::uint64_t nEndMark = 0;  // the wire count at which its last byte has gone out
  bool bArmed = false;         // ACK wait running
  Clock::time_point tDeadline;
};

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

}  // namespace ccusim
