// ops_bench: figures of the whole device handler against the control-unit simulator, on a
// line paced at 9600 baud both ways, with a full setup of 250 elements.
//
// 1. Start-up, several times: the time from VQMVH_Init to StartupComplete against the
//    designed time of the path it took (its pauses and waits, and the line time they do
//    not cover; startup_path.h).
// 2. Single reads, each from an idle handler: VQMVH_ReadData to its AnalogData against the
//    line time before the value can be there (the request, the unit's ACK, its reply).
// 3. Reads back to back, each asked for when the last value came: reads per second
//    against the line's limit (request, ACK, reply and the host's ACK of it, per read).
// 4. 16 reads issued together: the first call to the last AnalogData against the line
//    time of one request that carries all 16.
// 5. The element listing: VQMVH_GetFirstDataElement/GetNextDataElement and
//    VQMVH_GetElementName for each element of the setup.
// 6. The ACK of a frame the unit sends unasked: from its last byte on the line to the
//    first byte of the host's ACK.
// 7. A continuous read: the time between its values against its period.
// 8. Heap allocations from the end of start-up to the end of the run: everything above
//    and below, and a thousand quick (unpaced) reads.
// 9. An idle handler: the CPU time and the wake-ups (context switches) of each thread per
//    second, from /proc, over a minute.
// 10. 16 application threads, each reading an element of its own at the same moment: the
//    values received, and the first call to the last value against the line time of the
//    frames that crossed and against one request that carries all 16.
// 11. 1, 2, 4 and 8 threads, each reading an element of its own over and over: values per
//    second against the line's limit, and the reads that waited over 2 s for their value.
// It ends with one table of these figures against their goals. A benchmark, not a test:
// it fails only when it cannot measure. This file holds the options, the application
// directory with the full setup, the order of the measurements and the table; the
// measurements are in ops_bench_*.cpp.
#include "ops_bench_rig.h"

#include "allocations.h"
#include "benchfigures.h"
#include "benchproc.h"
#include "ccusim.h"
#include "mvdevicehandler.h"
#include "platform/mvplatform.h"
#include "platform/mvtesthooks.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace mvdh;
using namespace opsbench;

