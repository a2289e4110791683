// Handles, manual-reset events and threads.
//
// Every object lives in one process-wide table under a handle value that is never
// reused, so a stale handle fails cleanly instead of reaching another object.
#include "platform/mvhandles_internal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace mvdh {

namespace {

// A waitable object: a flag under a mutex. A wait for several objects at once, or for an
// object and a descriptor's input, polls descriptors: an object that has been waited for
// so keeps an eventfd that is readable exactly while the object is signalled.
struct MVWaitable : MVObject {
  std::mutex mutex;
  std::condition_variable cv;
  bool bSignalled = false;
  int nWakeFd = -1;

  ~MVWaitable() override {
    if (nWakeFd >= 0) close(nWakeFd);
  }

  int Wait(std::uint32_t dwMilliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    if (bSignalled) return MV_WAIT_OBJECT_0;
    if (dwMilliseconds == 0) return MV_WAIT_TIMEOUT;  // a look, never a block
    if (dwMilliseconds == MV_INFINITE) {
      cv.wait(lock, [this] { return bSignalled; });
      return MV_WAIT_OBJECT_0;
    }
    bool bDone = cv.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                             [this] { return bSignalled; });
    return bDone ? MV_WAIT_OBJECT_0 : MV_WAIT_TIMEOUT;
  }

  void Set(bool bState) {
    std::lock_guard<std::mutex> lock(mutex);
    SetLocked(bState);
  }

  void SetLocked(bool bState) {
    if (nWakeFd >= 0 && bState != bSignalled) {
      std::uint64_t n = 1;
      // The counter goes to 1 on signal and back to 0 on reset; neither call can block.
      ssize_t r = bState ? write(nWakeFd, &n, sizeof n) : read(nWakeFd, &n, sizeof n);
      (void)r;
    }
    bSignalled = bState;
    if (bState) cv.notify_all();
  }

  // The object's eventfd, made at the first wait that needs it; -1 with the errno value.
  int WakeFd() {
    std::lock_guard<std::mutex> lock(mutex);
    if (nWakeFd < 0) {
      nWakeFd = eventfd(bSignalled ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
      if (nWakeFd < 0) MVSetLastError(errno);
    }
    return nWakeFd;
  }
};

struct MVEventObject : MVWaitable {};

struct MVThreadObject : MVWaitable {
  std::uint32_t dwExitCode = MV_STILL_ACTIVE;
  std::thread os;
  std::mutex joinLock;

  // The thread is signalled as its last act. A wait that has seen that also waits out
  // the few instructions left, so that nothing of the thread runs once a wait says it
  // has ended.
  void Join() {
    std::lock_guard<std::mutex> lock(joinLock);
    if (os.joinable() && os.get_id() != std::this_thread::get_id()) os.join();
  }
  // A thread whose handle was closed while it ran ends on its own.
  ~MVThreadObject() override {
    if (os.joinable()) os.detach();
  }
};

// Guards g_handles, g_namedEvents and g_nextHandle. It is not recursive, so code holding it must
// not call MVAddHandle or MVLookupHandle.
std::mutex g_tableLock;
std::unordered_map<MVHANDLE, std::shared_ptr<MVObject>> g_handles;
// Weak references, so a name alone does not keep its event alive after the last handle is closed.
std::map<std::u16string, std::weak_ptr<MVEventObject>> g_namedEvents;
MVHANDLE g_nextHandle = 0x1000;

// Ids start at 1 because 0 in t_dwThreadId means that no id has been assigned yet.
std::atomic<std::uint32_t> g_nextThreadId{1};
thread_local std::uint32_t t_dwThreadId = 0;

}  // namespace

MVHANDLE MVAddHandle(std::shared_ptr<MVObject> object) {
  std::lock_guard<std::mutex> lock(g_tableLock);
  MVHANDLE h = g_nextHandle++;
  g_handles.emplace(h, std::move(object));
  return h;
}

std::shared_ptr<MVObject> MVLookupHandle(MVHANDLE h) {
  std::lock_guard<std::mutex> lock(g_tableLock);
  auto it = g_handles.find(h);
  return it == g_handles.end() ? nullptr : it->second;
}

bool MVCloseHandle(MVHANDLE h) {
  // Declared outside the locked block so that, if this is the last reference, the destructor runs
  // after g_tableLock is released.
  std::shared_ptr<MVObject> object;
  {
    std::lock_guard<std::mutex> lock(g_tableLock);
    auto it = g_handles.find(h);
    if (it == g_handles.end()) {
      MVSetLastError(EBADF);
      return false;
    }
    object = std::move(it->second);
    g_handles.erase(it);
  }
  return true;  // the object goes when its last user lets go of it
}

int MVWaitForSingleObject(MVHANDLE h, std::uint32_t dwMilliseconds) {
  auto object = MVFindHandle<MVWaitable>(h);
  if (!object) {
    MVSetLastError(EBADF);
    return MV_WAIT_FAILED;
  }
  int nResult = object->Wait(dwMilliseconds);
  if (nResult == MV_WAIT_OBJECT_0)
    if (auto* thread = dynamic_cast<MVThreadObject*>(object.get())) thread->Join();
  return nResult;
}

