// link_bench: figures of the serial link over a pseudo-terminal.
//
// 1. One conversation (version request, ACK, reply, ACK) against the control-unit
//    simulator on a line paced at 9600 baud both ways: the time until the reply is
//    delivered, against the line time before it can be (the request, the unit's ACK and
//    its reply; the host's ACK of the reply goes out after it is delivered), median of
//    many runs; once over the link alone and once through the comms thread and the
//    router, as the device handler sees it.
// 2. The CPU time and the wake-ups of the comms thread while it only listens to a silent
//    unit, from /proc.
#include "VQMsgRouter.h"
#include "benchfigures.h"
#include "benchproc.h"
#include "benchwire.h"
#include "ccusim.h"
#include "link/PLMXCommsInternal.h"
#include "link/plmxcomms.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace mvdh;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

OutgoingPacket VersionRequest(std::uint8_t byId) {
  OutgoingPacket out{};
  out.byReplyFlag = 1;
  out.byFrame[0] = FRAME_START;
  out.byFrame[FRAME_LENGTH] = 1;
  out.byFrame[FRAME_PACKET_ID] = byId;
  out.byFrame[FRAME_TYPE] = 11;
  out.byFrame[5] = 0x01;
  out.byFrame[FRAME_PAYLOAD] = 'F';
  return out;
}

void PrintFigures(const char* szWhat, const Figures& f, double dWireMs) {
  std::printf("  %-16s median %7.2f ms   min %7.2f   max %7.2f   ratio to wire time %.2f\n", szWhat,
              f.dMedian, f.dMin, f.dMax, f.dMedian / dWireMs);
}

// The conversation over the link alone: the port opened directly, no thread, no router.
bool MeasureLink(ccusim::CCcuSim& sim, int nRuns, std::vector<double>& ms) {
  std::u16string path = MVUtf8ToWide(sim.DevicePath().c_str());
  MVFILE hPort = MVSerialOpen(path.c_str());
  if (hPort == MV_INVALID_FILE) {
    std::fprintf(stderr, "cannot open %s: %s\n", sim.DevicePath().c_str(),
                 std::strerror(MVGetLastError()));
    return false;
  }
  MVSerialConfigure(hPort, 9600, 0, 8, 0);
  CPortLine line(hPort);
  PLMXLink link(line);
  for (int i = 0; i < nRuns; ++i) {
    OutgoingPacket out = VersionRequest(static_cast<std::uint8_t>(i));
    PacketRecord record{};
    auto t0 = Clock::now();
    ConversationEnd end = link.Converse(&out, true, true, record);
    double dMs = MsSince(t0);
    if (end != ConversationEnd::Deliver) {
      std::fprintf(stderr, "run %d: the conversation ended without a reply (link error %d)\n", i,
                   link.LinkErrorCode());
      MVSerialClose(hPort);
      return false;
    }
    ms.push_back(dMs);
    sim.WaitIdle(1000);  // the unit has taken the last ACK
  }
  MVSerialClose(hPort);
  return true;
}

// The same conversation as the device handler has it: sent through the router to the
// comms thread, the reply back as a packet record.
bool MeasureThread(ccusim::CCcuSim& sim, int nConn, int nRuns, std::vector<double>& ms) {
  PLMXPort port;
  port.SetPortName(MVUtf8ToWide(sim.DevicePath().c_str()).c_str());
  port.SetRouterConnection(nConn);
  port.SetTimeouts(0, 150, 0, 0, 0);
  if (int nError = port.Open()) {
    std::fprintf(stderr, "cannot open the port: %s\n", std::strerror(nError));
    return false;
  }
  for (int i = 0; i < nRuns; ++i) {
    auto t0 = Clock::now();
    if (port.Send(VersionRequest(static_cast<std::uint8_t>(i))) != 0) return false;
    int nReply = 0, nSeq = 0;
    void* pBlock = nullptr;
    if (CVQMsgRouter::MRReadMessage(nConn, &nReply, &nSeq, &pBlock, 5000) != VQ_OK) {
      std::fprintf(stderr, "run %d: no packet record within 5 s\n", i);
      return false;
    }
    double dMs = MsSince(t0);
    DHCommand& block = *static_cast<DHCommand*>(pBlock);
    PacketRecord record;
    std::memcpy(&record, block.Params.byRaw, sizeof record);
    MarkBlockRead(block);
    CVQMsgRouter::MRSendReply(nReply, nSeq);
    if (record.nLinkError != 0) {
      std::fprintf(stderr, "run %d: link error %d\n", i, record.nLinkError);
      return false;
    }
    ms.push_back(dMs);
    sim.WaitIdle(1000);
  }
  port.Close();
  return true;
}