namespace {

// A first request this late waited out a send retry (the comms thread was not there yet).
constexpr double kLateFirstRequestMs = 300.0;

struct Options {
  int nStartups = 5;
  int nReads = 100;
  int nBackToBack = 200;
  int nMerged = 20;
  int nThreaded = 20;
  double dLoadSeconds = 6.0;
  int nListings = 3;
  int nUnasked = 30;
  int nAllocReads = 1000;
  int nPeriodMs = 200;
  int nContinuous = 25;
  double dIdleSeconds = 60.0;
  std::string sData = MVDH_DATA_DIR;
  bool bSmoke = false;
};

// The keyword of a setup line as the reader compares it: upper case, without blanks.
std::string Keyword(const std::string& sLine) {
  std::string word;
  for (char c : sLine.substr(0, sLine.find(':')))
    if (c != ' ' && c != '\t' && c != '\r')
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

// The elements a setup text gives: every "KEYWORD : value" line of its port blocks but
// the port's own attributes.
int DataLines(const std::string& sSetup) {
  static const char* const kPortAttributes[] = {"TYPE",         "FUNCTION", "NAME",    "PORTNUMBER",
                                                "MODULENUMBER", "INDEX",    "CCUNAME", "EMCALTEMP"};
  int nLines = 0;
  bool bInPort = false;
  std::istringstream in(sSetup);
  for (std::string line; std::getline(in, line);) {
    std::string word = Keyword(line);
    if (word == "<START")
      bInPort = Keyword(line.substr(line.find(':') + 1)) == "PORT>";
    else if (word == "<END")
      bInPort = false;
    else if (bInPort && line.find(':') != std::string::npos && word.rfind("//", 0) != 0 &&
             std::find(std::begin(kPortAttributes), std::end(kPortAttributes), word) ==
                 std::end(kPortAttributes))
      ++nLines;
  }
  return nLines;
}

// The sample's setup grown to the full 250 elements: an LED port (it has no place on a
// module, and nothing of the unit's setup comes from it) takes the lines the sample lacks.
// Empty when the sample has more.
std::string FullSetup(const std::string& sSample) {
  int nElements = DataLines(sSample);
  if (nElements > kFullSetup) return {};
  std::string s = sSample;
  s += "//\r\n//    Spare LED port: the rest of the 250 elements\r\n//\r\n"
       "<Start:Port>\r\nType : LED\r\nFunction : Standard\r\nName : SPARELEDS\r\n"
       "PortNumber : 29\r\nModuleNumber : 0\r\nIndex : 1\r\nCCUName : SPARE\r\n";
  for (int i = nElements; i < kFullSetup; ++i) s += "COUNTDOWN : 3.000000\r\n";
  s += "<End:Port>\r\n";
  return s;
}

// An application directory of its own with the sample's files and the full setup.
bool MakeAppDir(const fs::path& dir, const std::string& sData) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const char* szName : {"Default.dhm", "DIZA-IOS.1", "SETUP1.Z"})
    if (!fs::copy_file(fs::path(sData) / szName, dir / szName, fs::copy_options::overwrite_existing,
                       ec))
      return false;
  std::ifstream sample(fs::path(sData) / "Default.dhs", std::ios::binary);
  std::string sText((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  std::string sFull = FullSetup(sText);
  if (sFull.empty()) return false;
  std::ofstream(dir / "Default.dhs", std::ios::binary) << sFull;
  return true;
}

void ParseOptions(CLI::App& app, Options& o) {
  app.add_option("--startups", o.nStartups, "start-ups timed, each about 10 s (--startups 10)")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  app.add_option("--reads", o.nReads, "single reads, each from an idle handler (--reads 200)")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  app.add_option("--back-to-back", o.nBackToBack, "reads timed back to back (--back-to-back 500)")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  app.add_option("--merged", o.nMerged, "rounds of 16 reads issued together (--merged 50)")
      ->capture_default_str()
      ->check(CLI::Range(1, 10000));
  app.add_option("--threaded", o.nThreaded,
                 "rounds of 16 threads reading 16 elements at once (--threaded 50)")
      ->capture_default_str()
      ->check(CLI::Range(1, 10000));
  app.add_option("--load-seconds", o.dLoadSeconds,
                 "seconds that 1, 2, 4 and 8 threads each read over and over (--load-seconds 30)")
      ->capture_default_str()
      ->check(CLI::Range(0.5, 3600.0));
  app.add_option("--listings", o.nListings, "listings of the 250 elements (--listings 5)")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  app.add_option("--unasked", o.nUnasked,
                 "frames the unit sends unasked, whose ACK is timed (--unasked 100)")
      ->capture_default_str()
      ->check(CLI::Range(1, 10000));
  app.add_option("--alloc-reads", o.nAllocReads,
                 "quick (unpaced) reads among the allocations counted (--alloc-reads 5000)")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  app.add_option("--period", o.nPeriodMs, "period of the continuous read in ms (--period 200)")
      ->capture_default_str()
      ->check(CLI::Range(1, 60000));
  app.add_option("--continuous-readings", o.nContinuous,
                 "readings of the continuous read timed (--continuous-readings 25)")
      ->capture_default_str()
      ->check(CLI::Range(2, 100000));
  app.add_option("--idle-seconds", o.dIdleSeconds,
                 "seconds the idle handler is measured (--idle-seconds 300)")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 3600.0));
  app.add_option("--data", o.sData,
                 "folder with Default.dhs, Default.dhm, DIZA-IOS.1, SETUP1.Z (--data data)")
      ->capture_default_str()
      ->check(CLI::ExistingDirectory);
  app.add_flag("--smoke", o.bSmoke,
               "a run of seconds that shows the benchmark works: pauses shortened by the test "
               "hook, one or a few of each measurement, 1 s idle; its figures mean nothing "
               "(--smoke)");
}

