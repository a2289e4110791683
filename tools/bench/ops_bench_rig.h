// What the measurements of ops_bench share: the device handler, the simulator behind it and
// the application's window (the rig), and the measurements themselves, one file each:
// ops_bench_startup.cpp, ops_bench_reads.cpp, ops_bench_threads.cpp, ops_bench_listing.cpp,
// ops_bench_unasked.cpp and ops_bench_idle.cpp.
#pragma once

#include "allocations.h"
#include "ccusim.h"
#include "channelelements.h"
#include "mvdevicehandler.h"
#include "startup_path.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace opsbench {

using namespace mvdh;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::NotCounted;

constexpr int kFullSetup = 250;

inline double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

inline void SleepMs(double dMs) {
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(dMs));
}

// Room for the measurements of a phase, made outside the allocations counted.
inline std::vector<double> Samples(int n) {
  NotCounted self;
  return std::vector<double>(static_cast<std::size_t>(n));
}

// Gaps between measurements that fall on every phase of the handler's loops.
inline double Gap(int i, double dBaseMs) { return dBaseMs + static_cast<double>((i * 37) % 97); }

// The application's window: it takes every notification, counts the AnalogData and
// start-ups and notes when the last came.
struct Window {
  CMVDeviceHandler* pDH = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  long nAnalog = 0;
  long nStartups = 0;
  long nThreadClose = 0;
  long nNotStarted = 0;
  Clock::time_point tLastAnalog, tStartup;
  // The AnalogData of each element, and when its last came.
  long nOf[kFullSetup] = {};
  Clock::time_point tOf[kFullSetup];

  static std::intptr_t Proc(HWND, std::uint32_t uMsg, std::uintptr_t, std::intptr_t,
                            void* pContext) {
    auto* self = static_cast<Window*>(pContext);
    if (uMsg != WM_DH_NOTIFY) return 0;
    DH_Windows_Msg_Structure msg;
    self->pDH->VQMVH_GetWinMsgData(msg);
    Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> guard(self->lock);
      if (msg.nMsgCode == DH_NOTIFY_ANALOGDATA) {
        ++self->nAnalog;
        self->tLastAnalog = now;
        int nElement = msg.payload.dataValue.nElement;
        if (nElement >= 0 && nElement < kFullSetup) {
          ++self->nOf[nElement];
          self->tOf[nElement] = now;
        }
      } else if (msg.nMsgCode == DH_NOTIFY_STARTUPCOMPLETE) {
        ++self->nStartups;
        self->tStartup = now;
      } else if (msg.nMsgCode == DH_NOTIFY_DHTHREADCLOSE) {
        ++self->nThreadClose;
      } else if (msg.nMsgCode == DH_NOTIFY_CCUNOTSTARTED) {
        ++self->nNotStarted;
      }
    }
    self->changed.notify_all();
    return 1;
  }
  long Analog() {
    std::lock_guard<std::mutex> guard(lock);
    return nAnalog;
  }
  long Startups() {
    std::lock_guard<std::mutex> guard(lock);
    return nStartups;
  }
  long NotStarted() {
    std::lock_guard<std::mutex> guard(lock);
    return nNotStarted;
  }
  bool WaitAnalog(long nCount, Clock::time_point* pWhen) {
    std::unique_lock<std::mutex> guard(lock);
    bool bOk = changed.wait_for(guard, std::chrono::seconds(10), [&] { return nAnalog >= nCount; });
    if (pWhen) *pWhen = tLastAnalog;
    return bOk;
  }
  long AnalogOf(int nElement) {
    std::lock_guard<std::mutex> guard(lock);
    return nOf[nElement];
  }
  // Waits up to dwMs for the nCount-th AnalogData of the element.
  bool WaitAnalogOf(int nElement, long nCount, std::uint32_t dwMs, Clock::time_point* pWhen) {
    std::unique_lock<std::mutex> guard(lock);
    bool bOk = changed.wait_for(guard, std::chrono::milliseconds(dwMs),
                                [&] { return nOf[nElement] >= nCount; });
    if (pWhen) *pWhen = tOf[nElement];
    return bOk;
  }
  // False when the thread ended instead, or nothing came within a minute.
  bool WaitStartup(long nCount, Clock::time_point* pWhen) {
    std::unique_lock<std::mutex> guard(lock);
    long nClosed = nThreadClose;
    bool bOk = changed.wait_for(guard, std::chrono::seconds(60),
                                [&] { return nStartups >= nCount || nThreadClose > nClosed; });
    *pWhen = tStartup;
    return bOk && nStartups >= nCount;
  }
};

