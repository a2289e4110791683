// 1. Start-up: the time from VQMVH_Init to StartupComplete against the designed time of
// the path it took.
#include "ops_bench_rig.h"

#include "ccuunit.h"
#include "platform/mvplatform.h"

namespace opsbench {

// Times one start-up and compares it with the duration DesignStartup works out from the frames
// that crossed. The simulator's logs and the window's counters run on from earlier use, so their
// levels are noted before VQMVH_Init and what came before is cut off afterwards.
bool StartUp(Rig& rig, StartupRun& run) {
  std::size_t nReceived = rig.sim.ReceivedFrames().size(), nSent = rig.sim.SentFrames().size();
  std::size_t nNovrams = rig.sim.ReceivedOfType(ccusim::PT_NOVRAM).size();
  long nStartups = rig.window.Startups(), nNotStarted = rig.window.NotStarted();
  Clock::time_point t0 = Clock::now(), tEnd;
  if (rig.dh.VQMVH_Init(rig.nConn, MVUtf8ToWide(rig.dir.string().c_str()).c_str(), rig.hWnd,
                        MVUtf8ToWide(rig.sim.DevicePath().c_str()).c_str()) != DH_OK ||
      !rig.window.WaitStartup(nStartups + 1, &tEnd))
    return Fail("no start-up");
  // StartupComplete alone is not enough: a CCUNOTSTARTED notification since the start fails the
  // run.
  if (rig.window.NotStarted() != nNotStarted) return Fail("the control unit did not come up");
  // Taken before the wait for the last frames, which must not lengthen the figure.
  run.dMeasuredMs = MsBetween(t0, tEnd);
  // With shortened pauses the last frames of the start-up may still be on the line.
  rig.sim.WaitForFrames(ccusim::PT_NOVRAM, nNovrams + 1, 5000);
  std::vector<ccusim::LoggedFrame> received = rig.sim.ReceivedFrames();
  std::vector<ccusim::SentFrame> sent = rig.sim.SentFrames();
  // With 40 frames logged before the start, the first 40 go, and DesignStartup sees this start-up
  // alone.
  received.erase(received.begin(), received.begin() + static_cast<long>(nReceived));
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(nSent));
  // Must come before front(), which needs a non-empty vector.
  if (received.empty()) return Fail("the unit heard nothing during the start-up");
  run.dFirstRequestMs = MsBetween(t0, received.front().tFirstByte);
  run.designed = bench::DesignStartup(received, sent);
  // bComplete is set at the NOVRAM frame, so a wait above that ran out shows here.
  if (!run.designed.bComplete) return Fail("the start-up did not send the NOVRAM values");
  std::printf(
      "  start-up %.0f ms, designed %.0f ms (pauses and waits %.0f, line time they do "
      "not cover %.0f%s): %.3f (against the pauses alone %.3f); first request after "
      "%.0f ms\n",
      run.dMeasuredMs, run.designed.dTotalMs, run.designed.dPausesMs,
      run.designed.dTotalMs - run.designed.dPausesMs,
      run.designed.bProgramDownload ? ", with the program download" : "",
      run.dMeasuredMs / run.designed.dTotalMs, run.dMeasuredMs / run.designed.dPausesMs,
      run.dFirstRequestMs);
  return true;
}

}  // namespace opsbench
