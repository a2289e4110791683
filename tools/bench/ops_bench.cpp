// ops_bench: figures of the whole device handler against the control-unit simulator.
//
// 1. Read latency: the time from VQMVH_ReadData to the AnalogData notification, with the
//    simulator pacing its bytes at 9600 baud, against the wire time of the read's
//    conversation (request, ACK, reply, ACK: bytes x 10 / 9600 s); median of many reads.
// 2. Heap allocations while the application makes a thousand reads after start-up,
//    counted on every thread of the device handler and the application (the simulator's
//    own thread is left out). The design allocates nothing after start-up.
// 3. The CPU time the threads of an idle running device handler use, measured over a
//    shorter interval and scaled to a minute.
// 4. A continuous read: the time between its AnalogData notifications against its period.
#include "benchfigures.h"
#include "ccusim.h"
#include "mvdevicehandler.h"
#include "platform/mvplatform.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------------------
// Allocation counting: malloc and its kin are replaced for the whole program (operator
// new goes through malloc). Only threads that are not excluded are counted, and the call
// stack of each counted allocation is kept, to tell where it was made.
// ---------------------------------------------------------------------------------------

namespace {

constexpr int kMaxExcluded = 16;
constexpr int kStackDepth = 16;
constexpr int kKeptStacks = 8192;
std::atomic<bool> g_bCounting{false};
std::atomic<long> g_nAllocations{0};
std::atomic<int> g_nExcluded{0};
std::atomic<pid_t> g_Excluded[kMaxExcluded];
void* g_Stacks[kKeptStacks][kStackDepth];
int g_nStackDepth[kKeptStacks];

pid_t ThisTid() {
  static thread_local pid_t t_tid = 0;
  if (t_tid == 0) t_tid = static_cast<pid_t>(syscall(SYS_gettid));
  return t_tid;
}

inline void NoteAllocation() {
  static thread_local bool t_bInside = false;
  if (!g_bCounting.load(std::memory_order_relaxed) || t_bInside) return;
  pid_t tid = ThisTid();
  int n = g_nExcluded.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i)
    if (g_Excluded[i].load(std::memory_order_relaxed) == tid) return;
  long nIndex = g_nAllocations.fetch_add(1, std::memory_order_relaxed);
  if (nIndex < kKeptStacks) {
    t_bInside = true;
    g_nStackDepth[nIndex] = backtrace(g_Stacks[nIndex], kStackDepth);
    t_bInside = false;
  }
}

// Where the kept allocations were made: the platform's stand-ins for the message router
// and for window messages, the diagnostic log, or the rest.
[[maybe_unused]] void ReportAllocationSites(long nCount) {
  long nRouter = 0, nWindow = 0, nLog = 0, nOther = 0;
  std::string sOther;
  for (long i = 0; i < nCount && i < kKeptStacks; ++i) {
    std::string sFirst;
    int nKind = 0;
    for (int f = 0; f < g_nStackDepth[i] && nKind == 0; ++f) {
      Dl_info info{};
      if (!dladdr(g_Stacks[i][f], &info) || !info.dli_sname) continue;
      std::string sName = info.dli_sname;
      if (sName.find("CVQMsgRouter") != std::string::npos) nKind = 1;
      else if (sName.find("MVSendMessage") != std::string::npos) nKind = 2;
      else if (sName.find("CVLog") != std::string::npos) nKind = 3;
      else if (sFirst.empty() && sName.find("alloc") == std::string::npos &&
               sName.find("_Znwm") == std::string::npos && sName.find("NoteAllocation") == std::string::npos &&
               sName != "malloc")
        sFirst = sName;
    }
    if (nKind == 1) ++nRouter;
    else if (nKind == 2) ++nWindow;
    else if (nKind == 3) ++nLog;
    else {
      ++nOther;
      if (sOther.size() < 400) sOther += " " + sFirst;
    }
  }
  std::printf("  of those kept: %ld in the message router, %ld in the window stand-in, "
              "%ld in the diagnostic log, %ld elsewhere%s\n",
              nRouter, nWindow, nLog, nOther, sOther.c_str());
}

}  // namespace