// The comms thread listening to a unit that never says anything: a pseudo-terminal whose
// other end is held open and left alone. The comms thread is the one that opening the
// port started.
bool MeasureListening(int nConn, double dSeconds, bench::ThreadUsage* pUsage) {
  int nMaster = posix_openpt(O_RDWR | O_NOCTTY);
  if (nMaster < 0 || grantpt(nMaster) != 0 || unlockpt(nMaster) != 0) {
    std::perror("pseudo-terminal");
    return false;
  }
  std::vector<pid_t> before = bench::Threads();
  PLMXPort port;
  port.SetPortName(MVUtf8ToWide(ptsname(nMaster)).c_str());
  port.SetRouterConnection(nConn);
  port.SetTimeouts(0, 150, 0, 0, 0);
  if (int nError = port.Open()) {
    std::fprintf(stderr, "cannot open the port: %s\n", std::strerror(nError));
    close(nMaster);
    return false;
  }
  MVSleep(500);  // past the thread's start
  pid_t comms = 0;
  for (pid_t t : bench::Threads())
    if (std::find(before.begin(), before.end(), t) == before.end()) comms = t;
  bench::ThreadUsage start, end;
  bool bOk = comms != 0 && bench::ReadThreadUsage(comms, start);
  MVSleep(static_cast<std::uint32_t>(dSeconds * 1000.0));
  bOk = bOk && bench::ReadThreadUsage(comms, end);
  pUsage->dCpuMs = end.dCpuMs - start.dCpuMs;
  pUsage->nWakeUps = end.nWakeUps - start.nWakeUps;
  port.Close();
  close(nMaster);
  if (!bOk) std::fprintf(stderr, "the comms thread cannot be found in /proc\n");
  return bOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Figures of the serial link over a pseudo-terminal: the time of one "
      "request-ACK-reply-ACK conversation against the simulator on a line paced at "
      "9600 baud both ways, and the comms thread's CPU time and wake-ups while it "
      "only listens.\n\n"
      "Example:\n  link_bench --runs 100 --listen-seconds 20"};
  int nRuns = 50;
  double dListenSeconds = 10.0;
  app.add_option("--runs", nRuns, "conversations measured each way (median of them)")
      ->check(CLI::Range(1, 10000));
  app.add_option("--listen-seconds", dListenSeconds, "how long the listening thread is measured")
      ->check(CLI::Range(0.5, 600.0));
  CLI11_PARSE(app, argc, argv);

  ccusim::Config config;
  config.bPaced = true;
  ccusim::CCcuSim sim(config);
  if (int nError = sim.Start()) {
    std::fprintf(stderr, "cannot start the simulator: %s\n", std::strerror(nError));
    return 1;
  }
  int nConn = -1;
  if (CVQMsgRouter::MRConnect(static_cast<int>(MVGetCurrentThreadId()), DH_ROUTER_SLOT, &nConn,
                              0) != VQ_OK) {
    std::fprintf(stderr, "cannot connect to the router\n");
    return 1;
  }

  // The request (1 payload byte), the unit's ACK and its reply (the version text).
  std::size_t nRequest = bench::FrameBytes(1), nReply = bench::FrameBytes(sim.FosVersion().size());
  double dWireMs = bench::WireMs(nRequest + bench::kControlFrameBytes + nReply);
  std::printf(
      "conversation: version request 'F', ACK, reply \"%s\", ACK, on a line paced "
      "both ways\n",
      sim.FosVersion().c_str());
  std::printf(
      "  until the reply is delivered: request %zu, ACK %zu, reply %zu bytes, %.2f ms "
      "at 9600 baud\n",
      nRequest, bench::kControlFrameBytes, nReply, dWireMs);

  std::vector<double> link, thread;
  if (!MeasureLink(sim, nRuns, link)) return 1;
  PrintFigures("link alone", Summarise(link), dWireMs);
  if (!MeasureThread(sim, nConn, nRuns, thread)) return 1;
  PrintFigures("through thread", Summarise(thread), dWireMs);
  sim.Stop();

  bench::ThreadUsage usage;
  if (!MeasureListening(nConn, dListenSeconds, &usage)) return 1;
  std::printf(
      "listening: comms thread CPU %.2f ms in %.1f s (%.3f %% of one core), %.1f "
      "wake-ups per second\n",
      usage.dCpuMs, dListenSeconds, usage.dCpuMs / (dListenSeconds * 10.0),
      static_cast<double>(usage.nWakeUps) / dListenSeconds);
  CVQMsgRouter::MRDisconnect(nConn);
  return 0;
}