// The device handler, the simulator behind it and the application's window.
struct Rig {
  ccusim::CCcuSim& sim;
  CMVDeviceHandler dh;
  Window window;
  HWND hWnd = 0;
  int nConn = -1;
  fs::path dir;
  explicit Rig(ccusim::CCcuSim& s) : sim(s) { window.pDH = &dh; }
};

inline bool Fail(const char* szWhat) {
  std::fprintf(stderr, "ops_bench: %s\n", szWhat);
  return false;
}

// --- 1. Start-up ------------------------------------------------------------------------

struct StartupRun {
  double dMeasuredMs, dFirstRequestMs;
  bench::DesignedStartup designed;
};

bool StartUp(Rig& rig, StartupRun& run);

// --- 2, 3, 4, 7, 8. Reads from one application thread -------------------------------------

constexpr int kMerged = bench::kChannelElementCount;

bool Read(Rig& rig, int nElement, Clock::time_point* pWhen);

bool SingleReads(Rig& rig, int nElement, int nReads, double* pdRatio);

bool BackToBackReads(Rig& rig, int nElement, int nReads, double* pdRatio);

bool MergedElements(Rig& rig, int (&elements)[kMerged]);

// The letters the analog requests after the first nBefore asked for, each once.
std::string LettersAsked(ccusim::CCcuSim& sim, std::size_t nBefore);

// The line time of one request carrying n letters (the letters and a zero byte), the
// unit's ACK and its reply (the same and a 4-byte value per letter).
double OneRequestMs(std::size_t n);

bool MergedReads(Rig& rig, int nRounds, double* pdRatio);

// A continuous read: the time between its AnalogData notifications against its period. A
// device handler that refuses it leaves the figure unmeasured.
bool ContinuousRead(Rig& rig, int nElement, int nPeriodMs, int nReadings);

bool QuickReads(Rig& rig, int nElement, int nReads);

// --- 10, 11. Reads from many application threads ----------------------------------------

struct ThreadedFigures {
  double dReceived = NAN, dCrossed = NAN, dMerged = NAN;
};

// 16 threads, each calling VQMVH_ReadData for an element of its own at the same moment:
// the first call to the last AnalogData against the line time of the frames that crossed
// meanwhile and against one request that carries all 16.
bool ThreadedReads(Rig& rig, int nRounds, ThreadedFigures& out);

// Reads that wait longer than this for their value are counted.
constexpr double kSlowReadMs = 2000.0;
constexpr int kThreadCounts[] = {1, 2, 4, 8};
constexpr int kThreadRuns = static_cast<int>(std::size(kThreadCounts));

struct ThreadRun {
  double dRatio = NAN;  // values per second against the line's limit
  double dSlow = NAN;   // reads that waited over kSlowReadMs, or never got their value
};

// nThreads threads, each reading an element of its own over and over, the next read when
// the last value came, for dSeconds: values per second against the line's limit, where
// every request carries one letter of each thread (request, ACK, reply, ACK).
bool ThreadedLoad(Rig& rig, int nThreads, double dSeconds, ThreadRun& run);

// --- 5. Listing -------------------------------------------------------------------------

bool Listing(Rig& rig, int nRounds, double* pdMs, int* pnElements);

// --- 6. The ACK of an unasked frame -----------------------------------------------------

bool UnaskedFrames(Rig& rig, int nFrames, double* pdMaxMs);

// --- 9. Idle ----------------------------------------------------------------------------

struct IdleFigures {
  double dCpuPercent = 0.0, dWakeUpsPerSecond = 0.0;
};

// The threads of the device handler are those that did not run before its start.
bool Idle(const std::vector<pid_t>& before, double dSeconds, IdleFigures& idle);

}  // namespace opsbench
