// Platform types shared by the device handler and the application that loads it.
//
// The library came from a cab computer whose interfaces used 16-bit wide strings and
// window messages. On this platform a wide string is a UTF-16 text of char16_t, and a
// "window" is a notification sink: a procedure registered with MVCreateWindow that the
// library calls synchronously, on its own thread, for every message it sends.
#pragma once

#include <cstddef>
#include <cstdint>

using WCHAR = char16_t;

using HWND = std::uint32_t;  // 0 = no window

using WNDPROC = std::intptr_t (*)(HWND hWnd, std::uint32_t uMsg, std::uintptr_t wParam,
                                  std::intptr_t lParam, void* pContext);

// Registers a notification sink. pContext is handed back to the procedure on every call.
// Returns 0 when pfnProc is null.
HWND MVCreateWindow(WNDPROC pfnProc, void* pContext);

// Unregisters the sink. A message sent to it afterwards returns 0 with a nonzero system
// error. Waits for a call of the procedure that is under way on another thread to return.
void MVDestroyWindow(HWND hWnd);
