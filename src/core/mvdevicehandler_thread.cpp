// The device-handler thread: it sets up the context, loads the active setup and moisture
// curve, and runs the main loop that answers the application's commands, delivers the
// notifications and serves the continuous reads, until command 2005 stops it or a step
// fails. A failure ends the thread with the DHThreadClose notification carrying the code.
// Each pass of the loop sleeps until a message comes, another thread hands something
// over, or a step has work (a request free to go, a notification to deliver, a continuous
// read or script command due), whichever is first; an idle thread wakes once a second.
#include "config/MVSetupFile.h"
#include "core/dhcontext.h"
#include "driver/pdd.h"
#include "notify/mvdevicemessage.h"
#include "operations/mvdevicehandler_ops.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvcodes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

// The longest the loop sleeps with nothing due: an idle thread wakes about once a second.
constexpr std::uint32_t IDLE_WAIT_MS = 1000;
constexpr std::uint32_t BACK_OFF_MS = 1000;
// How soon a request the link had no room for is looked at again: a pass of the loop.
constexpr std::uint32_t LINK_POLL_MS = 10;
// The most messages one command step answers. An application thread that calls in a loop
// always has its next message waiting; with the step bounded, every pass still reaches
// the quiet steps, the dispatch and the notifications. It is more than the 20 elements a
// request can carry, so that reads issued together still go out as one request.
constexpr int COMMANDS_PER_PASS = 32;

// Held by the running device-handler thread for its whole life: the context is one
// object, so a thread started while the last one still ends waits for it.
std::mutex g_ThreadLife;
std::atomic<bool> g_bThreadClaimed{false};

// A file of the application directory; the directory always leaves room for the name.
constexpr std::size_t PATH_CHARS = DH_APPDIR_CHARS + 16;

}  // namespace

CDHContext& TheDHContext() {
  static CDHContext context;
  return context;
}

std::mutex& DHThreadStartLock() {
  static std::mutex lock;
  return lock;
}

bool ClaimDHThread() {
  bool bClaimed = false;
  return g_bThreadClaimed.compare_exchange_strong(bClaimed, true);
}

void ReleaseDHThread() { g_bThreadClaimed = false; }

bool DHThreadClaimed() { return g_bThreadClaimed.load(); }

// ---------------------------------------------------------------------------------------
// Thread body, set-up and teardown
// ---------------------------------------------------------------------------------------

std::uint32_t VQMVH_Thread(void* pStart) {
  // The start record is shared by every start; take it before anything can wait.
  const DHThreadStart start = *static_cast<const DHThreadStart*>(pStart);
  { std::lock_guard<std::mutex> started(DHThreadStartLock()); }
  std::lock_guard<std::mutex> life(g_ThreadLife);
  CDHContext& dh = TheDHContext();

  MVLogText(MVLOG_CAT_DH, MVLOG_LVL_INFO, kModule, __LINE__,
            "Entering the PLMX Device Handler thread");
  int nResult = dh.SetUp(start);
  if (nResult == 0) nResult = start.nConnectResult;
  if (nResult == 0) {
    dh.m_hRouterEvent = CVQMsgRouter::MRGetEventHandle(dh.m_nRouterConn);
    if (dh.m_hRouterEvent == MV_INVALID_HANDLE) {
      MV_LOG_ERROR(dh.m_szMsg, kModule, "Invalid event handle returned from message router.");
      nResult = DH_BAD_ROUTER_EVENT;
    }
  }
  if (nResult == 0) nResult = dh.StartUp();
  if (nResult == 0) nResult = dh.MainLoop();

  // Slot 5 is given up before DHThreadClose is told: an application that answers it with
  // VQMVH_Init starts a thread that takes the slot and waits here for this one's end.
  CVQMsgRouter::MRDisconnect(dh.m_nRouterConn);
  ReleaseDHThread();
  if (nResult != 0) {
    DH_Msg_CodeText close{};
    close.nCode = nResult;
    dh.m_pDMS->QueueDHThreadClose(close);
    dh.m_pDMS->CheckSendAll();
  }
  dh.TearDown();
  return 0;
}