#ifdef MVDH_BENCH_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t n) {
  NoteAllocation();
  return __libc_malloc(n);
}
void free(void* p) { __libc_free(p); }
void* calloc(std::size_t a, std::size_t b) {
  NoteAllocation();
  return __libc_calloc(a, b);
}
void* realloc(void* p, std::size_t n) {
  NoteAllocation();
  return __libc_realloc(p, n);
}
void* memalign(std::size_t a, std::size_t n) {
  NoteAllocation();
  return __libc_memalign(a, n);
}
void* aligned_alloc(std::size_t a, std::size_t n) {
  NoteAllocation();
  return __libc_memalign(a, n);
}
int posix_memalign(void** pp, std::size_t a, std::size_t n) {
  NoteAllocation();
  *pp = __libc_memalign(a, n);
  return *pp ? 0 : 12;  // ENOMEM
}
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The threads of this process.
std::vector<pid_t> Tasks() {
  std::vector<pid_t> tids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    closedir(d);
  }
  return tids;
}

// User and system CPU time of one thread, in ms (0 when it has ended).
double TaskCpuMs(pid_t tid) {
  std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 0.0;
  char buf[1024] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');  // the thread's name may hold blanks
  if (!p) return 0.0;
  unsigned long utime = 0, stime = 0;
  // Fields after the name: state (3), then 4 to 13, then utime (14) and stime (15).
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return 0.0;
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The application's window: it takes every notification and counts the AnalogData.
struct Window {
  CMVDeviceHandler* pDH = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  long nAnalog = 0;
  long nStartup = 0;
  Clock::time_point tLastAnalog;

  static std::intptr_t Proc(HWND, std::uint32_t uMsg, std::uintptr_t, std::intptr_t, void* pContext) {
    auto* self = static_cast<Window*>(pContext);
    if (uMsg != WM_DH_NOTIFY) return 0;
    DH_Windows_Msg_Structure msg;
    self->pDH->VQMVH_GetWinMsgData(msg);
    {
      std::lock_guard<std::mutex> guard(self->lock);
      if (msg.nMsgCode == DH_NOTIFY_ANALOGDATA) {
        ++self->nAnalog;
        self->tLastAnalog = Clock::now();
      } else if (msg.nMsgCode == DH_NOTIFY_STARTUPCOMPLETE) {
        ++self->nStartup;
      }
    }
    self->changed.notify_all();
    return 1;
  }
  bool WaitAnalog(long nCount, Clock::time_point* pWhen) {
    std::unique_lock<std::mutex> guard(lock);
    bool bOk = changed.wait_for(guard, std::chrono::seconds(10), [&] { return nAnalog >= nCount; });
    if (pWhen) *pWhen = tLastAnalog;
    return bOk;
  }
  bool WaitStartup() {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(60), [&] { return nStartup > 0; });
  }
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Figures of the device handler against the control-unit simulator"};
  int nReads = 200;
  int nAllocReads = 1000;
  double dIdleSeconds = 10.0;
  int nPeriodMs = 200;
  int nContinuous = 25;
  std::string sData = MVDH_DATA_DIR;
  app.add_option("--reads", nReads, "paced reads timed for the latency (--reads 200)")
      ->capture_default_str()->check(CLI::Range(1, 100000));
  app.add_option("--alloc-reads", nAllocReads, "reads during which allocations are counted")
      ->capture_default_str()->check(CLI::Range(1, 1000000));
  app.add_option("--idle-seconds", dIdleSeconds, "how long the idle handler is measured")
      ->capture_default_str()->check(CLI::Range(1.0, 3600.0));
  app.add_option("--period", nPeriodMs, "period of the continuous read in ms (--period 200)")
      ->capture_default_str()->check(CLI::Range(1, 60000));
  app.add_option("--continuous-readings", nContinuous,
                 "readings of the continuous read timed (--continuous-readings 25)")
      ->capture_default_str()->check(CLI::Range(2, 100000));
  app.add_option("--data", sData, "folder with Default.dhs, Default.dhm, DIZA-IOS.1, SETUP1.Z")
      ->capture_default_str()->check(CLI::ExistingDirectory);
  CLI11_PARSE(app, argc, argv);

  // An application directory of its own with the sample twin-HCAP setup.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("ops_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const char* szName : {"Default.dhs", "Default.dhm", "DIZA-IOS.1", "SETUP1.Z"})
    std::filesystem::copy_file(std::filesystem::path(sData) / szName, dir / szName,
                               std::filesystem::copy_options::overwrite_existing);

  ccusim::Config config;
  config.sIosVersion = "IOS - DIZA 2.14";
  config.bPaced = true;
  ccusim::CCcuSim sim(config);
  if (sim.Start() != 0) {
    std::fprintf(stderr, "ops_bench: the simulator did not start\n");
    return 1;
  }
  // The simulator's threads are not the device handler's.
  std::vector<pid_t> before = Tasks();
  for (pid_t t : before)
    if (t != ThisTid() && g_nExcluded < kMaxExcluded) g_Excluded[g_nExcluded++] = t;

  int nConn = -1;
  CVQMsgRouter::MRConnect(0, 1, &nConn, 0);
  CMVDeviceHandler dh;
  Window window;
  window.pDH = &dh;
  HWND hWnd = MVCreateWindow(&Window::Proc, &window);
  std::printf("starting the device handler (full start-up with its pauses)...\n");
  std::fflush(stdout);
  if (dh.VQMVH_Init(nConn, MVUtf8ToWide(dir.string().c_str()).c_str(), hWnd,
                    MVUtf8ToWide(sim.DevicePath().c_str()).c_str()) != 0 ||
      !window.WaitStartup()) {
    std::fprintf(stderr, "ops_bench: no start-up\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the first switch query
  std::vector<pid_t> handlerThreads;
  for (pid_t t : Tasks())
    if (std::find(before.begin(), before.end(), t) == before.end()) handlerThreads.push_back(t);

  int nElement = -1, nDataType = 0;
  dh.VQMVH_GetElementNumber("PLOTWEIGHT", "CURWEIGHT", &nElement, &nDataType);
  sim.SetChannel('A', 12.5f);

  // 1. Paced reads.
  std::vector<double> latencies;
  long nSeen = window.nAnalog;
  for (int i = 0; i < nReads; ++i) {
    Clock::time_point t0 = Clock::now(), tNote;
    if (dh.VQMVH_ReadData(nElement) != 0 || !window.WaitAnalog(++nSeen, &tNote)) {
      std::fprintf(stderr, "ops_bench: read %d got no answer\n", i);
      return 1;
    }
    latencies.push_back(MsBetween(t0, tNote));
  }
  // The conversation of one read: the request, the unit's ACK, its reply, the ACK to it.
  auto requests = sim.ReceivedOfType(131);
  std::size_t nReplyPayload = 0;
  for (const ccusim::SentFrame& f : sim.SentFrames())
    if (f.frame.byType == 132) nReplyPayload = f.frame.payload.size();
  std::size_t nBytes = (9 + requests.back().frame.payload.size()) + 10 + (9 + nReplyPayload) + 10;
  double dWireMs = static_cast<double>(nBytes) * 10.0 * 1000.0 / 9600.0;
  Figures f = Summarise(latencies);
  std::printf("read to AnalogData, 9600-baud unit, %d reads: median %.1f ms (min %.1f, max %.1f)\n",
              nReads, f.dMedian, f.dMin, f.dMax);
  std::printf("wire time of its conversation (%zu bytes): %.1f ms; median / wire = %.2f\n", nBytes,
              dWireMs, f.dMedian / dWireMs);

  // 2. Allocations during many reads (unpaced, so that they are quick).
  sim.SetPaced(false);
#ifdef MVDH_BENCH_COUNT_ALLOCATIONS
  void* pWarm[4];
  backtrace(pWarm, 4);  // its first call loads the unwinder
  g_nAllocations = 0;
  g_bCounting = true;
#endif
  for (int i = 0; i < nAllocReads; ++i) {
    if (dh.VQMVH_ReadData(nElement) != 0 || !window.WaitAnalog(++nSeen, nullptr)) {
      g_bCounting = false;
      std::fprintf(stderr, "ops_bench: read %d got no answer\n", i);
      return 1;
    }
  }
  g_bCounting = false;
#ifdef MVDH_BENCH_COUNT_ALLOCATIONS
  std::printf("heap allocations during %d reads after start-up: %ld\n", nAllocReads,
              g_nAllocations.load());
  ReportAllocationSites(g_nAllocations.load());
#else
  std::printf("heap allocations: not counted in a sanitizer build\n");
#endif

  // 3. Idle CPU of the device handler's threads.
  for (pid_t t : Tasks())
    if (std::find(before.begin(), before.end(), t) == before.end() &&
        std::find(handlerThreads.begin(), handlerThreads.end(), t) == handlerThreads.end())
      handlerThreads.push_back(t);
  std::sort(handlerThreads.begin(), handlerThreads.end());  // thread ids grow with each start
  std::vector<double> cpu0;
  for (pid_t t : handlerThreads) cpu0.push_back(TaskCpuMs(t));
  Clock::time_point t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(dIdleSeconds));
  double dSeconds = MsBetween(t0, Clock::now()) / 1000.0;
  double dTotal = 0.0;
  std::string sEach;
  for (std::size_t i = 0; i < handlerThreads.size(); ++i) {
    double dMs = TaskCpuMs(handlerThreads[i]) - cpu0[i];
    dTotal += dMs;
    char szEach[64];
    std::snprintf(szEach, sizeof szEach, "%s%.0f", i ? ", " : "", dMs * 60.0 / dSeconds);
    sEach += szEach;
  }
  std::printf("idle device handler: %.0f ms CPU over %.1f s = %.0f ms CPU per minute "
              "(per thread, in the order they started: %s)\n",
              dTotal, dSeconds, dTotal * 60.0 / dSeconds, sEach.c_str());

  // 4. A continuous read, from the unit at 9600 baud again.
  sim.SetPaced(true);
  std::vector<double> intervals;
  Clock::time_point tLast{};
  if (dh.VQMVH_ReadDataContinuous(nElement, nPeriodMs) != 0) {
    std::fprintf(stderr, "ops_bench: the continuous read was refused\n");
    return 1;
  }
  for (int i = 0; i < nContinuous; ++i) {
    Clock::time_point tNote;
    if (!window.WaitAnalog(++nSeen, &tNote)) {
      std::fprintf(stderr, "ops_bench: continuous reading %d did not come\n", i);
      return 1;
    }
    if (i > 0) intervals.push_back(MsBetween(tLast, tNote));
    tLast = tNote;
  }
  dh.VQMVH_ReadDataContinuous(nElement, 0);
  Figures c = Summarise(intervals);
  std::printf("continuous read every %d ms, %d readings: between notifications median %.1f ms "
              "(min %.1f, max %.1f)\n",
              nPeriodMs, nContinuous, c.dMedian, c.dMin, c.dMax);

  dh.VQMVH_Shutdown();
  MVDestroyWindow(hWnd);
  CVQMsgRouter::MRDisconnect(nConn);
  sim.Stop();
  std::filesystem::remove_all(dir);
  return 0;
}