void ApplySmoke(Options& o) {
  MVSetPauseDivisorForTests(20);
  o.nStartups = 1;
  o.nReads = o.nBackToBack = o.nUnasked = 3;
  o.nMerged = o.nListings = o.nThreaded = 1;
  o.dLoadSeconds = 0.5;
  o.nAllocReads = 20;
  o.nContinuous = 3;
  o.dIdleSeconds = 1.0;
}

struct Results {
  double dStartup = NAN, dSingle = NAN, dMerged = NAN, dListMs = NAN, dBackToBack = NAN;
  double dAckMaxMs = NAN, dAllocations = NAN;
  int nListed = kFullSetup;
  IdleFigures idle{NAN, NAN};
  ThreadedFigures threaded;
  ThreadRun load[kThreadRuns];
};

void PrintGoals(const Results& r) {
  std::string sList =
      "list " + std::to_string(r.nListed) + " elements (GetFirst/GetNext + GetElementName)";
  std::vector<GoalRow> load;
  for (int i = 0; i < kThreadRuns; ++i) {
    std::string sThreads = std::to_string(kThreadCounts[i]) + " thread" + (i ? "s" : "");
    load.push_back({sThreads + " reading on: values per second / line limit", r.load[i].dRatio,
                    "%.2f", false, 0.5});
    load.push_back({sThreads + " reading on: reads waiting over 2 s", r.load[i].dSlow, "%.0f",
                    true, 0});
  }
  std::vector<GoalRow> rows = {
      {"single read, call to AnalogData / wire time", r.dSingle, "%.2f", true, 1.05},
      {"16 reads issued together, last AnalogData / wire time", r.dMerged, "%.2f", true, 1.3},
      {sList, r.dListMs, "%.0f ms", true, 100},
      {"reads back to back, per second / wire limit", r.dBackToBack, "%.2f", false, 0.95},
      {"idle handler, CPU of one core", r.idle.dCpuPercent, "%.3f %%", true, 0.05},
      {"idle wake-ups per second, all threads", r.idle.dWakeUpsPerSecond, "%.1f", true, 5},
      {"start-up / designed time of its path (the worst)", r.dStartup, "%.3f", true, 1.01},
      {"ACK of an unasked frame after its last byte (the latest)", r.dAckMaxMs, "%.1f ms", true, 5},
      {"heap allocations after start-up", r.dAllocations, "%.0f", true, 0},
      {"16 threads, 16 elements at once: values received", r.threaded.dReceived, "%.0f", false,
       16},
      {"16 threads, 16 elements: last value / line time crossed", r.threaded.dCrossed, "%.2f",
       true, 1.1},
      {"16 threads, 16 elements: last value / one merged request", r.threaded.dMerged, "%.2f",
       true, 1.5},
  };
  rows.insert(rows.end(), load.begin(), load.end());
  PrintGoalTable(rows);
}

// The switch query and the version request that follow a start-up, their replies
// acknowledged: a unit still waiting for an ACK would send its frame again into the next
// start-up, and the driver would take it for the answer to its version request.
void Settle(Rig& rig) {
  SleepMs(500.0);
  rig.sim.WaitIdle(5000);
}

