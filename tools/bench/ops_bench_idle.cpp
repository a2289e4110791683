// 9. An idle handler: the CPU time and the wake-ups (context switches) of each thread per
// second, from /proc.
#include "ops_bench_rig.h"

#include "benchproc.h"

namespace opsbench {

// Reads the usage counters of the listed threads twice, dSeconds apart, and adds up the
// differences of the threads absent from before, which count as the device handler's. The caller
// must therefore fill before ahead of the handler's start. The thread list is taken once, so a
// thread born during the interval is not seen. On failure idle keeps its old figures.
bool Idle(const std::vector<pid_t>& before, double dSeconds, IdleFigures& idle) {
  NotCounted self;
  SleepMs(1000.0);  // the last exchange is over
  std::vector<pid_t> threads = bench::Threads();
  std::vector<bench::ThreadUsage> start(threads.size()), end(threads.size());
  for (std::size_t i = 0; i < threads.size(); ++i) bench::ReadThreadUsage(threads[i], start[i]);
  Clock::time_point t0 = Clock::now();
  SleepMs(dSeconds * 1000.0);
  double dWall = MsBetween(t0, Clock::now()) / 1000.0;
  std::printf("idle handler over %.1f s, each thread's CPU and wake-ups per second:\n", dWall);
  int nHandler = 0;
  double dCpuMs = 0.0;
  long nWakeUps = 0;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    // A thread that ended during the interval has no second reading and drops out of both the
    // table and the sums.
    if (!bench::ReadThreadUsage(threads[i], end[i])) continue;
    bool bHandler = std::find(before.begin(), before.end(), threads[i]) == before.end();
    // The chain numbers handler threads as it goes: ++nHandler runs only for a thread that is
    // neither this one nor in before.
    std::string sRole = threads[i] == bench::ThisThread() ? "application (this program, asleep)"
                        : !bHandler                       ? "simulator"
                        : ++nHandler == 1                 ? "device handler 1 (its main loop)"
                        : nHandler == 2                   ? "device handler 2 (the comms thread)"
                                        : "device handler " + std::to_string(nHandler);
    // Milliseconds over seconds times 10 give percent: 50 ms in 10 s is 50 / 100 = 0.5 %.
    double dMs = end[i].dCpuMs - start[i].dCpuMs;
    long nWake = end[i].nWakeUps - start[i].nWakeUps;
    std::printf("  %-40s %8.3f %% CPU %8.1f wake-ups/s\n", sRole.c_str(), dMs / (dWall * 10.0),
                static_cast<double>(nWake) / dWall);
    if (bHandler) {
      dCpuMs += dMs;
      nWakeUps += nWake;
    }
  }
  if (nHandler == 0) return Fail("the device handler runs no thread");
  idle.dCpuPercent = dCpuMs / (dWall * 10.0);
  idle.dWakeUpsPerSecond = static_cast<double>(nWakeUps) / dWall;
  std::printf("  the device handler's %d threads: %.3f %% of one core, %.1f wake-ups per second\n",
              nHandler, idle.dCpuPercent, idle.dWakeUpsPerSecond);
  return true;
}

}  // namespace opsbench
