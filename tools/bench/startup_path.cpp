// The start-up's designed time (see startup_path.h). The driver brings the unit up with a
// fixed sequence: the two version requests, when the unit's program differs the program
// download (announcement, file, program-load end), the setup download (file, setup header,
// curve name), "RL0"; then the device handler sends the stored NOVRAM values and the
// start-up ends. Each frame is sent as soon as the step before it allows and the comms
// thread is done with the frame before; the steps wait as designed:
//   version request       the unit's ACK and its reply
//   file header, block    the unit's ACK (the comms thread answers the driver at it)
//   last file block       1000 ms for a reply that never comes, then until the port has
//                         sent everything, then 1000 ms
//   announcement (13)     400 ms
//   the rest              nothing, then the pause after it (below)
// and the pauses between: 6000 ms before the setup download, 10000 ms before the
// program-load end, 250 ms after a file header, 200 ms before and after the setup header,
// 200 ms more without a curve name, 200 ms after "RL0" and after the NOVRAM values.
#include "startup_path.h"

#include "benchwire.h"
#include "ccuunit.h"
#include "platform/mvplatform.h"

#include <algorithm>
#include <cstdint>

using namespace mvdh;

namespace bench {

namespace {

constexpr std::uint32_t kAfterAnnouncementMs = 400;
constexpr std::uint32_t kBeforeProgramEndMs = 10000;
constexpr std::uint32_t kBeforeSetupMs = 6000;
constexpr std::uint32_t kAfterHeaderMs = 250;
constexpr std::uint32_t kLastBlockReplyWaitMs = 1000;  // a wait for the router, not a pause
constexpr std::uint32_t kAfterDrainMs = 1000;
constexpr std::uint32_t kSetupStepMs = 200;
constexpr std::uint32_t kAfterCommandMs = 200;

bool IsSetupFile(const ccusim::Frame& header) {
  return header.payload.size() >= 2 && header.payload[0] == 'R' && header.payload[1] == ':';
}

// The payload size of the unit's reply to a version request.
std::size_t ReplyPayload(const ccusim::LoggedFrame& request,
                         const std::vector<ccusim::SentFrame>& sent) {
  for (const ccusim::SentFrame& s : sent)
    if (s.frame.byType == ccusim::UPT_VERSION && s.frame.byId == request.frame.byId &&
        s.dwTimeMs >= request.dwTimeMs)
      return s.frame.payload.size();
  return 0;
}

}  // namespace

DesignedStartup DesignStartup(const std::vector<ccusim::LoggedFrame>& received,
                              const std::vector<ccusim::SentFrame>& sent) {
  std::vector<const ccusim::LoggedFrame*> frames;
  for (const ccusim::LoggedFrame& f : received)
    if (f.bGoodCheck && f.frame.byType != ccusim::kControlType) frames.push_back(&f);

  DesignedStartup d;
  CLine line;
  double t = 0.0;           // where the driver is
  double tCommsFree = 0.0;  // when the comms thread has done with the frame before
  auto pause = [&](double dMs) {
    t += dMs;
    d.dPausesMs += dMs;
  };
  auto designedPause = [&](std::uint32_t dwMs) { pause(MVPauseLength(dwMs)); };
  for (std::size_t i = 0; i < frames.size() && !d.bComplete; ++i) {
    const ccusim::LoggedFrame& f = *frames[i];
    const std::uint8_t byType = f.frame.byType;
    if (byType == ccusim::PT_FILE_HEADER && IsSetupFile(f.frame)) designedPause(kBeforeSetupMs);
    if (byType == ccusim::PT_PROGRAM_LOAD_END) designedPause(kBeforeProgramEndMs);
    if (byType == ccusim::PT_SETUP_HEADER) designedPause(kSetupStepMs);

    const double tArrived =
        line.ToUnit(std::max(t, tCommsFree), FrameBytes(f.frame.payload.size()));
    switch (byType) {
      case ccusim::PT_VERSION_REQUEST: {
        double tAck = line.ToHost(tArrived, kControlFrameBytes);
        t = tCommsFree = line.ToHost(tAck, FrameBytes(ReplyPayload(f, sent)));
        line.ToUnit(t, kControlFrameBytes);  // the host's ACK of the reply
        break;
      }
      case ccusim::PT_PROGRAM_LOAD:
        d.bProgramDownload = true;
        tCommsFree = tArrived;  // not acknowledged
        designedPause(kAfterAnnouncementMs);
        break;
      case ccusim::PT_FILE_HEADER:
      case ccusim::PT_FILE_BLOCK:
        t = tCommsFree = line.ToHost(tArrived, kControlFrameBytes);
        if (byType == ccusim::PT_FILE_HEADER) designedPause(kAfterHeaderMs);
        break;
      case ccusim::PT_FILE_LAST_BLOCK:
        tCommsFree = line.ToHost(tArrived, kControlFrameBytes);
        pause(kLastBlockReplyWaitMs);
        t = std::max(t, line.HostDrained());
        designedPause(kAfterDrainMs);
        break;
      default:
        tCommsFree = line.ToHost(tArrived, kControlFrameBytes);
        if (byType == ccusim::PT_SETUP_HEADER) {
          designedPause(kSetupStepMs);
          if (i + 1 == frames.size() || frames[i + 1]->frame.byType != ccusim::PT_SETUP_TEXT)
            designedPause(kSetupStepMs);
        }
        if (byType == ccusim::PT_RL_COMMAND || byType == ccusim::PT_NOVRAM)
          designedPause(kAfterCommandMs);
        d.bComplete = byType == ccusim::PT_NOVRAM;
        break;
    }
  }
  d.dTotalMs = t;
  return d;
}

}  // namespace bench
