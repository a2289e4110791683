// What the kernel counts for the threads of this process (/proc/self/task): their CPU
// time and how often each was put to sleep and woken again.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The threads of this process, in the order of their ids (which grow as threads start).
inline std::vector<pid_t> Threads() {
  std::vector<pid_t> tids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    closedir(d);
  }
  std::sort(tids.begin(), tids.end());
  return tids;
}

struct ThreadUsage {
  double dCpuMs = 0.0;  // user and system time
  long nWakeUps = 0;    // context switches, voluntary (it slept) and involuntary
};

// The CPU time in ms from the scheduler's count in nanoseconds, or else from the coarser
// clock ticks of its stat line. False when the thread has ended.
inline bool ReadCpuMs(const std::string& dir, double& dMs) {
  unsigned long long nNs = 0;
  if (FILE* f = std::fopen((dir + "/schedstat").c_str(), "r")) {
    bool bOk = std::fscanf(f, "%llu", &nNs) == 1;
    std::fclose(f);
    if (bOk) {
      dMs = static_cast<double>(nNs) / 1e6;
      return true;
    }
  }
  FILE* f = std::fopen((dir + "/stat").c_str(), "r");
  if (!f) return false;
  char buf[4096] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');  // the thread's name may hold blanks
  unsigned long utime = 0, stime = 0;
  // After the name: the state (field 3), fields 4 to 13, then utime (14) and stime (15).
  if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) != 2)
    return false;
  dMs = static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return true;
}

// False when the thread has ended (or /proc cannot be read).
inline bool ReadThreadUsage(pid_t tid, ThreadUsage& usage) {
  std::string dir = "/proc/self/task/" + std::to_string(tid);
  if (!ReadCpuMs(dir, usage.dCpuMs)) return false;
  FILE* f = std::fopen((dir + "/status").c_str(), "r");
  if (!f) return false;
  usage.nWakeUps = 0;
  long nValue = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &nValue) == 1 ||
        std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &nValue) == 1)
      usage.nWakeUps += nValue;
  std::fclose(f);
  return true;
}

}  // namespace bench
