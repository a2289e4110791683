// Counting heap allocations (see allocations.h).
#include "allocations.h"

#include "benchproc.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <dlfcn.h>
#include <execinfo.h>
#include <string>

namespace bench {

namespace {

// Replaces the C allocation functions in a benchmark build, so that each call made while counting
// is on adds to a counter and, for the first 8192, leaves a short call stack. The replacements go
// through NoteAllocation, which passes over excluded threads and threads inside a NotCounted
// scope. Callers bracket the measured work with StartCounting and StopCounting, then read the
// total or print a breakdown by the code that allocated.
constexpr int kMaxExcluded = 16;
constexpr int kStackDepth = 16;
constexpr int kKeptStacks = 8192;
std::atomic<bool> g_bCounting{false};
std::atomic<long> g_nAllocations{0};
std::atomic<int> g_nExcluded{0};
std::atomic<pid_t> g_Excluded[kMaxExcluded];
void* g_Stacks[kKeptStacks][kStackDepth];
int g_nStackDepth[kKeptStacks];
// Set while this thread's allocations are not to be counted: the benchmark's own work,
// and the counting itself (backtrace may allocate).
thread_local bool t_bNotCounted = false;

// Zero means not asked yet, so ThisThread runs once per thread and not on every allocation.
pid_t CachedThisThread() {
  static thread_local pid_t t_tid = 0;
  if (t_tid == 0) t_tid = ThisThread();
  return t_tid;
}

[[maybe_unused]] void NoteAllocation() {
  if (!g_bCounting.load(std::memory_order_relaxed) || t_bNotCounted) return;
  pid_t tid = CachedThisThread();
  int n = g_nExcluded.load(std::memory_order_relaxed);
  for (int i = 0; i < n; ++i)
    if (g_Excluded[i].load(std::memory_order_relaxed) == tid) return;
  // The old value is this allocation's own slot, so threads never write the same one. Index 8191
  // is the last with a stack; later allocations only add to the total.
  long nIndex = g_nAllocations.fetch_add(1, std::memory_order_relaxed);
  if (nIndex < kKeptStacks) {
    // Without this, an allocation inside backtrace would re-enter here and recurse. Resetting to
    // false is right because a true flag already returned above.
    t_bNotCounted = true;
    g_nStackDepth[nIndex] = backtrace(g_Stacks[nIndex], kStackDepth);
    t_bNotCounted = false;
  }
}

}  // namespace

#ifdef MVDH_BENCH_COUNT_ALLOCATIONS
bool CountingAllocations() { return true; }
#else
bool CountingAllocations() { return false; }
#endif

// Holds 16 threads; a further one is ignored and its allocations still count.
void ExcludeThread(pid_t tid) {
  int n = g_nExcluded.load();
  if (n < kMaxExcluded) {
    g_Excluded[n] = tid;
    g_nExcluded = n + 1;
  }
}

void StartCounting() {
  void* pWarm[4];
  // Done before the reset, so the loading's own allocations stay out of the total.
  backtrace(pWarm, 4);  // its first call loads the unwinder
  g_nAllocations = 0;
  g_bCounting = true;
}

void StopCounting() { g_bCounting = false; }

long Allocations() { return g_nAllocations.load(); }

void PrintAllocationSites() {
  // The strings built below allocate too and must not change the total.
  NotCounted self;
  long nCount = Allocations();
  long nRouter = 0, nWindow = 0, nLog = 0, nOther = 0;
  std::string sOther;
  for (long i = 0; i < nCount && i < kKeptStacks; ++i) {
    std::string sFirst;
    int nKind = 0;
    // Frames run from the innermost outwards and the first match wins: a log call made by the
    // router counts as log, not router.
    for (int f = 0; f < g_nStackDepth[i] && nKind == 0; ++f) {
      Dl_info info{};
      if (!dladdr(g_Stacks[i][f], &info) || !info.dli_sname) continue;
      std::string sName = info.dli_sname;
      if (sName.find("CVQMsgRouter") != std::string::npos)
        nKind = 1;
      else if (sName.find("MVSendMessage") != std::string::npos)
        nKind = 2;
      else if (sName.find("CVLog") != std::string::npos)
        nKind = 3;
      else if (sFirst.empty() && sName.find("alloc") == std::string::npos &&
               sName.find("_Znwm") == std::string::npos &&
               sName.find("NoteAllocation") == std::string::npos && sName != "malloc")
        sFirst = sName;
    }
    if (nKind == 1)
      ++nRouter;
    else if (nKind == 2)
      ++nWindow;
    else if (nKind == 3)
      ++nLog;
    else {
      ++nOther;
      // The size is tested before appending, so the last name may carry the text past 400.
      if (sOther.size() < 400) sOther += " " + sFirst;
    }
  }
  std::printf(
      "  of those kept: %ld in the message router, %ld in the window stand-in, "
      "%ld in the diagnostic log, %ld elsewhere%s\n",
      nRouter, nWindow, nLog, nOther, sOther.c_str());
}

// Keeping the earlier value lets scopes nest: an inner one ending leaves the outer in force.
NotCounted::NotCounted() : m_bWas(t_bNotCounted) { t_bNotCounted = true; }
NotCounted::~NotCounted() { t_bNotCounted = m_bWas; }

}  // namespace bench

#ifdef MVDH_BENCH_COUNT_ALLOCATIONS
extern "C" {
// glibc's own entry points, which reach the real allocator without calling back into the
// replacements below.
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t n) {
  bench::NoteAllocation();
  return __libc_malloc(n);
}
void free(void* p) { __libc_free(p); }
void* calloc(std::size_t a, std::size_t b) {
  bench::NoteAllocation();
  return __libc_calloc(a, b);
}
// Each call counts as one allocation, even if the block is resized in place.
void* realloc(void* p, std::size_t n) {
  bench::NoteAllocation();
  return __libc_realloc(p, n);
}
void* memalign(std::size_t a, std::size_t n) {
  bench::NoteAllocation();
  return __libc_memalign(a, n);
}
void* aligned_alloc(std::size_t a, std::size_t n) {
  bench::NoteAllocation();
  return __libc_memalign(a, n);
}
int posix_memalign(void** pp, std::size_t a, std::size_t n) {
  bench::NoteAllocation();
  *pp = __libc_memalign(a, n);
  return *pp ? 0 : 12;  // ENOMEM
}
}
#endif
