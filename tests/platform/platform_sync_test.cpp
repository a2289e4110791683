/*
 * Checks the platform layer's events, threads, tick arithmetic, pauses, last error and waits on
 * several objects. Events and threads are both handles, so the same wait calls serve both and
 * report signalled, timed out or failed. Where a second thread does the signalling, the main
 * thread waits with a generous limit and then joins or waits for that thread before its data goes
 * out of scope. Waits with a limit of 0 merely look at the present state. The multiple wait can
 * also watch a descriptor, for which a pipe supplies the input.
 */
#include "platform/mvplatform.h"
#include "platform/mvtesthooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <unistd.h>

using namespace mvdh;

TEST(Events, WaitGivesSignalledTimedOutOrFailed) {
  // The first argument is the starting state, here not signalled, so the first wait with limit 0
  // times out. A successful wait does not consume the signal; only the reset clears it.
  MVHANDLE h = MVCreateEvent(false, nullptr);
  ASSERT_NE(h, MV_INVALID_HANDLE);
  EXPECT_EQ(MVWaitForSingleObject(h, 0), MV_WAIT_TIMEOUT);
  EXPECT_TRUE(MVSetEvent(h));
  EXPECT_EQ(MVWaitForSingleObject(h, 0), MV_WAIT_OBJECT_0);
  EXPECT_EQ(MVWaitForSingleObject(h, 0), MV_WAIT_OBJECT_0) << "manual reset: stays signalled";
  EXPECT_TRUE(MVResetEvent(h));
  EXPECT_EQ(MVWaitForSingleObject(h, 10), MV_WAIT_TIMEOUT);
  EXPECT_TRUE(MVCloseHandle(h));
  EXPECT_EQ(MVWaitForSingleObject(h, 0), MV_WAIT_FAILED) << "a closed handle";
  EXPECT_FALSE(MVSetEvent(h));
}

TEST(Events, SameNameGivesTheSameEvent) {
  MVHANDLE a = MVCreateEvent(false, u"EventState17");
  // Asks for a signalled start, but the name already exists, so this opens the event of the line
  // above in its present state. The two handles differ and each must be closed.
  MVHANDLE b = MVCreateEvent(true, u"EventState17");
  MVHANDLE other = MVCreateEvent(false, u"EventState18");
  ASSERT_NE(a, b);
  EXPECT_EQ(MVWaitForSingleObject(b, 0), MV_WAIT_TIMEOUT) << "the first creation's state holds";
  MVSetEvent(a);
  EXPECT_EQ(MVWaitForSingleObject(b, 0), MV_WAIT_OBJECT_0);
  EXPECT_EQ(MVWaitForSingleObject(other, 0), MV_WAIT_TIMEOUT);
  MVCloseHandle(a);
  EXPECT_EQ(MVWaitForSingleObject(b, 0), MV_WAIT_OBJECT_0) << "alive while one handle is open";
  MVCloseHandle(b);
  MVCloseHandle(other);
  MVHANDLE fresh = MVCreateEvent(false, u"EventState17");
  EXPECT_EQ(MVWaitForSingleObject(fresh, 0), MV_WAIT_TIMEOUT) << "a new event once all closed";
  MVCloseHandle(fresh);
}

TEST(Events, SetFromAnotherThreadWakesTheWaiter) {
  MVHANDLE h = MVCreateEvent(false, nullptr);
  std::uint32_t dwId = 0;
  // The thread receives the address of h, so h must stay alive and open until the thread has set
  // it. The wait on t before the handles are closed guarantees that.
  MVHANDLE t = MVCreateThread(
      [](void* p) -> std::uint32_t {
        MVSleep(20);
        MVSetEvent(*static_cast<MVHANDLE*>(p));
        return 7;
      },
      &h, &dwId);
  ASSERT_NE(t, MV_INVALID_HANDLE);
  EXPECT_NE(dwId, 0u);
  EXPECT_EQ(MVWaitForSingleObject(h, 5000), MV_WAIT_OBJECT_0);
  EXPECT_EQ(MVWaitForSingleObject(t, 5000), MV_WAIT_OBJECT_0);
  std::uint32_t dwCode = 0;
  ASSERT_TRUE(MVGetExitCodeThread(t, &dwCode));
  EXPECT_EQ(dwCode, 7u);
  MVCloseHandle(t);
  MVCloseHandle(h);
}

