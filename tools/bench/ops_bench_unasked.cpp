// 6. The ACK of a frame the unit sends unasked: from its last byte on the line to the first
// byte of the host's ACK.
#include "ops_bench_rig.h"

#include "benchfigures.h"
#include "benchwire.h"

namespace opsbench {

// Makes the unit send nFrames frames unasked, waiting for an ACK after each, then pairs frames and
// ACKs from the simulator's logs. The times come from the logs, so the polling here does not
// affect them. The caller gets the longest delay, not the median.
bool UnaskedFrames(Rig& rig, int nFrames, double* pdMaxMs) {
  std::size_t nSentBefore;
  {
    NotCounted self;
    nSentBefore = rig.sim.SentFrames().size();
  }
  for (int i = 0; i < nFrames; ++i) {
    SleepMs(Gap(i, 60.0));
    NotCounted self;
    // Read before the frame is sent, or a quick ACK could already be in the count.
    unsigned nAcks = rig.sim.GetCounters().nAcksReceived;
    rig.sim.SendFlushTriggered();  // packet type 143: a notification, nothing else
    if (!rig.sim.WaitUntil([&] { return rig.sim.GetCounters().nAcksReceived > nAcks; }, 3000))
      return Fail("an unasked frame was not acknowledged");
  }
  NotCounted self;
  std::vector<ccusim::SentFrame> sent = rig.sim.SentFrames();
  std::vector<ccusim::LoggedFrame> received = rig.sim.ReceivedFrames();
  std::vector<double> ms;
  for (std::size_t i = nSentBefore; i < sent.size(); ++i) {
    const ccusim::SentFrame& s = sent[i];
    // The unit's own control frames and frames with no time on the wire have no delay to measure.
    if (s.frame.byType == ccusim::kControlType || s.tOnWire == Clock::time_point{}) continue;
    // The received log is searched from its beginning, so a matching id is not enough: the ACK
    // must also start no earlier than the frame's time on the wire. The first such ACK is taken.
    for (const ccusim::LoggedFrame& r : received)
      if (r.frame.byType == ccusim::kControlType && r.frame.byId == s.frame.byId &&
          !r.frame.payload.empty() && r.frame.payload[0] == ccusim::kAck &&
          r.tFirstByte >= s.tOnWire) {
        ms.push_back(MsBetween(s.tOnWire, r.tFirstByte));
        break;
      }
  }
  if (ms.empty()) return Fail("no ACK of an unasked frame was seen");
  Figures f = Summarise(ms);
  *pdMaxMs = f.dMax;
  std::printf(
      "ACK of an unasked frame (%zu), from its last byte to the ACK's first: median %.1f ms "
      "(min %.1f, max %.1f)\n",
      ms.size(), f.dMedian, f.dMin, f.dMax);
  return true;
}

}  // namespace opsbench
