#include "platform/mvplatform.h"
#include "platform/mvtesthooks.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace mvdh;

TEST(Events, WaitGivesSignalledTimedOutOrFailed) {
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
  EXPECT_EQ(MVTickElapsed(10, 0xFFFFFFF6u), 20u) << "10 ms after a wrap from 2^32-10";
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
  MVPause(60000);
  EXPECT_LT(MVTickElapsed(MVGetTickCount(), a), 5000u);
  MVSetPauseDivisorForTests(1);
}

TEST(LastError, IsPerThread) {
  MVSetLastError(42);
  MVHANDLE t = MVCreateThread(
      [](void*) -> std::uint32_t {
        std::uint32_t before = static_cast<std::uint32_t>(MVGetLastError());
        MVSetLastError(5);
        return before;
      },
      nullptr, nullptr);
  MVWaitForSingleObject(t, 5000);
  std::uint32_t dwCode = 99;
  MVGetExitCodeThread(t, &dwCode);
  MVCloseHandle(t);
  EXPECT_EQ(dwCode, 0u);
  EXPECT_EQ(MVGetLastError(), 42);
}
