/*
 * Checks that sending to a window runs its procedure before returning, passing back both its
 * result and its last error, and that a destroyed window is refused.
 */
#include "platform/mvplatform.h"

#include <gtest/gtest.h>

using namespace mvdh;

namespace {
std::intptr_t Proc(HWND, std::uint32_t uMsg, std::uintptr_t wParam, std::intptr_t lParam,
                   void* pContext) {
  *static_cast<int*>(pContext) += 1;
  // Message 2 leaves an error and others leave 0, so the test can tell them apart.
  MVSetLastError(uMsg == 2 ? 1460 : 0);
  return static_cast<std::intptr_t>(wParam) + lParam;
}
}  // namespace

TEST(Window, SendCallsTheProcedureAndReturnsItsResult) {
  int nCalls = 0;
  HWND h = MVCreateWindow(Proc, &nCalls);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(MVSendMessage(h, 33169, 3000, 1), 3001);
  EXPECT_EQ(nCalls, 1);
  EXPECT_EQ(MVGetLastError(), 0);
  EXPECT_EQ(MVSendMessage(h, 2, 0, 0), 0);
  EXPECT_EQ(MVGetLastError(), 1460) << "what the procedure left";
  MVDestroyWindow(h);
  // Cleared so that the error seen next must come from the refused send.
  MVSetLastError(0);
  EXPECT_EQ(MVSendMessage(h, 33169, 3000, 1), 0);
  EXPECT_NE(MVGetLastError(), 0) << "unknown window";
  EXPECT_EQ(nCalls, 2);
  EXPECT_EQ(MVCreateWindow(nullptr, nullptr), 0u);
}