// The start-ups, then the rest with the handler running.
bool Measure(Rig& rig, const Options& o, const std::vector<pid_t>& before, Results& r) {
  std::vector<double> startups;
  int nLate = 0;
  for (int i = 0; i < o.nStartups; ++i) {
    if (i > 0 && rig.dh.VQMVH_Shutdown() != DH_OK) return Fail("no shutdown between start-ups");
    StartupRun run{};
    if (!StartUp(rig, run)) return false;
    Settle(rig);
    startups.push_back(run.dMeasuredMs / run.designed.dTotalMs);
    if (run.dFirstRequestMs >= kLateFirstRequestMs) ++nLate;
  }
  // Every start-up is held against the goal: the table takes the worst.
  Figures s = Summarise(startups);
  r.dStartup = s.dMax;
  std::printf(
      "start-up / designed time of %d: median %.3f (min %.3f, max %.3f); in %d the first "
      "request went out %.0f ms or more late\n",
      o.nStartups, s.dMedian, s.dMin, s.dMax, nLate, kLateFirstRequestMs);

  int nElement = -1, nType = 0;
  rig.dh.VQMVH_GetElementNumber("PLOTWEIGHT", "CURWEIGHT", &nElement, &nType);
  if (nElement < 0) return Fail("no element PLOTWEIGHT/CURWEIGHT");
  rig.sim.SetChannel('A', 12.5f);

  if (bench::CountingAllocations()) bench::StartCounting();
  bool bOk = SingleReads(rig, nElement, o.nReads, &r.dSingle) &&
             BackToBackReads(rig, nElement, o.nBackToBack, &r.dBackToBack) &&
             MergedReads(rig, o.nMerged, &r.dMerged) &&
             Listing(rig, o.nListings, &r.dListMs, &r.nListed) &&
             UnaskedFrames(rig, o.nUnasked, &r.dAckMaxMs) &&
             ContinuousRead(rig, nElement, o.nPeriodMs, o.nContinuous) &&
             QuickReads(rig, nElement, o.nAllocReads) && Idle(before, o.dIdleSeconds, r.idle);
  bench::StopCounting();
  // The application's threads of their own are started outside the allocations counted.
  bOk = bOk && ThreadedReads(rig, o.nThreaded, r.threaded);
  for (int i = 0; bOk && i < kThreadRuns; ++i)
    bOk = ThreadedLoad(rig, kThreadCounts[i], o.dLoadSeconds, r.load[i]);
  if (!bOk) return false;
  if (bench::CountingAllocations()) {
    r.dAllocations = static_cast<double>(bench::Allocations());
    std::printf(
        "heap allocations after start-up, on the application's and the device handler's "
        "threads: %ld\n",
        bench::Allocations());
    if (bench::Allocations() > 0) bench::PrintAllocationSites();
  } else {
    std::printf("heap allocations: not counted in a sanitizer build\n");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Figures of the device handler against the control-unit simulator on a line "
      "paced at 9600 baud both ways, with a setup of 250 elements; a table of them "
      "against their goals at the end.\n\nExample:\n  ops_bench --startups 5 --reads 200"};
  Options o;
  ParseOptions(app, o);
  CLI11_PARSE(app, argc, argv);
  if (o.bSmoke) ApplySmoke(o);

  ccusim::Config config;
  config.sIosVersion = "IOS - DIZA 2.14";  // the sample's program: no program download
  config.bPaced = true;
  ccusim::CCcuSim sim(config);
  if (sim.Start() != 0) return Fail("the simulator did not start"), 1;
  std::vector<pid_t> before = bench::Threads();
  for (pid_t t : before)
    if (t != bench::ThisThread()) bench::ExcludeThread(t);  // the simulator's

  Rig rig(sim);
  rig.dir = fs::temp_directory_path() / ("ops_bench." + std::to_string(getpid()));
  if (!MakeAppDir(rig.dir, o.sData)) return Fail("cannot make the application directory"), 1;
  CVQMsgRouter::MRConnect(0, 1, &rig.nConn, 0);
  rig.hWnd = MVCreateWindow(&Window::Proc, &rig.window);
  std::printf(
      "a full setup of %d elements; each start-up takes its designed pauses, about 10 s%s\n",
      kFullSetup, o.bSmoke ? " (shortened: a smoke run, the figures mean nothing)" : "");
  std::fflush(stdout);

  Results r;
  bool bOk = Measure(rig, o, before, r);
  rig.dh.VQMVH_Shutdown();
  MVDestroyWindow(rig.hWnd);
  CVQMsgRouter::MRDisconnect(rig.nConn);
  sim.Stop();
  std::error_code ec;
  fs::remove_all(rig.dir, ec);
  PrintGoals(r);
  return bOk ? 0 : 1;
}