int CDHContext::SetUp(const DHThreadStart& start) {
  MVWcsCopy(m_szAppDir, DH_APPDIR_CHARS, start.szAppDir);
  MVWcsCopy(m_szPortName, DH_PORTNAME_CHARS, start.szPortName);
  m_hWnd = start.hWnd;
  m_nRouterConn = start.nConnectResult == 0 ? start.nRouterConn : -1;  // disconnected at the end
  m_hRouterEvent = MV_INVALID_HANDLE;
  m_nState = 0;
  m_bStop = 0;

  // Before anything can be queued, even the failure of the next steps.
  m_pDMS = &TheDeviceMessages();
  m_pDMS->InitDMS(m_hWnd, WM_DH_NOTIFY);

  m_pSetupFile = new (std::nothrow) MVSetupFile;
  m_pPDD = new (std::nothrow) CPDD;
  if (!m_pSetupFile || !m_pPDD) {
    MV_LOG_ERROR(m_szMsg, kModule, "Error starting '%s' device handler thread = %d.", "PLMX",
                 ENOMEM);
    return DH_THREAD_START_FAILED;
  }

  char szADirPath[DH_APPDIR_CHARS];
  MVWideToUtf8Field(szADirPath, sizeof szADirPath, m_szAppDir);
  int nResult = m_pPDD->PLMX_SetDirPath(szADirPath);
  if (nResult != 0)
    MVLogText(MVLOG_CAT_DH, MVLOG_LVL_INFO, kModule, __LINE__,
              "VQMVH_Thread's call to myDH.m_pPDD->PLMX_SetDirPath(szADirPath) failed");
  return nResult;
}

void CDHContext::TearDown() {
  // Searches the application left open would otherwise hold their directories for the
  // life of the process, one more with every restart.
  if (m_hSetupFind != MV_INVALID_HANDLE) MVFindClose(m_hSetupFind);
  if (m_hMoistureFind != MV_INVALID_HANDLE) MVFindClose(m_hMoistureFind);
  m_hSetupFind = m_hMoistureFind = MV_INVALID_HANDLE;

  m_Requests.CloseHandOff();
  delete m_pSetupFile;
  m_pSetupFile = nullptr;
  delete m_pPDD;  // closes the driver and with it the port and the comms thread
  m_pPDD = nullptr;
  m_nRouterConn = -1;
  m_hRouterEvent = MV_INVALID_HANDLE;
}

// ---------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------

int CDHContext::CopyDefaultIfMissing(const WCHAR* szActiveName, const WCHAR* szDefaultName) {
  WCHAR szActive[PATH_CHARS];
  WCHAR szDefault[PATH_CHARS];
  MVJoinPath(szActive, PATH_CHARS, m_szAppDir, szActiveName);
  MVJoinPath(szDefault, PATH_CHARS, m_szAppDir, szDefaultName);
  if (MVFileExists(szActive)) return 0;

  char szPath[4 * PATH_CHARS];
  MVWideToUtf8Field(szPath, sizeof szPath, szDefault);
  if (!MVFileExists(szDefault)) {
    MV_LOG_ERROR(m_szMsg, kModule, "file not found '%s' ", szPath);
    return DH_FILE_NOT_FOUND;
  }
  if (!MVCopyFile(szDefault, szActive, false)) {
    MV_LOG_ERROR(m_szMsg, kModule, "Copy from default file '%s' failed.  Error = %d.", szPath,
                 MVGetLastError());
    return DH_COPY_FAILED;
  }
  if (!MVSetFileAttributes(szActive, MV_FILE_ATTRIBUTE_NORMAL)) {
    int nError = MVGetLastError();
    MVWideToUtf8Field(szPath, sizeof szPath, szActive);
    MV_LOG_ERROR(m_szMsg, kModule, "Error setting attributes for file '%s'.  Error = %d.", szPath,
                 nError);
    return DH_ATTRIBUTES_FAILED;
  }
  return 0;
}

