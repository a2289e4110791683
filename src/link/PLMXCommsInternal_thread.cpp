// The comms thread: it owns the serial port, takes outgoing packets from the router, runs
// the link conversation for each, listens when nothing is to be sent, and hands every
// received frame or link error to the device-handler thread as a packet record.
//
// The thread sleeps until there is work: while the link is enabled it waits on its router
// event and the port's input at once, so an outgoing packet is taken up and a frame the
// unit sends on its own is read (and acknowledged) as soon as it comes. Every wait also
// ends on the terminate event and is bounded (COMMS_WAIT_MS, frame reads 150 ms a byte,
// replies 1000 ms), so the thread ends well inside the 5000 ms that close waits for it.
#include "link/PLMXCommsInternal.h"

#include "VQMsgRouter.h"

#include <atomic>
#include <cstring>
#include <memory>

namespace mvdh {

namespace {

const char* const kModule = "PLMXCommsInternal";

// The longest wait while nothing happens: the thread wakes about once a second.
constexpr std::uint32_t COMMS_WAIT_MS = 1000;
constexpr std::uint32_t WAIT_FAILED_PAUSE_MS = 100;  // a failed wait never spins
constexpr std::uint32_t STOP_PAUSE_MS = 100;
constexpr int COMMS_THREAD_PRIORITY = 4;  // one step below normal

// Packet types answered through the router as soon as the unit's first frame is read,
// so that a file transfer goes on at the pace of the unit's acknowledgements.
bool RepliedAtFirstFrame(std::uint8_t byType) { return byType == 2 || byType == 3; }

// The blocks of the thread's messages to the device handler. The table lives as long as
// the process, not the thread: a record the device handler has not read yet still points
// into it after the thread has ended. Only the thread connected as slot 7 uses it; the
// next thread can connect only after the last one has let go of the slot.
DHCommand g_CommsBlocks[MSG_BLOCKS];
// Where the search for a free block starts; it survives thread restarts.
std::atomic<int> g_nCommsNextBlock{0};

}  // namespace

std::uint32_t PLMXCommsThreadProc(void* pStart) {
  std::unique_ptr<CommsThreadStart> start(static_cast<CommsThreadStart*>(pStart));
  MVSetCurrentThreadPriority(COMMS_THREAD_PRIORITY);  // a refusal changes nothing
  std::uint32_t dwExitCode;
  {
    PLMXCommsInternal engine(*start);
    dwExitCode = engine.Run();
  }
  MVSerialClose(start->hLine);
  return dwExitCode;
}

PLMXCommsInternal::PLMXCommsInternal(const CommsThreadStart& start)
    : m_hPort(start.hPort),
      m_hStateEvent(MV_INVALID_HANDLE),
      m_hTerminateEvent(MV_INVALID_HANDLE),
      m_szStateEventName{},
      m_szTerminateEventName{},
      m_Out{},
      m_Record{},
      m_nRouterConn(-1),
      m_hRouterEvent(MV_INVALID_HANDLE),
      m_Line(start.hLine),
      m_Link(m_Line, this),
      m_hLine(start.hLine),
      m_nReplyHandle(0),
      m_nSeqNum(0),
      m_bReplyOwed(false),
      m_bAnswerAwaited(true),
      m_dwExitCode(COMMS_EXIT_STOPPED),
      m_szMsg{},
      m_szTrace{} {
  m_Link.SetTimeouts(start.timeouts);
}

std::uint32_t PLMXCommsInternal::Run() {
  for (DHCommand& block : g_CommsBlocks)
    if (BlockIsFree(block)) InitMessageBlock(block, MSG_COMMAND_TO_COMMS);
  State state = State::Connect;
  while (state != State::End) {
    switch (state) {
      case State::Connect: state = Connect(); break;
      case State::Idle: state = Idle(); break;
      case State::Poll: state = Poll(); break;
      case State::Converse: state = Converse(); break;
      case State::Listen: state = Listen(); break;
      case State::Fail: state = FailLink(); break;
      case State::Deliver: state = Deliver(); break;
      case State::Emulate: state = Emulate(); break;
      case State::Stop: state = Stop(); break;
      case State::End: break;
    }
  }
  return m_dwExitCode;
}

PLMXCommsInternal::State PLMXCommsInternal::Connect() {
  LinkEventNames(m_hPort, m_szStateEventName, m_szTerminateEventName);
  m_hStateEvent = MVCreateEvent(false, m_szStateEventName);
  m_hTerminateEvent = MVCreateEvent(false, m_szTerminateEventName);
  if (m_hStateEvent == MV_INVALID_HANDLE || m_hTerminateEvent == MV_INVALID_HANDLE) {
    MV_LOG_ERROR(m_szMsg, kModule, "[COMMS]Error creating events:%d", MVGetLastError());
    return EndWithoutRouter();
  }
  int nResult = CVQMsgRouter::MRConnect(static_cast<int>(MVGetCurrentThreadId()),
                                        COMMS_ROUTER_SLOT, &m_nRouterConn, 0);
  if (nResult != VQ_OK) {
    m_nRouterConn = -1;
    MV_LOG_ERROR(m_szMsg, kModule, "[COMMS]Error Connecting to message Router:%d", nResult);
    return EndWithoutRouter();
  }
  m_hRouterEvent = CVQMsgRouter::MRGetEventHandle(m_nRouterConn);
  if (m_hRouterEvent == MV_INVALID_HANDLE) {
    MV_LOG_ERROR(m_szMsg, kModule, "Invalid event handle returned from message router.");
    return EndWithoutRouter();
  }
  MVSetEvent(m_hStateEvent);
  return State::Idle;
}

PLMXCommsInternal::State PLMXCommsInternal::EndWithoutRouter() {
  Disconnect();
  m_dwExitCode = COMMS_EXIT_NO_ROUTER;
  return State::End;
}

void PLMXCommsInternal::Disconnect() {
  if (m_nRouterConn != -1) CVQMsgRouter::MRDisconnect(m_nRouterConn);
  m_nRouterConn = -1;
  m_hRouterEvent = MV_INVALID_HANDLE;
  if (m_hStateEvent != MV_INVALID_HANDLE) MVCloseHandle(m_hStateEvent);
  if (m_hTerminateEvent != MV_INVALID_HANDLE) MVCloseHandle(m_hTerminateEvent);
  m_hStateEvent = MV_INVALID_HANDLE;
  m_hTerminateEvent = MV_INVALID_HANDLE;
}

bool PLMXCommsInternal::StopRequested() {
  return MVWaitForSingleObject(m_hTerminateEvent, 0) == MV_WAIT_OBJECT_0;
}

PLMXCommsInternal::State PLMXCommsInternal::Idle() {
  const MVHANDLE objects[] = {m_hTerminateEvent, m_hStateEvent};
  switch (MVWaitForMultipleObjects(2, objects, MV_INVALID_FILE, COMMS_WAIT_MS)) {
    case MV_WAIT_OBJECT_0: return State::Stop;
    case MV_WAIT_OBJECT_0 + 1: return State::Poll;
    case MV_WAIT_FAILED: MVSleep(WAIT_FAILED_PAUSE_MS); return State::Idle;
    default: return State::Idle;
  }
}

PLMXCommsInternal::State PLMXCommsInternal::Poll() {
  m_Link.ResetCounters();
  const MVHANDLE objects[] = {m_hTerminateEvent, m_hRouterEvent};
  const int nWait = MVWaitForMultipleObjects(2, objects, m_hLine, COMMS_WAIT_MS);
  if (nWait == MV_WAIT_OBJECT_0) return State::Stop;
  if (nWait == MV_WAIT_FAILED) MVSleep(WAIT_FAILED_PAUSE_MS);
  // The link may have been disabled while the thread waited.
  const bool bEnabled = MVWaitForSingleObject(m_hStateEvent, 0) == MV_WAIT_OBJECT_0;
  if (!bEnabled || nWait == MV_WAIT_TIMEOUT || nWait == MV_WAIT_FAILED) return State::Idle;
  if (nWait == MV_WAIT_OBJECT_0 + 2) return State::Listen;  // the unit sends on its own

  int nReplyHandle = 0;
  int nSeqNum = 0;
  void* pBlock = nullptr;
  int nResult = CVQMsgRouter::MRReadMessage(m_nRouterConn, &nReplyHandle, &nSeqNum, &pBlock, 0);
  if (nResult != VQ_OK || !pBlock) return State::Idle;
  DHCommand& block = *static_cast<DHCommand*>(pBlock);
  std::memcpy(&m_Out, block.Params.byRaw, sizeof m_Out);
  MarkBlockRead(block);
  m_nReplyHandle = nReplyHandle;
  m_nSeqNum = nSeqNum;
  std::uint8_t byType = m_Out.byFrame[FRAME_TYPE];
  m_bAnswerAwaited = byType != PTYPE_NO_ANSWER;
  m_bReplyOwed = RepliedAtFirstFrame(byType);
  if (MVTraceOn(TRACE_PDD_SEND))
    MVTraceLine(m_szTrace, "\n[PDD<-MR](%d) Read From MR; Slot#=%d,Type=%d,Seqnum=%d",
                MVTraceTick(), m_nRouterConn, byType, nSeqNum);
  return m_Out.byEmulation ? State::Emulate : State::Converse;
}

void PLMXCommsInternal::FrameRead(const std::uint8_t*) {
  if (!m_bReplyOwed) return;
  m_bReplyOwed = false;
  CVQMsgRouter::MRSendReply(m_nReplyHandle, m_nSeqNum);
  if (MVTraceOn(TRACE_PDD_SEND))
    MVTraceLine(m_szTrace, "\n[PDD->MR](%d) Send REPLY To MR; type=%d seqnum=%d", MVTraceTick(),
                m_Out.byFrame[FRAME_TYPE], m_nSeqNum);
}

PLMXCommsInternal::State PLMXCommsInternal::Converse() {
  return AfterConversation(
      m_Link.Converse(&m_Out, m_bAnswerAwaited, m_Out.byReplyFlag != 0, m_Record));
}

PLMXCommsInternal::State PLMXCommsInternal::Listen() {
  return AfterConversation(m_Link.Converse(nullptr, false, false, m_Record));
}

PLMXCommsInternal::State PLMXCommsInternal::AfterConversation(ConversationEnd end) {
  m_bReplyOwed = false;  // a message is answered only while its own conversation runs
  switch (end) {
    case ConversationEnd::Deliver: return State::Deliver;
    case ConversationEnd::Acknowledged: ClearWork(); return State::Idle;
    case ConversationEnd::Quiet: return State::Idle;
    case ConversationEnd::LinkError: return State::Fail;
    case ConversationEnd::Stop: return State::Stop;
  }
  return State::Idle;
}

PLMXCommsInternal::State PLMXCommsInternal::FailLink() {
  // The link stays disabled until the device handler acts.
  MVResetEvent(m_hStateEvent);
  m_Record.nLinkError = m_Link.LinkErrorCode();
  m_Record.nPlatformError = m_Link.PlatformError();
  return State::Deliver;
}

PLMXCommsInternal::State PLMXCommsInternal::Deliver() {
  m_Record.byEmulation = m_Out.byEmulation;
  m_Record.byTimeouts = m_Link.TimeoutCount();
  m_Record.byNaks = m_Link.NakCount();
  m_Record.byBadFrames = m_Link.BadFrameCount();
  int nBlock = FindFreeBlock(g_CommsBlocks, g_nCommsNextBlock.load(std::memory_order_relaxed));
  if (nBlock < 0) {
    MV_LOG_ERROR(m_szMsg, kModule, "[COMMS]Error no Empties!");
    ClearWork();
    return State::Idle;
  }
  DHCommand& block = g_CommsBlocks[nBlock];
  block.nCommand = DHC_PACKETRECORD;
  std::memcpy(block.Params.byRaw, &m_Record, sizeof m_Record);
  MarkBlockUnread(block);
  int nNext = FindFreeBlock(g_CommsBlocks, (nBlock + 1) % MSG_BLOCKS);
  g_nCommsNextBlock.store(nNext < 0 ? (nBlock + 1) % MSG_BLOCKS : nNext,
                          std::memory_order_relaxed);

  int nSeqNum = 0;
  int nResult = CVQMsgRouter::MRSendMessage(m_nRouterConn, DH_ROUTER_SLOT, &block, &nSeqNum);
  if (nResult != VQ_OK) {
    MV_LOG_ERROR(m_szMsg, kModule, "Error Sending message to DH:%d", nResult);
    MarkBlockRead(block);  // never queued: the block is free again
  }
  if (MVTraceOn(TRACE_PDD_SEND))
    MVTraceLine(m_szTrace, "\n[PDD->MR](%d) Send To MR; Slot#=%d type=%d seqnum=%d",
                MVTraceTick(), m_nRouterConn, m_Record.byFrame[FRAME_TYPE], nSeqNum);
  if (nResult == VQ_OK) {
    // The device handler replies once its intake has dealt with the record.
    if (CVQMsgRouter::MRReadReply(m_nRouterConn, nSeqNum, LINK_REPLY_WAIT_MS) == VQ_ERR_TIMEOUT) {
      MV_LOG_ERROR(m_szMsg, kModule, "[COMMS]MR Read Reply TIMEOUT.");
      CVQMsgRouter::MRForgetReply(m_nRouterConn, nSeqNum);  // the reply is not waited for again
    } else if (MVTraceOn(TRACE_PDD_SEND))
      MVTraceLine(m_szTrace, "\n[PDD<-MR](%d) Read Reply from MR; seqnum=%d", MVTraceTick(),
                  nSeqNum);
  }
  ClearWork();
  return State::Idle;
}

PLMXCommsInternal::State PLMXCommsInternal::Emulate() {
  // Nothing touches the wire; the counters are still 0 from Poll.
  return BuildEmulatedReply(m_Out, m_Record) ? State::Deliver : State::Idle;
}

PLMXCommsInternal::State PLMXCommsInternal::Stop() {
  MVSerialPurge(m_hLine, MV_PURGE_TXCLEAR | MV_PURGE_RXCLEAR);
  MVPause(STOP_PAUSE_MS);
  Disconnect();
  m_dwExitCode = COMMS_EXIT_STOPPED;
  return State::End;
}

void PLMXCommsInternal::ClearWork() {
  std::memset(&m_Out, 0, sizeof m_Out);
  std::memset(&m_Record, 0, sizeof m_Record);
}

}  // namespace mvdh