int MVWaitForMultipleObjects(std::uint32_t nCount, const MVHANDLE* phObjects, MVFILE hInput,
                             std::uint32_t dwMilliseconds) {
  if (nCount > MV_MAXIMUM_WAIT_OBJECTS || (nCount > 0 && !phObjects)) {
    MVSetLastError(EINVAL);
    return MV_WAIT_FAILED;
  }
  std::shared_ptr<MVWaitable> objects[MV_MAXIMUM_WAIT_OBJECTS];
  pollfd fds[MV_MAXIMUM_WAIT_OBJECTS + 1];
  nfds_t nFds = 0;
  for (std::uint32_t i = 0; i < nCount; ++i) {
    objects[i] = MVFindHandle<MVWaitable>(phObjects[i]);
    if (!objects[i]) {
      MVSetLastError(EBADF);
      return MV_WAIT_FAILED;
    }
    int fd = objects[i]->WakeFd();
    if (fd < 0) return MV_WAIT_FAILED;
    fds[nFds++] = pollfd{fd, POLLIN, 0};
  }
  if (hInput != MV_INVALID_FILE) fds[nFds++] = pollfd{hInput, POLLIN, 0};

  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
  for (;;) {
    int nTimeout = -1;
    if (dwMilliseconds != MV_INFINITE) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now());
      nTimeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int n = poll(fds, nFds, nTimeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      MVSetLastError(errno);
      return MV_WAIT_FAILED;
    }
    if (n == 0) return MV_WAIT_TIMEOUT;
    for (nfds_t i = 0; i < nFds; ++i) {
      if (fds[i].revents == 0) continue;
      if (i < nCount) {
        if (auto* thread = dynamic_cast<MVThreadObject*>(objects[i].get())) thread->Join();
      }
      return MV_WAIT_OBJECT_0 + static_cast<int>(i);
    }
  }
}

MVHANDLE MVCreateEvent(bool bInitialState, const WCHAR* szName) {
  std::shared_ptr<MVEventObject> event;
  if (szName && *szName) {
    // Held across lookup and creation, so two threads asking for the same new name get one event.
    // The block ends before MVAddHandle, which takes the same lock.
    std::lock_guard<std::mutex> lock(g_tableLock);
    std::u16string name(szName);
    // A new name gets an empty entry here, and lock() gives null for it just as for an expired
    // event.
    event = g_namedEvents[name].lock();
    if (!event) {
      event = std::make_shared<MVEventObject>();
      event->bSignalled = bInitialState;
      g_namedEvents[name] = event;
    }
    // Forget names whose events are gone, so the registry does not grow without bound.
    for (auto it = g_namedEvents.begin(); it != g_namedEvents.end();) {
      it = it->second.expired() ? g_namedEvents.erase(it) : std::next(it);
    }
  } else {
    event = std::make_shared<MVEventObject>();
    event->bSignalled = bInitialState;
  }
  return MVAddHandle(event);
}

static bool SetEventState(MVHANDLE hEvent, bool bState) {
  // A thread handle is not an MVEventObject and fails here, so callers cannot signal a thread's
  // end themselves.
  auto event = MVFindHandle<MVEventObject>(hEvent);
  if (!event) {
    MVSetLastError(EBADF);
    return false;
  }
  event->Set(bState);
  return true;
}

bool MVSetEvent(MVHANDLE hEvent) { return SetEventState(hEvent, true); }
bool MVResetEvent(MVHANDLE hEvent) { return SetEventState(hEvent, false); }

std::uint32_t MVGetCurrentThreadId() {
  // Threads not started by MVCreateThread draw their id on the first call.
  if (t_dwThreadId == 0) t_dwThreadId = g_nextThreadId++;
  return t_dwThreadId;
}

MVHANDLE MVCreateThread(MVThreadProc proc, void* pArg, std::uint32_t* pdwThreadId) {
  if (!proc) {
    MVSetLastError(EINVAL);
    return MV_INVALID_HANDLE;
  }
  auto thread = std::make_shared<MVThreadObject>();
  std::uint32_t dwId = g_nextThreadId++;
  try {
    thread->os = std::thread([thread, proc, pArg, dwId] {
      t_dwThreadId = dwId;
      std::uint32_t dwCode = proc(pArg);
      std::lock_guard<std::mutex> lock(thread->mutex);
      thread->dwExitCode = dwCode;
      thread->SetLocked(true);
    });
  } catch (const std::system_error& e) {
    MVSetLastError(e.code().value());
    return MV_INVALID_HANDLE;
  }
  if (pdwThreadId) *pdwThreadId = dwId;
  return MVAddHandle(thread);
}

bool MVGetExitCodeThread(MVHANDLE hThread, std::uint32_t* pdwExitCode) {
  auto thread = MVFindHandle<MVThreadObject>(hThread);
  if (!thread || !pdwExitCode) {
    MVSetLastError(EBADF);
    return false;
  }
  std::lock_guard<std::mutex> lock(thread->mutex);
  *pdwExitCode = thread->dwExitCode;
  return true;
}

}  // namespace mvdh