int CDHContext::StartUp() {
  m_hSetupFind = m_hMoistureFind = MV_INVALID_HANDLE;
  m_nPacketsReceived = 0;
  m_nPacketId = 1;
  m_Config.SetEMCalTemp(0.0);
  m_bSMRetareDone = 0;  // the unit's slope is taken over once more after each start

  m_Script.Reset();
  m_bScriptCompleteOwed = false;
  m_bLinkDownOwed = false;
  m_nOwedQuestions = 0;
  int nResult = m_Config.ResetConfiguration();
  if (nResult == 0) nResult = m_Requests.ResetRequestTable();
  if (nResult == 0) m_Requests.OpenHandOff();
  if (nResult == 0) nResult = m_Config.ResetMoistureTable();

  // What a copy or save killed midway left behind.
  if (int nStale = MVRemoveStaleTemporaries(m_szAppDir); nStale > 0)
    MV_LOG_INFO(m_szMsg, kModule, "Removed %d stale temporary file(s) from the application directory.",
                nStale);
  if (nResult == 0) nResult = CopyDefaultIfMissing(u"Active.dhs", u"Default.dhs");
  if (nResult == 0) nResult = m_Config.LoadSetup(*m_pSetupFile, m_szAppDir, u"Active.dhs");
  if (nResult == 0) nResult = CopyDefaultIfMissing(u"Active.dhm", u"Default.dhm");
  if (nResult == 0) nResult = m_Config.ReadMoistureCurves(*m_pSetupFile, m_szAppDir, u"Active.dhm");
  if (nResult != 0) return nResult;

  // A unit that does not come up is reported (CCUNotStarted); the start-up goes on.
  int bFailed = 0;
  nResult = StartDeviceComms(-1, 1, &bFailed);
  if (nResult != 0) return nResult;
  QueueSwitchQuestion();  // its result is not looked at

  return m_pDMS->QueueCode(DH_NOTIFY_STARTUPCOMPLETE);
}

// ---------------------------------------------------------------------------------------
// Main loop
// ---------------------------------------------------------------------------------------

int CDHContext::MainLoop() {
  m_bStop = 0;
  while (m_bStop == 0) {
    const MVHANDLE objects[] = {m_hRouterEvent, m_Requests.HandOffEvent()};
    int nWait = MVWaitForMultipleObjects(2, objects, MV_INVALID_FILE, NextWorkMs());
    // A hand-over is taken in every pass; its wake-up makes a quiet pass.
    if (nWait == MV_WAIT_OBJECT_0 + 1) {
      MVResetEvent(m_Requests.HandOffEvent());
      nWait = MV_WAIT_TIMEOUT;
    }
    bool bMessagePass = nWait == MV_WAIT_OBJECT_0;
    bool bQuietPass = nWait == MV_WAIT_TIMEOUT;
    if (nWait == MV_WAIT_FAILED) {
      MV_LOG_ERROR(m_szMsg, kModule, "WAIT FAILED for Msg Rtr in DH! ErrorCode: %d",
                   MVGetLastError());
      continue;
    }
    if (!bMessagePass && !bQuietPass) {
      MV_LOG_ERROR(m_szMsg, kModule, "Invalid Database Command = %d.", nWait);
      MVPause(BACK_OFF_MS);
      continue;
    }

    int nResult = VQMVH_CheckForApplicationMsgs();
    if (nResult != 0) return nResult;
    TellOwedLinkDown();

    if (bQuietPass && m_nState == COMM_HEARD && m_bStop == 0) {
      nResult = ContinuousReadStep();
      if (nResult == 0) nResult = ScriptStep();
      if (nResult != 0) return nResult;
    }

    // Set tares the application handed over become requests in every pass.
    if (m_bStop == 0) TakeSetTareHandOffs();
    if ((m_nState == COMM_STARTED || m_nState == COMM_HEARD) && m_bStop == 0) {
      AskOwedQuestions();
      nResult = DispatchRequest();
      if (nResult != 0) return nResult;
      // Overdue replies are looked for in every pass, not only after an intake: a unit
      // that took a request and then says nothing sends no packet that would run the walk.
      // Its result is the intake's and, as there, ends nothing.
      CheckOverdueReplies();
    }
  }
  return 0;
}

