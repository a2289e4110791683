// link_bench: figures of the serial link over a pseudo-terminal.
//
// 1. One conversation (version request, ACK, reply, ACK) against the control-unit
//    simulator with its 9600-baud pacing: the time it takes, its wire time
//    (bytes x 10 / 9600 s) and their ratio, median of many runs; once over the link alone
//    and once through the comms thread and the router, as the device handler sees it.
// 2. The CPU time the comms thread uses while it only listens to a silent unit, measured
//    over a shorter interval and scaled to a minute.
#include "VQMsgRouter.h"
#include "benchfigures.h"
#include "ccusim.h"
#include "link/PLMXCommsInternal.h"
#include "link/plmxcomms.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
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
// other end is held open and left alone. Nothing else runs in the process meanwhile.
bool MeasureListening(int nConn, double dSeconds, double* pdCpuMs) {
  int nMaster = posix_openpt(O_RDWR | O_NOCTTY);
  if (nMaster < 0 || grantpt(nMaster) != 0 || unlockpt(nMaster) != 0) {
    std::perror("pseudo-terminal");
    return false;
  }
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
  double dCpu0 = ProcessCpuMs();
  MVSleep(static_cast<std::uint32_t>(dSeconds * 1000.0));
  *pdCpuMs = ProcessCpuMs() - dCpu0;
  port.Close();
  close(nMaster);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Figures of the serial link over a pseudo-terminal: the time of one "
               "request-ACK-reply-ACK conversation against the simulator at 9600 baud, and "
               "the comms thread's CPU time while it only listens.\n\n"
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

  // Request, ACK, reply, ACK: 10 + 11 + (9 + reply text) + 11 bytes of 10 bits each.
  std::size_t nBytes = (FRAME_OVERHEAD + 1) + 11 + (FRAME_OVERHEAD + sim.FosVersion().size()) + 11;
  double dWireMs = static_cast<double>(nBytes) * 10.0 * 1000.0 / 9600.0;
  std::printf("conversation: version request 'F', ACK, reply \"%s\", ACK\n",
              sim.FosVersion().c_str());
  std::printf("  %zu bytes, wire time %.2f ms at 9600 baud (the simulator paces its own %zu "
              "bytes, %.2f ms)\n",
              nBytes, dWireMs, 11 + FRAME_OVERHEAD + sim.FosVersion().size(),
              static_cast<double>(11 + FRAME_OVERHEAD + sim.FosVersion().size()) * 10000.0 / 9600.0);

  std::vector<double> link, thread;
  if (!MeasureLink(sim, nRuns, link)) return 1;
  PrintFigures("link alone", Summarise(link), dWireMs);
  if (!MeasureThread(sim, nConn, nRuns, thread)) return 1;
  PrintFigures("through thread", Summarise(thread), dWireMs);
  sim.Stop();

  double dCpuMs = 0;
  if (!MeasureListening(nConn, dListenSeconds, &dCpuMs)) return 1;
  std::printf("listening: comms thread CPU %.2f ms in %.1f s = %.1f ms per minute (%.3f %%)\n",
              dCpuMs, dListenSeconds, dCpuMs * 60.0 / dListenSeconds,
              dCpuMs / (dListenSeconds * 10.0));
  CVQMsgRouter::MRDisconnect(nConn);
  return 0;
}