TEST(Threads, ExitCodeIsStillActiveWhileRunning) {
  // Being static, the flag is usable in the lambda without a capture. The thread loops until it is
  // set, so the release has to come before the long wait below.
  static std::atomic<bool> bRelease{false};
  MVHANDLE t = MVCreateThread(
      [](void*) -> std::uint32_t {
        while (!bRelease) MVSleep(1);
        return 0;
      },
      nullptr, nullptr);
  std::uint32_t dwCode = 0;
  ASSERT_TRUE(MVGetExitCodeThread(t, &dwCode));
  EXPECT_EQ(dwCode, MV_STILL_ACTIVE);
  EXPECT_EQ(MVWaitForSingleObject(t, 10), MV_WAIT_TIMEOUT);
  bRelease = true;
  EXPECT_EQ(MVWaitForSingleObject(t, 5000), MV_WAIT_OBJECT_0);
  MVCloseHandle(t);
  EXPECT_NE(MVGetCurrentThreadId(), 0u);
}

TEST(Tick, ElapsedIsCorrectAcrossTheWrap) {
  EXPECT_EQ(MVTickElapsed(6000, 5000), 1000u);
  // Unsigned subtraction wraps: 0xFFFFFFF6 is 10 below 2^32, so 10 minus it gives 10 + 10 = 20.
  EXPECT_EQ(MVTickElapsed(10, 0xFFFFFFF6u), 20u) << "10 ms after a wrap from 2^32-10";
  // 5000 - 6000 wraps to 4294966296, so a stamp from the future looks like a very long time
  // elapsed, not a small negative one.
  EXPECT_GT(MVTickElapsed(5000, 6000), 0x80000000u) << "a time stamp ahead of the tick";
  std::uint32_t a = MVGetTickCount();
  MVSleep(20);
  EXPECT_GE(MVTickElapsed(MVGetTickCount(), a), 19u);
}

TEST(Pauses, ExactUnlessATestShortensThem) {
  std::uint32_t a = MVGetTickCount();
  MVPause(60);
  EXPECT_GE(MVTickElapsed(MVGetTickCount(), a), 59u);
  MVSetPauseDivisorForTests(1000);
  a = MVGetTickCount();
  // 60000 ms under a divisor of 1000 comes to about 60 ms, far below the limit checked next.
  MVPause(60000);
  EXPECT_LT(MVTickElapsed(MVGetTickCount(), a), 5000u);
  // The divisor outlasts the call that sets it, so it goes back to 1 for whatever runs later in
  // this process.
  MVSetPauseDivisorForTests(1);
}

TEST(LastError, IsPerThread) {
  MVSetLastError(42);
  MVHANDLE t = MVCreateThread(
      [](void*) -> std::uint32_t {
        // The thread hands its initial last error out as its exit code. 0 shows it did not inherit
        // the 42, and the 42 read at the end shows its own 5 did not leak back.
        std::uint32_t before = static_cast<std::uint32_t>(MVGetLastError());
        MVSetLastError(5);
        return before;
      },
      nullptr, nullptr);
  MVWaitForSingleObject(t, 5000);
  // Starts at a value other than the expected 0, so a query that fills in nothing cannot pass.
  std::uint32_t dwCode = 99;
  MVGetExitCodeThread(t, &dwCode);
  MVCloseHandle(t);
  EXPECT_EQ(dwCode, 0u);
  EXPECT_EQ(MVGetLastError(), 42);
}

// ---------------------------------------------------------------------------------------
// Waiting for several objects and a descriptor's input at once
// ---------------------------------------------------------------------------------------

namespace {

// Owns both ends of a pipe; the tests wait on the read end, fd[0].
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    close(fd[0]);
    close(fd[1]);
  }
  // Nobody reads the byte back, so the read end stays ready once this has been called.
  void Put() { EXPECT_EQ(write(fd[1], "x", 1), 1); }
};

struct Events {
  MVHANDLE h[3] = {MVCreateEvent(false, nullptr), MVCreateEvent(false, nullptr),
                   MVCreateEvent(false, nullptr)};
  ~Events() {
    for (MVHANDLE e : h) MVCloseHandle(e);
  }
};

}  // namespace

TEST(MultipleWait, GivesTheLowestSignalledObjectOrTheInput) {
  struct Case {
    const char* szWhat;
    bool bSet[3];
    bool bInput;
    int nExpected;
  };
  // The input ranks after the objects: with three events it reports index 3, and any signalled
  // event wins over it. With events 1 and 2 both set the result is index 1.
  const Case cases[] = {
      {"nothing", {false, false, false}, false, MV_WAIT_TIMEOUT},
      {"the second event", {false, true, false}, false, MV_WAIT_OBJECT_0 + 1},
      {"two events: the lower", {false, true, true}, false, MV_WAIT_OBJECT_0 + 1},
      {"an event before the input", {false, false, true}, true, MV_WAIT_OBJECT_0 + 2},
      {"the input alone", {false, false, false}, true, MV_WAIT_OBJECT_0 + 3},
  };
  for (const Case& c : cases) {
    // Fresh events and a fresh pipe for each case, so no signal or unread byte carries over.
    Events events;
    Pipe input;
    for (int i = 0; i < 3; ++i)
      if (c.bSet[i]) MVSetEvent(events.h[i]);
    if (c.bInput) input.Put();
    EXPECT_EQ(MVWaitForMultipleObjects(3, events.h, input.fd[0], 0), c.nExpected) << c.szWhat;
  }
}

