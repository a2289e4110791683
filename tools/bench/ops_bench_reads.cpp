// 2, 3, 4, 7 and the reads of 8: single reads, reads back to back, 16 reads issued
// together, a continuous read, and quick (unpaced) reads, all from one application thread.
#include "ops_bench_rig.h"

#include "benchfigures.h"
#include "benchwire.h"
#include "ccuunit.h"

#include <algorithm>

namespace opsbench {

namespace {

// The line time of one analog read's request and reply, from the frames last exchanged.
struct ReadWire {
  // Sizes in bytes of whole frames, not payloads. One stays 0 when the log holds no such frame.
  std::size_t nRequest = 0, nReply = 0;
  // The wait an application sees: request, the unit's ACK, reply. The host's ACK follows the
  // value, so it belongs to CycleMs alone.
  double UntilValueMs() const {
    return bench::WireMs(nRequest + bench::kControlFrameBytes + nReply);
  }
  double CycleMs() const { return UntilValueMs() + bench::WireMs(bench::kControlFrameBytes); }
};

// Copies the simulator's logs, so it is called after the timed reads, and the allocations are kept
// out of the count.
ReadWire LastReadWire(ccusim::CCcuSim& sim) {
  NotCounted self;
  ReadWire w;
  auto requests = sim.ReceivedOfType(ccusim::PT_ANALOG_REQUEST);
  if (!requests.empty()) w.nRequest = bench::FrameBytes(requests.back().frame.payload.size());
  auto sent = sim.SentFrames();
  // Searched from the newest frame back, since other frames may have been sent after the last
  // analog reply.
  for (auto it = sent.rbegin(); it != sent.rend(); ++it)
    if (it->frame.byType == ccusim::UPT_ANALOG) {
      w.nReply = bench::FrameBytes(it->frame.payload.size());
      break;
    }
  return w;
}

}  // namespace

// The count is taken before the call, as the value may arrive before the wait begins: with 7 seen,
// it waits for the 8th. Any element's AnalogData satisfies the wait, so no other read may be
// outstanding. pWhen may be null.
bool Read(Rig& rig, int nElement, Clock::time_point* pWhen) {
  long nSeen = rig.window.Analog();
  return rig.dh.VQMVH_ReadData(nElement) == DH_OK && rig.window.WaitAnalog(nSeen + 1, pWhen);
}

// Times reads one by one and divides the median by the line time until the value. A ratio of 1
// means the handler adds nothing to the line; larger is slower.
bool SingleReads(Rig& rig, int nElement, int nReads, double* pdRatio) {
  std::vector<double> ms = Samples(nReads);
  for (int i = 0; i < nReads; ++i) {
    // The gaps run 40, 77, 114, 54 ms and so on, so the reads do not keep step with a loop in the
    // handler.
    SleepMs(Gap(i, 40.0));  // past the ACK of the last reply: the handler is idle
    Clock::time_point t0 = Clock::now(), tValue;
    if (!Read(rig, nElement, &tValue)) return Fail("a read got no answer");
    ms[static_cast<std::size_t>(i)] = MsBetween(t0, tValue);
  }
  // The last exchange stands for them all, which holds because every read asks for the same
  // element.
  ReadWire w = LastReadWire(rig.sim);
  NotCounted self;
  Figures f = Summarise(ms);
  *pdRatio = f.dMedian / w.UntilValueMs();
  std::printf(
      "single reads (%d, each from an idle handler): median %.1f ms (min %.1f, max %.1f); "
      "line time until the value %.1f ms (request %zu, ACK %zu, reply %zu bytes): %.2f "
      "(against all four frames with the host's ACK, %.1f ms: %.2f)\n",
      nReads, f.dMedian, f.dMin, f.dMax, w.UntilValueMs(), w.nRequest, bench::kControlFrameBytes,
      w.nReply, *pdRatio, w.CycleMs(), f.dMedian / w.CycleMs());
  return true;
}

// Issues the next read as soon as the last value is in. The ratio is the line's time over the
// measured one, the reverse of SingleReads: 1 is the line's limit and smaller is slower. With a
// cycle of 30 ms and 25 ms until the value, 10 reads need at least 9 * 30 + 25 = 295 ms.
bool BackToBackReads(Rig& rig, int nElement, int nReads, double* pdRatio) {
  SleepMs(50.0);
  Clock::time_point t0 = Clock::now(), tLast;
  for (int i = 0; i < nReads; ++i)
    if (!Read(rig, nElement, &tLast)) return Fail("a read got no answer");
  ReadWire w = LastReadWire(rig.sim);
  NotCounted self;
  // The line's quickest: every read but the last takes its whole cycle before the next
  // request can follow; the last ends with its value.
  double dLineMs = (nReads - 1) * w.CycleMs() + w.UntilValueMs();
  double dMs = MsBetween(t0, tLast);
  *pdRatio = dLineMs / dMs;
  std::printf(
      "reads back to back (%d): %.1f per second; the line's limit %.1f (%.1f ms a read: "
      "request, ACK, reply, ACK): %.2f\n",
      nReads, nReads * 1000.0 / dMs, nReads * 1000.0 / dLineMs, w.CycleMs(), *pdRatio);
  return true;
}

// Finds the element numbers for the channel table's entries, in table order. Both MergedReads and
// the threaded measurements start from it.
bool MergedElements(Rig& rig, int (&elements)[kMerged]) {
  for (int i = 0; i < kMerged; ++i) {
    int nType = 0;
    // Set to -1 first, because failure is judged by the number left here and not by the return
    // code.
    elements[i] = -1;
    rig.dh.VQMVH_GetElementNumber(bench::kChannelElements[i][0], bench::kChannelElements[i][1],
                                  &elements[i], &nType);
    if (elements[i] < 0) return Fail("an element of the merged reads is missing from the setup");
  }
  return true;
}

// nBefore is an index into the simulator's request log, taken before the reads. Zero bytes are
// skipped and a repeated letter counts once: payloads A B 0 and B C 0 give "ABC".
std::string LettersAsked(ccusim::CCcuSim& sim, std::size_t nBefore) {
  auto all = sim.ReceivedOfType(ccusim::PT_ANALOG_REQUEST);
  std::string sLetters;
  for (std::size_t i = nBefore; i < all.size(); ++i)
    for (std::uint8_t by : all[i].frame.payload)
      if (by != 0 && sLetters.find(static_cast<char>(by)) == std::string::npos)
        sLetters += static_cast<char>(by);
  return sLetters;
}

// For 16 letters the request's payload is 17 bytes and the reply's 17 + 64 = 81. The host's ACK is
// not included; callers that want a full cycle add it.
double OneRequestMs(std::size_t n) {
  return bench::WireMs(bench::FrameBytes(n + 1) + bench::kControlFrameBytes +
                       bench::FrameBytes(n + 1 + 4 * n));
}

// Issues kMerged reads without waiting between them and times the last value against a single
// request for all the letters. A ratio near 1 means the handler gathered the reads well; the
// number of requests used is reported beside it.
bool MergedReads(Rig& rig, int nRounds, double* pdRatio) {
  int elements[kMerged];
  if (!MergedElements(rig, elements)) return false;
  std::vector<double> ratios, cycleRatios, requests;
  double dWireMs = 0.0, dCycleMs = 0.0;
  for (int r = 0; r < nRounds; ++r) {
    SleepMs(Gap(r, 150.0));
    std::size_t nBefore;
    {
      // The inner scope ends the exemption before the reads start, so their allocations are
      // counted.
      NotCounted self;
      nBefore = rig.sim.ReceivedOfType(ccusim::PT_ANALOG_REQUEST).size();
    }
    long nSeen = rig.window.Analog();
    Clock::time_point t0 = Clock::now(), tLast;
    for (int e : elements)
      if (rig.dh.VQMVH_ReadData(e) != DH_OK) return Fail("a read was refused");
    // The window counts values of every element together, so this waits for kMerged more than
    // before the first call.
    if (!rig.window.WaitAnalog(nSeen + kMerged, &tLast)) return Fail("merged reads got no answer");
    NotCounted self;
    // The line time of one request carrying every letter asked for.
    dWireMs = OneRequestMs(LettersAsked(rig.sim, nBefore).size());
    dCycleMs = dWireMs + bench::WireMs(bench::kControlFrameBytes);
    ratios.push_back(MsBetween(t0, tLast) / dWireMs);
    cycleRatios.push_back(MsBetween(t0, tLast) / dCycleMs);
    requests.push_back(
        static_cast<double>(rig.sim.ReceivedOfType(ccusim::PT_ANALOG_REQUEST).size() - nBefore));
  }
  NotCounted self;
  Figures f = Summarise(ratios), c = Summarise(cycleRatios), q = Summarise(requests);
  *pdRatio = f.dMedian;
  std::printf(
      "%d reads issued together (%d rounds): median %.0f ms to the last value, in %.0f "
      "requests (min %.0f, max %.0f); one request carrying all takes %.1f ms of line: "
      "%.2f (min %.2f, max %.2f) (against all four frames with the host's ACK, %.1f ms: "
      "%.2f)\n",
      kMerged, nRounds, f.dMedian * dWireMs, q.dMedian, q.dMin, q.dMax, dWireMs, f.dMedian, f.dMin,
      f.dMax, dCycleMs, c.dMedian);
  return true;
}

bool ContinuousRead(Rig& rig, int nElement, int nPeriodMs, int nReadings) {
  // Readings have one gap fewer than their number: 20 readings give 19 intervals.
  std::vector<double> ms = Samples(nReadings - 1);
  long nSeen = rig.window.Analog();
  int rc = rig.dh.VQMVH_ReadDataContinuous(nElement, nPeriodMs);
  // A refusal returns true, so the caller goes on without this figure.
  if (rc != DH_OK) {
    NotCounted self;
    std::printf("continuous read: refused with %d, not measured\n", rc);
    return true;
  }
  Clock::time_point tLast{};
  for (int i = 0; i < nReadings; ++i) {
    Clock::time_point tValue;
    // The target rises by one each time, so every pass waits for a further notification.
    if (!rig.window.WaitAnalog(++nSeen, &tValue)) return Fail("a continuous reading did not come");
    if (i > 0) ms[static_cast<std::size_t>(i - 1)] = MsBetween(tLast, tValue);
    tLast = tValue;
  }
  rig.dh.VQMVH_ReadDataContinuous(nElement, 0);
  NotCounted self;
  Figures f = Summarise(ms);
  std::printf(
      "continuous read every %d ms, %d readings: between notifications median %.1f ms "
      "(min %.1f, max %.1f)\n",
      nPeriodMs, nReadings, f.dMedian, f.dMin, f.dMax);
  return true;
}

// Switches the simulator's pacing off, reads one value after another and switches it on again for
// later measurements. The switching is exempt from the allocation count; the reads are not.
bool QuickReads(Rig& rig, int nElement, int nReads) {
  {
    NotCounted self;
    rig.sim.SetPaced(false);
  }
  for (int i = 0; i < nReads; ++i)
    if (!Read(rig, nElement, nullptr)) return Fail("a quick read got no answer");
  NotCounted self;
  rig.sim.SetPaced(true);
  return true;
}

}  // namespace opsbench
