// 10 and 11: reads from many application threads, all at once and over and over.
#include "ops_bench_rig.h"

#include "benchfigures.h"
#include "benchwire.h"
#include "ccuunit.h"

#include <algorithm>
#include <atomic>

namespace opsbench {

namespace {

// The line time of the frames that crossed after the first nReceived and nSent of the
// unit's logs, up to tUntil.
double CrossedMs(ccusim::CCcuSim& sim, std::size_t nReceived, std::size_t nSent,
                 Clock::time_point tUntil) {
  // Both directions are added into one byte count, ACKs included, and turned into line time at the
  // end.
  std::size_t nBytes = 0;
  auto received = sim.ReceivedFrames();
  for (std::size_t i = nReceived; i < received.size(); ++i)
    if (received[i].tWhen <= tUntil) nBytes += bench::FrameBytes(received[i].frame.payload.size());
  auto sent = sim.SentFrames();
  // A default time point marks a frame with no time on the wire, which would otherwise pass the
  // comparison with tUntil.
  for (std::size_t i = nSent; i < sent.size(); ++i)
    if (sent[i].tOnWire != Clock::time_point{} && sent[i].tOnWire <= tUntil)
      nBytes += bench::FrameBytes(sent[i].frame.payload.size());
  return bench::WireMs(nBytes);
}

// Threads started at once, each running fn(its index) as soon as all are there.
template <class Fn>
void OnThreads(int nThreads, Fn fn, Clock::time_point* pStart) {
  // A starting gate: the threads report in and spin until bGo, so the cost of creating them stays
  // out of the measurement. *pStart is written before bGo is set, which makes it visible to fn in
  // each thread.
  std::atomic<int> nReady{0};
  std::atomic<bool> bGo{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < nThreads; ++i)
    threads.emplace_back([&, i] {
      ++nReady;
      while (!bGo) std::this_thread::yield();
      fn(i);
    });
  while (nReady < nThreads) std::this_thread::yield();
  *pStart = Clock::now();
  bGo = true;
  // Joining before the return keeps the locals and fn, captured by reference, alive as long as a
  // thread uses them.
  for (std::thread& t : threads) t.join();
}

}  // namespace

// Lets kMerged threads call at the same moment, one element each, and sets the time to the last
// value against two line times. If the reads went out in several requests, the ratio against the
// crossed frames can stay near 1 while the one against a single request rises.
bool ThreadedReads(Rig& rig, int nRounds, ThreadedFigures& out) {
  int elements[kMerged];
  if (!MergedElements(rig, elements)) return false;
  std::vector<double> crossed, merged, received;
  for (int r = 0; r < nRounds; ++r) {
    SleepMs(Gap(r, 150.0));
    // Frames left from the round before would otherwise count as this round's, so the line is let
    // go quiet before the logs are measured.
    rig.sim.WaitIdle(5000);
    std::size_t nAnalog = rig.sim.ReceivedOfType(ccusim::PT_ANALOG_REQUEST).size();
    std::size_t nReceived = rig.sim.ReceivedFrames().size(), nSent = rig.sim.SentFrames().size();
    long before[kMerged];
    // Counted per element, because a total could not show which element's value is missing.
    for (int i = 0; i < kMerged; ++i) before[i] = rig.window.AnalogOf(elements[i]);
    std::atomic<int> nRefused{0};
    Clock::time_point t0;
    // The comparison yields 0 or 1, so the sum is the number of refused calls.
    OnThreads(kMerged, [&](int i) { nRefused += rig.dh.VQMVH_ReadData(elements[i]) != DH_OK; }, &t0);
    if (nRefused > 0) return Fail("a read from one of 16 threads was refused");
    Clock::time_point tLast = t0;
    int nValues = 0;
    for (int i = 0; i < kMerged; ++i) {
      Clock::time_point tValue;
      // A value missing after 10 s does not fail the round; it lowers the received count. Waiting
      // in element order does not distort the times, as the window stamped each value on arrival.
      if (!rig.window.WaitAnalogOf(elements[i], before[i] + 1, 10000, &tValue)) continue;
      ++nValues;
      tLast = std::max(tLast, tValue);
    }
    received.push_back(nValues);
    double dMs = MsBetween(t0, tLast);
    crossed.push_back(dMs / CrossedMs(rig.sim, nReceived, nSent, tLast));
    merged.push_back(dMs / OneRequestMs(LettersAsked(rig.sim, nAnalog).size()));
  }
  Figures v = Summarise(received), c = Summarise(crossed), m = Summarise(merged);
  // The minimum, so that one lost value in one round shows, where a median could hide it.
  out.dReceived = v.dMin;
  out.dCrossed = c.dMedian;
  out.dMerged = m.dMedian;
  std::printf(
      "%d threads reading %d elements at once (%d rounds): values received %.0f of %d (the "
      "worst round); last value against the line time of the frames that crossed %.2f "
      "(min %.2f, max %.2f), against one request carrying all %.2f (min %.2f, max %.2f)\n",
      kMerged, kMerged, nRounds, v.dMin, kMerged, c.dMedian, c.dMin, c.dMax, m.dMedian, m.dMin,
      m.dMax);
  return true;
}

// Keeps nThreads readers busy for dSeconds and compares their values per second with the line's
// limit. nThreads must not exceed kMerged, since each thread's index picks its element.
bool ThreadedLoad(Rig& rig, int nThreads, double dSeconds, ThreadRun& run) {
  int elements[kMerged];
  if (!MergedElements(rig, elements)) return false;
  SleepMs(150.0);
  rig.sim.WaitIdle(5000);
  std::atomic<long> nValues{0};
  std::atomic<int> nSlow{0}, nRefused{0};
  double dMaxMs = 0.0;
  std::mutex maxLock;
  // The threads read the start only after it is set: OnThreads sets it before they go.
  Clock::time_point tStarted;
  auto Reader = [&](int i) {
    const int nElement = elements[i];
    const Clock::time_point tStop = tStarted + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(dSeconds));
    // The time is checked before a read, so one begun just before tStop is still waited for. That
    // is why the rate below uses the measured end and not dSeconds.
    while (Clock::now() < tStop) {
      // Each thread follows the count of its own element, so another thread's value cannot end its
      // wait.
      long nBefore = rig.window.AnalogOf(nElement);
      Clock::time_point tCall = Clock::now(), tValue;
      if (rig.dh.VQMVH_ReadData(nElement) != DH_OK) {
        ++nRefused;
        return;
      }
      bool bValue = rig.window.WaitAnalogOf(nElement, nBefore + 1, 10000, &tValue);
      // A value that never came is entered as the full 10000 ms, which also puts it over
      // kSlowReadMs.
      double dMs = bValue ? MsBetween(tCall, tValue) : 10000.0;
      if (bValue) ++nValues;
      if (dMs > kSlowReadMs) ++nSlow;
      // dMaxMs is a plain double shared by the readers, hence the lock. After OnThreads has joined
      // them it is read without one.
      std::lock_guard<std::mutex> guard(maxLock);
      dMaxMs = std::max(dMaxMs, dMs);
    }
  };
  OnThreads(nThreads, Reader, &tStarted);
  Clock::time_point tEnd = Clock::now();
  if (nRefused > 0) return Fail("a read from one of the threads was refused");
  const std::size_t n = static_cast<std::size_t>(nThreads);
  double dCycleMs = OneRequestMs(n) + bench::WireMs(bench::kControlFrameBytes);
  double dPerSecond = nValues * 1000.0 / MsBetween(tStarted, tEnd);
  // With 4 threads and a cycle of 50 ms the limit is 4 * 1000 / 50 = 80 values per second; 60
  // measured give a ratio of 0.75.
  double dLimit = nThreads * 1000.0 / dCycleMs;
  run.dRatio = dPerSecond / dLimit;
  run.dSlow = nSlow;
  std::printf(
      "%d thread%s reading for %.1f s: %.1f values per second; the line's limit %.1f (%.1f "
      "ms a request carrying %d): %.2f; the longest wait %.0f ms, %d over %.0f ms\n",
      nThreads, nThreads == 1 ? "" : "s", dSeconds, dPerSecond, dLimit, dCycleMs, nThreads,
      run.dRatio, dMaxMs, nSlow.load(), kSlowReadMs);
  return true;
}

}  // namespace opsbench
