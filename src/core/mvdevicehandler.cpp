// CMVDeviceHandler: construction, the start of the device-handler thread, the
// communication trace settings and the mailbox. The routed operations are in
// mvdevicehandler_stubs*.cpp, the thread itself in mvdevicehandler_thread.cpp.
#include "core/dhcontext.h"
#include "notify/mvdevicemessage.h"
#include "platform/MVDeviceCommLog.h"

#include <cerrno>

using namespace mvdh;

namespace {

const char* const kModule = "mvdevicehandler";

// Handed to each new device-handler thread, which copies it as its first act.
DHThreadStart g_ThreadStart;

// A directory or port name that does not fit its field whole. Cutting it would name
// another directory or device, so such a name is refused.
bool FitsWhole(const WCHAR* szText, std::size_t nCap) {
  return szText && MVWcsLen(szText) < nCap;
}

// The directory also goes to the driver, and the port name to the system, as UTF-8 text
// of at most nCap - 1 bytes.
bool FitsAsUtf8(const WCHAR* szText, std::size_t nCap) {
  return MVWideToUtf8(szText).size() < nCap;
}

int RefuseSecondThread(char* szMsg) {
  MV_LOG_ERROR(szMsg, kModule, "A device handler thread is running already; none is started.");
  return DH_THREAD_RUNNING;
}

}  // namespace

CMVDeviceHandler::CMVDeviceHandler()
    : m_szAppDir{},
      m_szMsg{},
      m_hThread(MV_INVALID_HANDLE),
      m_nRouterConn(-1),
      m_hWnd(0),
      m_szPortName{} {}

int CMVDeviceHandler::VQMVH_Init(int nRouterConnection, const WCHAR* szAppDir, HWND hWindow,
                                 const WCHAR* szPortName) {
  if (!szAppDir || !szPortName || !FitsWhole(szAppDir, DH_APPDIR_CHARS) ||
      !FitsAsUtf8(szAppDir, DH_APPDIR_CHARS) || !FitsWhole(szPortName, DH_PORTNAME_CHARS) ||
      !FitsAsUtf8(szPortName, DH_PORTNAME_CHARS)) {
    MV_LOG_ERROR(m_szMsg, kModule, "Error starting '%s' device handler thread = %d.", "PLMX",
                 (!szAppDir || !szPortName) ? EINVAL : ENAMETOOLONG);
    return DH_THREAD_START_FAILED;
  }
  // A refused start leaves the settings of the thread that runs as they are: its calls go
  // on through its own connection and its setup loads use its own directory. (The claim
  // in StartThread decides between two starts made at once.)
  if (DHThreadClaimed()) return RefuseSecondThread(m_szMsg);
  m_nRouterConn = nRouterConnection;
  m_hWnd = hWindow;
  MVWcsCopy(m_szAppDir, DH_APPDIR_CHARS, szAppDir);
  MVWcsCopy(m_szPortName, DH_PORTNAME_CHARS, szPortName);
  return StartThread();
}

int CMVDeviceHandler::StartThread() {
  // One device-handler thread per process: a second would find slot 5 taken and end with
  // DHThreadClose, which the application would take for the end of the running one.
  if (!ClaimDHThread()) return RefuseSecondThread(m_szMsg);
  g_ThreadStart.hWnd = m_hWnd;
  MVWcsCopy(g_ThreadStart.szAppDir, DH_APPDIR_CHARS, m_szAppDir);
  MVWcsCopy(g_ThreadStart.szPortName, DH_PORTNAME_CHARS, m_szPortName);
  // Slot 5 is the thread's from here on, before the thread runs: a call made as soon as
  // VQMVH_Init has returned waits in the router until the thread answers it, and a
  // shutdown sent then is taken like any other.
  g_ThreadStart.nRouterConn = -1;
  g_ThreadStart.nConnectResult =
      CVQMsgRouter::MRConnect(static_cast<int>(MVGetCurrentThreadId()), DH_ROUTER_SLOT,
                              &g_ThreadStart.nRouterConn, 0);

  MVLogText(MVLOG_CAT_DH, MVLOG_LVL_INFO, kModule, __LINE__, "VQMVH_Init-Starting Thread");
  std::lock_guard<std::mutex> started(DHThreadStartLock());
  std::uint32_t dwThreadId = 0;
  MVHANDLE hThread = MVCreateThread(VQMVH_Thread, &g_ThreadStart, &dwThreadId);
  if (hThread == MV_INVALID_HANDLE) {
    int nError = MVGetLastError();
    if (g_ThreadStart.nConnectResult == 0) CVQMsgRouter::MRDisconnect(g_ThreadStart.nRouterConn);
    ReleaseDHThread();
    MV_LOG_ERROR(m_szMsg, kModule, "Error starting '%s' device handler thread = %d.", "PLMX",
                 nError);
    m_hThread = MV_INVALID_HANDLE;
    return DH_THREAD_START_FAILED;
  }
  m_hThread = hThread;
  return 0;
}

int CMVDeviceHandler::VQMVH_DeviceCommLogging(int nFlags, int nMode, const WCHAR* szPath) {
  return MVSetCommTrace(nFlags, nMode, szPath);
}

void CMVDeviceHandler::VQMVH_GetWinMsgData(DH_Windows_Msg_Structure& msg) {
  VQMVH_GetWinMsgDataFromMailbox(msg);
}
