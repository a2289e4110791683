// Thread priorities as nice values of the calling thread (Linux schedules threads one by
// one, so a thread's nice value is its own).
#include "platform/mvplatform.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mvdh {

namespace {
constexpr int kNormalPriority = 3;
}

bool MVSetCurrentThreadPriority(int nPriority) {
  if (nPriority < 0 || nPriority > 7) {
    MVSetLastError(EINVAL);
    return false;
  }
  errno = 0;
  int nProcessNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (nProcessNice == -1 && errno != 0) {
    MVSetLastError(errno);
    return false;
  }
  auto tid = static_cast<id_t>(syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, tid, nProcessNice + (nPriority - kNormalPriority)) != 0) {
    MVSetLastError(errno);
    return false;
  }
  return true;
}

}  // namespace mvdh
