// Heap allocations counted on the threads that run the device handler's code: malloc and
// its kin are replaced for the whole program (operator new goes through malloc). Threads
// that are excluded (the simulator's) are not counted, nor the benchmark's own work on a
// counted thread (NotCounted). The call stack of each counted allocation is kept, to tell
// where it was made. Sanitizer builds bring their own allocator: nothing is counted there.
#pragma once

#include <sys/types.h>

namespace bench {

// False in a build that does not count (the sanitizers').
bool CountingAllocations();
void ExcludeThread(pid_t tid);
// Starts afresh at 0.
void StartCounting();
void StopCounting();
long Allocations();
// Where the counted allocations were made: the message router, the window stand-in, the
// diagnostic log, or the first named function of the rest.
void PrintAllocationSites();

// The benchmark's own work (its records, the simulator's calls, /proc) while it lives.
class NotCounted {
 public:
  NotCounted();
  ~NotCounted();
  NotCounted(const NotCounted&) = delete;
  NotCounted& operator=(const NotCounted&) = delete;

 private:
  bool m_bWas;
};

}  // namespace bench
