// The window stand-in: a registry of notification sinks called synchronously.
#include "platform/mvplatform.h"

#include <cerrno>
#include <condition_variable>
#include <map>
#include <thread>

namespace {

struct MVWindow {
  WNDPROC pfnProc;
  void* pContext;
};

// A call of a window procedure under way. Sending a message allocates nothing: calls take
// one of these fixed slots (and wait for one in the unlikely case that all are busy).
struct MVWindowCall {
  HWND hWnd = 0;  // 0: the slot is free
  std::thread::id caller;
};
constexpr int kMaxCalls = 32;

std::mutex g_windowLock;
std::condition_variable g_windowCallDone;
std::map<HWND, MVWindow> g_windows;
MVWindowCall g_calls[kMaxCalls];
HWND g_nextWindow = 1;

MVWindowCall* FreeCallSlot() {
  for (MVWindowCall& call : g_calls)
    if (call.hWnd == 0) return &call;
  return nullptr;
}

bool CalledFromOtherThreads(HWND hWnd) {
  for (const MVWindowCall& call : g_calls)
    if (call.hWnd == hWnd && call.caller != std::this_thread::get_id()) return true;
  return false;
}

}  // namespace

HWND MVCreateWindow(WNDPROC pfnProc, void* pContext) {
  if (!pfnProc) return 0;
  std::lock_guard<std::mutex> lock(g_windowLock);
  HWND hWnd = g_nextWindow++;
  if (g_nextWindow == 0) g_nextWindow = 1;
  g_windows[hWnd] = MVWindow{pfnProc, pContext};
  return hWnd;
}

void MVDestroyWindow(HWND hWnd) {
  std::unique_lock<std::mutex> lock(g_windowLock);
  g_windows.erase(hWnd);
  // Wait for calls under way on other threads; a procedure may destroy its own window.
  g_windowCallDone.wait(lock, [&] { return !CalledFromOtherThreads(hWnd); });
}

namespace mvdh {

std::intptr_t MVSendMessage(HWND hWnd, std::uint32_t uMsg, std::uintptr_t wParam,
                            std::intptr_t lParam) {
  MVWindow window{};
  MVWindowCall* call = nullptr;
  {
    std::unique_lock<std::mutex> lock(g_windowLock);
    g_windowCallDone.wait(lock, [&] { return (call = FreeCallSlot()) != nullptr; });
    auto it = g_windows.find(hWnd);
    if (it == g_windows.end()) {
      MVSetLastError(EBADF);
      return 0;
    }
    window = it->second;
    *call = MVWindowCall{hWnd, std::this_thread::get_id()};
  }
  MVSetLastError(0);
  std::intptr_t result = window.pfnProc(hWnd, uMsg, wParam, lParam, window.pContext);
  {
    std::lock_guard<std::mutex> lock(g_windowLock);
    call->hWnd = 0;
  }
  g_windowCallDone.notify_all();
  return result;
}

}  // namespace mvdh