TEST(MultipleWait, FollowsTheEventsStateBothWays) {
  Events events;
  // Waited for once before it is set, once while set, and again after its reset: the
  // descriptor behind the event follows every change.
  EXPECT_EQ(MVWaitForMultipleObjects(1, events.h, MV_INVALID_FILE, 0), MV_WAIT_TIMEOUT);
  MVSetEvent(events.h[0]);
  // Setting twice must not count twice: the single reset below has to clear it. The doubled reset
  // further down checks the same the other way round.
  MVSetEvent(events.h[0]);
  EXPECT_EQ(MVWaitForMultipleObjects(1, events.h, MV_INVALID_FILE, 0), MV_WAIT_OBJECT_0);
  EXPECT_EQ(MVWaitForSingleObject(events.h[0], 0), MV_WAIT_OBJECT_0);
  MVResetEvent(events.h[0]);
  EXPECT_EQ(MVWaitForMultipleObjects(1, events.h, MV_INVALID_FILE, 0), MV_WAIT_TIMEOUT);
  MVResetEvent(events.h[0]);
  MVSetEvent(events.h[0]);
  EXPECT_EQ(MVWaitForMultipleObjects(1, events.h, MV_INVALID_FILE, 0), MV_WAIT_OBJECT_0);
}

TEST(MultipleWait, EndsWhenAnotherThreadSetsAnEventOrWritesTheInput) {
  Events events;
  Pipe input;
  std::thread setter([&] {
    MVSleep(20);
    MVSetEvent(events.h[2]);
  });
  EXPECT_EQ(MVWaitForMultipleObjects(3, events.h, input.fd[0], MV_INFINITE), MV_WAIT_OBJECT_0 + 2);
  setter.join();
  // The event has index 2 and would win over the input at index 3, so it must be cleared first.
  // The join above ensures the set cannot arrive after this reset.
  MVResetEvent(events.h[2]);
  std::thread writer([&] {
    MVSleep(20);
    input.Put();
  });
  EXPECT_EQ(MVWaitForMultipleObjects(3, events.h, input.fd[0], 30000), MV_WAIT_OBJECT_0 + 3);
  writer.join();
}

TEST(MultipleWait, EndsWhenAThreadEnds) {
  Events events;
  // The event at index 0 is never set, so the wait can only be ended by the thread at index 1.
  MVHANDLE objects[2] = {events.h[0], MV_INVALID_HANDLE};
  objects[1] = MVCreateThread([](void*) -> std::uint32_t { return 5; }, nullptr, nullptr);
  ASSERT_NE(objects[1], MV_INVALID_HANDLE);
  EXPECT_EQ(MVWaitForMultipleObjects(2, objects, MV_INVALID_FILE, 30000), MV_WAIT_OBJECT_0 + 1);
  std::uint32_t dwCode = 0;
  ASSERT_TRUE(MVGetExitCodeThread(objects[1], &dwCode));
  EXPECT_EQ(dwCode, 5u) << "nothing of the thread runs once the wait says it has ended";
  MVCloseHandle(objects[1]);
}

TEST(MultipleWait, RefusesBadHandlesAndTooManyObjects) {
  Events events;
  MVHANDLE closed = MVCreateEvent(false, nullptr);
  MVCloseHandle(closed);
  const MVHANDLE withClosed[] = {events.h[0], closed};
  // Cleared so that the EBADF checked below must come from this wait.
  MVSetLastError(0);
  EXPECT_EQ(MVWaitForMultipleObjects(2, withClosed, MV_INVALID_FILE, 0), MV_WAIT_FAILED);
  EXPECT_EQ(MVGetLastError(), EBADF);
  const MVHANDLE many[MV_MAXIMUM_WAIT_OBJECTS + 1] = {};
  EXPECT_EQ(MVWaitForMultipleObjects(MV_MAXIMUM_WAIT_OBJECTS + 1, many, MV_INVALID_FILE, 0),
            MV_WAIT_FAILED);
  EXPECT_EQ(MVGetLastError(), EINVAL);
}