std::uint32_t CDHContext::NextWorkMs() {
  // Commands the driver held, notifications still queued (a blocked mailbox has cost its
  // pause already) and a request free to go are work for the very next pass.
  if (m_pPDD->HoldsCommands() || m_pDMS->UsedHead() != -1) return 0;
  const bool bSending = m_nState == COMM_STARTED || m_nState == COMM_HEARD;
  if (!bSending) return IDLE_WAIT_MS;
  const bool bFreeToGo = !ValidRequest(m_Requests.Head(RequestList::Reply)) &&
                         ValidRequest(m_Requests.Head(RequestList::Request));
  if (bFreeToGo && LinkHasRoom(m_Requests.Head(RequestList::Request))) return 0;
  const std::uint32_t dwNow = MVGetTickCount();
  std::uint32_t dwDue = OverdueDueMs(dwNow);
  // Nothing announces that the comms thread has taken messages off a full link: the
  // request is looked at again a pass later.
  if (bFreeToGo) dwDue = std::min(dwDue, LINK_POLL_MS);
  if (m_nState == COMM_HEARD)
    dwDue = std::min({dwDue, ContinuousDueMs(dwNow), m_Script.DueMs(dwNow)});
  // Ticks are whole milliseconds, cut: waking a millisecond past the due tick never
  // makes a period or a delay shorter than it is.
  if (dwDue == 0) return 0;
  return dwDue < IDLE_WAIT_MS ? dwDue + 1 : IDLE_WAIT_MS;
}

int CDHContext::VQMVH_CheckForApplicationMsgs() {
  for (int nTaken = 0; nTaken < COMMANDS_PER_PASS; ++nTaken) {
    int nReplyHandle = 0;
    int nSeqNum = 0;
    void* pBlock = nullptr;
    // Commands the driver held while it read the router itself (bring-up, downloads) come
    // first: they arrived before anything still waiting in the router.
    int nResult = m_pPDD->TakeHeldCommand(&nReplyHandle, &nSeqNum, &pBlock)
                      ? 0
                      : CVQMsgRouter::MRReadMessage(m_nRouterConn, &nReplyHandle, &nSeqNum,
                                                    &pBlock, 0);
    if (nResult != 0) {
      if (nResult != VQ_ERR_NO_MESSAGE) MVPause(BACK_OFF_MS);
      break;
    }
    DHCommand& cmd = *static_cast<DHCommand*>(pBlock);
    if (MVTraceOn(TRACE_DH_ROUTER))
      MVTraceLine(m_szTrace, "\n[DH<-MR](%d) Read From MR; Slot#=%d,MsgID=%d,Seqnum=%d",
                  MVTraceTick(), m_nRouterConn, cmd.nCommand, nSeqNum);

    bool bPacket = false;
    PacketRecord packet;
    if (cmd.nCommand == DHC_SHUTDOWN) {
      if (MVTraceOn(TRACE_DEV_TO_PDD))
        MVTraceLine(m_szTrace, "\n[Dev->PDD](%d) PDD_CloseDeviceHandler", MVTraceTick());
      m_pPDD->PDD_CloseDeviceHandler();
      m_bStop = 1;
      cmd.nResult = 0;
    } else if (cmd.nCommand == DHC_PACKETRECORD) {
      // The record is copied out, so the comms thread has its block back with the reply.
      std::memcpy(&packet, cmd.Params.byRaw, sizeof packet);
      MarkBlockRead(cmd);  // DH_PACKET_TAKEN, ordered after the copy: the block is free again
      bPacket = true;
    } else {
      // A set tare handed over before this command was sent goes on the queue first.
      TakeSetTareHandOffs();
      cmd.nResult = RunCommand(cmd);
    }

    nResult = CVQMsgRouter::MRSendReply(nReplyHandle, nSeqNum);
    if (MVTraceOn(TRACE_DH_ROUTER))
      MVTraceLine(m_szTrace, "\n[DH->MR](%d) Send Reply TO MR; nType=%d,Seqnum=%d", MVTraceTick(),
                  nReplyHandle, nSeqNum);

    // The record is taken in once the comms thread has its reply, so that whatever the
    // intake sends to the unit (a setup, a display echo) finds the comms thread free.
    if (bPacket) CheckForDeviceMsgs(packet);

    if (nResult != 0) {
      if (nResult != VQ_ERR_NO_MESSAGE) MVPause(BACK_OFF_MS);
      break;
    }
    if (m_bStop) break;
  }

  if (m_bStop) {
    MV_LOG_INFO(m_szMsg, kModule, "VQMVH_CheckForApplicationMsgs CheckSendAll not Called.%d",
                m_bStop);
  } else if (m_pDMS->CheckSendAll() != 0) {
    MVPause(BACK_OFF_MS);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Continuous reads
// ---------------------------------------------------------------------------------------

std::uint32_t CDHContext::ContinuousDueMs(std::uint32_t dwNow) const {
  std::uint32_t dwDue = MV_INFINITE;
  for (int i : m_Requests.Walk(RequestList::Continuous)) {
    const RequestRecord& entry = m_Requests[i];
    const std::uint32_t dwPeriod = entry.nPeriod > 0 ? static_cast<std::uint32_t>(entry.nPeriod) : 0;
    dwDue = std::min(dwDue, MVTickRemaining(dwNow, entry.dwTimeStamp, dwPeriod));
  }
  return dwDue;
}

int CDHContext::ContinuousCarrier(const RequestRecord& entry) const {
  const int e = entry.nElement;
  int nRoom = -1;
  for (int q : m_Requests.Walk(RequestList::Request)) {
    const RequestRecord& req = m_Requests[q];
    if (req.nRType != entry.nRType) continue;
    if (entry.nRType == RT_QUERY_VERSION && req.dwActionValue == entry.dwActionValue) return q;
    if (entry.nRType != RT_READ_ANALOG) continue;
    // A read that lists the element already carries it; else the first with room.
    if (!ValidElementNumber(e) || ListedAt(req, e) >= 0) return q;
    if (nRoom < 0 && CanList(req, e)) nRoom = q;
  }
  return nRoom;
}

// A reading that finds its table full (no request record, no notification entry) is late,
// never lost: it is due again a pass later rather than a period later, and the step goes
// on with the other entries.
static void DeferReading(RequestRecord& entry, std::uint32_t dwNow) {
  constexpr std::uint32_t RETRY_MS = 10;
  const std::uint32_t dwPeriod = entry.nPeriod > 0 ? static_cast<std::uint32_t>(entry.nPeriod) : 0;
  entry.dwTimeStamp = dwNow - (dwPeriod > RETRY_MS ? dwPeriod - RETRY_MS : 0);
}

int CDHContext::ContinuousReadStep() {
  const std::uint32_t dwNow = MVGetTickCount();
  for (int i : m_Requests.Walk(RequestList::Continuous)) {
    RequestRecord& entry = m_Requests[i];
    if (static_cast<std::int64_t>(MVTickElapsed(dwNow, entry.dwTimeStamp)) < entry.nPeriod)
      continue;

    const int e = entry.nElement;
    const bool bElement = ValidElementNumber(e);
    if (bElement && entry.nRSource != RSRC_DEVICE_HANDLER && m_Config.Elements()[e].nSource != SRC_DEVICE) {
      if (m_pDMS->FreeHead() < 0) {
        DeferReading(entry, dwNow);
        continue;
      }
      entry.dwTimeStamp = dwNow;
      int nResult = QueueElementValue(DH_NOTIFY_ANALOGDATA, e);
      if (nResult != 0) return nResult;
      continue;
    }

    // A waiting request may carry this read too.
    const std::uint32_t dwMask = bElement ? m_Config.Elements()[e].dwDataMask : 0;
    if (int q = ContinuousCarrier(entry); q >= 0) {
      entry.dwTimeStamp = dwNow;
      if (entry.nRType == RT_READ_ANALOG) {
        m_Requests[q].dwActionValue |= dwMask;
        if (bElement) ListContinuousElement(m_Requests[q], e);
      }
      continue;
    }
    // A set tare handed over from the application's thread may take the last record
    // between the look and the allocation.
    int nNew = -1;
    int nResult = m_Requests.RequestRecordFree()
                      ? NewRequest(entry.nRType,
                                   entry.nRType == RT_QUERY_VERSION ? entry.dwActionValue : dwMask,
                                   entry.nRSource, &nNew)
                      : DH_TABLE_FULL;
    if (nResult == DH_TABLE_FULL) {
      DeferReading(entry, dwNow);
      continue;
    }
    if (nResult != 0) return nResult;
    entry.dwTimeStamp = dwNow;
    RequestRecord& r = m_Requests[nNew];
    r.nElement = e;
    if (bElement) ListContinuousElement(r, e);  // a list entry must name an element
    nResult = m_Requests.QueueRequest(nNew, POS_TAIL);
    if (nResult != 0) return nResult;
  }
  return 0;
}

}  // namespace mvdh
