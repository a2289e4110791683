// The device-handler side of the serial link: the port object that opens the port and
// starts the comms thread, and the link control that sends it packets through the router.
#include "link/plmxcomms.h"

#include "VQMsgRouter.h"
#include "link/PLMXCommsInternal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace mvdh {

namespace {

const char* const kModule = "plmxcomms";

constexpr std::uint32_t CLOSE_WAIT_MS = 5000;
constexpr int SEND_RETRIES = 3;
constexpr std::uint32_t RETRY_PAUSE_MS = 300;

// std::atomic_ref may only be bound to an object with this alignment. nResult is a plain int, so
// the build stops on a platform where an int's own alignment is not enough.
static_assert(std::atomic_ref<int>::required_alignment <= alignof(int));

// Views a block's status field as an atomic, so that two threads can pass the block between them
// while the structure itself stays plain data that memset and memcpy may handle.
std::atomic_ref<int> Status(const DHCommand& block) {
  // The blocks themselves are never const objects; only this look at them is.
  return std::atomic_ref<int>(const_cast<int&>(block.nResult));
}

// The comms thread answers these through the router; the sender waits for it.
bool AwaitsReply(std::uint8_t byType) { return byType == 2 || byType == 3 || byType == 4; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Message blocks, event names, link errors
// ---------------------------------------------------------------------------------------

void MarkBlockUnread(DHCommand& block) {
  // The block must be filled before this call: the release store keeps the earlier writes to the
  // block ahead of the status change.
  Status(block).store(MSG_STATUS_UNREAD, std::memory_order_release);
}

void MarkBlockRead(DHCommand& block) {
  Status(block).store(DH_PACKET_TAKEN, std::memory_order_release);
}

bool BlockIsFree(const DHCommand& block) {
  // Only the unread status holds a block back; any other value counts as free.
  return Status(block).load(std::memory_order_acquire) != MSG_STATUS_UNREAD;
}

// Wipes the parameters along with the status, so it may be used only on a block that nobody still
// has to read. The comms thread checks BlockIsFree first, because its table outlives the thread.
void InitMessageBlock(DHCommand& block, int nCommand) {
  std::memset(&block, 0, sizeof block);
  block.nCommand = nCommand;
  Status(block).store(0, std::memory_order_release);
}

int FindFreeBlock(const DHCommand* pBlocks, int nStart) {
  // The % operator keeps the sign of its left operand, so a negative start needs the second step:
  // -1 becomes MSG_BLOCKS - 1, while a start equal to MSG_BLOCKS becomes 0.
  nStart = ((nStart % MSG_BLOCKS) + MSG_BLOCKS) % MSG_BLOCKS;
  // One lap from the start, wrapping at the end of the table. The block found is not reserved; it
  // stays free for the next search until the caller marks it unread.
  for (int k = 0; k < MSG_BLOCKS; ++k) {
    int i = (nStart + k) % MSG_BLOCKS;
    if (BlockIsFree(pBlocks[i])) return i;
  }
  return -1;
}

// Port object and comms thread each build the names from the same handle value and so reach the
// same two events; handle 5 gives EventState5 and EventTerminate5. The thread must therefore use
// the port's handle here, not its own duplicate, whose number differs. Both buffers need room for
// EVENT_NAME_CHARS characters.
void LinkEventNames(MVFILE hPort, WCHAR* szStateName, WCHAR* szTerminateName) {
  char szName[64];
  std::snprintf(szName, sizeof szName, "%s%u", "EventState", static_cast<unsigned>(hPort));
  MVUtf8ToWideField(szStateName, EVENT_NAME_CHARS, szName);
  std::snprintf(szName, sizeof szName, "%s%u", "EventTerminate", static_cast<unsigned>(hPort));
  MVUtf8ToWideField(szTerminateName, EVENT_NAME_CHARS, szName);
}

const char* LinkErrorText(int nLinkError) {
  switch (nLinkError) {
    case LINK_READ_FAILED: return "Error reading packet from the CCU";
    case LINK_SEND_FAILED: return "Error sending packet to the CCU";
    case LINK_CONTROL_FAILED: return "Error sending ACK/NAK/CAN";
    case LINK_TOO_MANY_CRC: return "Too many CRC errors";
    case LINK_TOO_MANY_TIMEOUTS: return "Too many transmit timeouts";
    case LINK_TOO_MANY_NAKS: return "Too many NAKs received";
    case LINK_TIMEOUTS_AND_NAKS: return "Too many timeouts and NAKs received";
    case LINK_CANCELLED: return "Cancel error received";
    default: return "Unrecognized PDD Error";
  }
}

// ---------------------------------------------------------------------------------------
// PLMXComms
// ---------------------------------------------------------------------------------------

PLMXComms::PLMXComms()
    : m_nRouterConn(-1),
      m_hStateEvent(MV_INVALID_HANDLE),
      m_hTerminateEvent(MV_INVALID_HANDLE),
      m_szStateEventName{},
      m_szTerminateEventName{},
      m_pBlocks(nullptr),
      m_nNextBlock(0),
      m_szMsg{} {}

PLMXComms::~PLMXComms() {
  if (m_hStateEvent != MV_INVALID_HANDLE) MVCloseHandle(m_hStateEvent);
  if (m_hTerminateEvent != MV_INVALID_HANDLE) MVCloseHandle(m_hTerminateEvent);
  delete[] m_pBlocks;
}

// Runs at the first Send. A failed allocation leaves the pointer null, so the next Send tries
// again.
bool PLMXComms::CreateBlocks() {
  m_pBlocks = new (std::nothrow) DHCommand[MSG_BLOCKS];
  if (!m_pBlocks) return false;
  for (int i = 0; i < MSG_BLOCKS; ++i) InitMessageBlock(m_pBlocks[i], MSG_COMMAND_TO_COMMS);
  return true;
}

int PLMXComms::Send(const OutgoingPacket& packet) {
  int nBlock = (m_pBlocks || CreateBlocks()) ? FindFreeBlock(m_pBlocks, m_nNextBlock) : -1;
  if (nBlock < 0) {
    MV_LOG_ERROR(m_szMsg, kModule, "[DH]Error no Empties!");
    return PDD_ERR_NO_FREE_BLOCK;
  }
  DHCommand& block = m_pBlocks[nBlock];
  std::memcpy(block.Params.byRaw, &packet, sizeof packet);
  MarkBlockUnread(block);
  int nNext = FindFreeBlock(m_pBlocks, (nBlock + 1) % MSG_BLOCKS);
  m_nNextBlock = nNext < 0 ? (nBlock + 1) % MSG_BLOCKS : nNext;

  std::uint8_t byType = packet.byFrame[FRAME_TYPE];
  int nSeqNum = 0;
  int nResult = SendBlock(block, byType, &nSeqNum);
  if (nResult != VQ_OK) {
    MV_LOG_ERROR(m_szMsg, kModule, "Error Sending message to COMMS:%d", nResult);
    MarkBlockRead(block);  // never queued: the block is free again
    return PDD_ERR_SEND_REFUSED;
  }
  if (!AwaitsReply(byType)) {
    CVQMsgRouter::MRForgetReply(m_nRouterConn, nSeqNum);  // one-way
    return 0;
  }
  int nReply = CVQMsgRouter::MRReadReply(m_nRouterConn, nSeqNum, LINK_REPLY_WAIT_MS);
  if (nReply == VQ_ERR_TIMEOUT || nReply == VQ_ERR_NO_MESSAGE) {
    MV_LOG_ERROR(m_szMsg, kModule, "[DH]MR Read Reply TIMEOUT.");
    CVQMsgRouter::MRForgetReply(m_nRouterConn, nSeqNum);  // the reply is not waited for again
  } else {
    MV_LOG_INFO(m_szMsg, kModule, "[DH<-MR]Read Reply from MR; Seqnum=%d", nSeqNum);
  }
  return 0;
}

int PLMXComms::FreeBlocks() const {
  if (!m_pBlocks) return MSG_BLOCKS;  // created by the first send, all free
  int nFree = 0;
  for (int i = 0; i < MSG_BLOCKS; ++i) nFree += BlockIsFree(m_pBlocks[i]);
  return nFree;
}

void PLMXComms::ReclaimBlocks() {
  if (!m_pBlocks) return;
  for (int i = 0; i < MSG_BLOCKS; ++i) MarkBlockRead(m_pBlocks[i]);
}

// Sends the block to the comms thread; a slot without its reader yet (308) is tried
// again up to three times, 300 ms apart.
int PLMXComms::SendBlock(DHCommand& block, int nPacketType, int* pnSeqNum) {
  for (int nRetries = 0;; ++nRetries) {
    int nResult = CVQMsgRouter::MRSendMessage(m_nRouterConn, COMMS_ROUTER_SLOT, &block, pnSeqNum);
    MV_LOG_INFO(m_szMsg, kModule, "[DH->MR]Send to MR; Slot#=%d msgType=%d,Seqnum=%d",
                m_nRouterConn, nPacketType, *pnSeqNum);
    // Other results, success included, return at once. With nRetries running from 0 to 3 there are
    // at most four sends and three pauses, so the caller can be held for about 900 ms before it
    // gets the 308.
    if (nResult != VQ_ERR_STRUCT_NOT_FOUND || nRetries == SEND_RETRIES) return nResult;
    MV_LOG_INFO(m_szMsg, kModule, "[DH] MR returned VQ_ERR_STRUCT_NOT_FOUND, RetryCount:%d",
                nRetries + 1);
    MVPause(RETRY_PAUSE_MS);
  }
}

// ---------------------------------------------------------------------------------------
// PLMXPort
// ---------------------------------------------------------------------------------------

PLMXPort::PLMXPort()
    : m_hPort(MV_INVALID_FILE),
      m_hThread(MV_INVALID_HANDLE),
      m_dwTimeouts{},
      m_dwBaud(9600),
      m_byParity(0),
      m_byByteSize(8),
      m_byStopBits(0),
      m_szPortName{},
      m_dwThreadExitCode(COMMS_EXIT_STOPPED),
      m_hAbandonedThread(MV_INVALID_HANDLE),
      m_szMsg{} {
  MVWcsCopy(m_szPortName, DH_PORTNAME_CHARS, u"COM1:");
}

// Close runs before the m_Comms member is destroyed, so in the normal case the thread has ended
// before its message blocks are deleted.
PLMXPort::~PLMXPort() {
  Close();
  if (m_hAbandonedThread != MV_INVALID_HANDLE) {
    // A wait of 0 ms only asks whether the thread left behind has ended. While it runs it may
    // still copy from a block, so AbandonBlocks must come before the destructor of m_Comms, which
    // deletes the array it still points to.
    if (MVWaitForSingleObject(m_hAbandonedThread, 0) != MV_WAIT_OBJECT_0) m_Comms.AbandonBlocks();
    MVCloseHandle(m_hAbandonedThread);
  }
}

void PLMXPort::SetPortName(const WCHAR* szPortName) {
  MVWcsCopy(m_szPortName, DH_PORTNAME_CHARS, szPortName ? szPortName : u"");
}

void PLMXPort::SetRouterConnection(int nConnection) { m_Comms.m_nRouterConn = nConnection; }

// The values are kept in the order of CommTimeouts and copied into the start argument by
// StartThread, so a change reaches the comms thread only at the next Open.
void PLMXPort::SetTimeouts(std::uint32_t dwReadInterval, std::uint32_t dwReadMultiplier,
                           std::uint32_t dwReadConstant, std::uint32_t dwWriteMultiplier,
                           std::uint32_t dwWriteConstant) {
  m_dwTimeouts[0] = dwReadInterval;
  m_dwTimeouts[1] = dwReadMultiplier;
  m_dwTimeouts[2] = dwReadConstant;
  m_dwTimeouts[3] = dwWriteMultiplier;
  m_dwTimeouts[4] = dwWriteConstant;
}

// Stored only; Open passes the settings to the port.
void PLMXPort::SetLineSettings(std::uint32_t dwBaud, std::uint8_t byParity,
                               std::uint8_t byByteSize, std::uint8_t byStopBits) {
  m_dwBaud = dwBaud;
  m_byParity = byParity;
  m_byByteSize = byByteSize;
  m_byStopBits = byStopBits;
}

int PLMXPort::Open() {
  if (IsOpen()) Close();
  m_hPort = MVSerialOpen(m_szPortName);
  if (m_hPort == MV_INVALID_FILE) return MVGetLastError();
  // The line settings are applied as well as the port takes them.
  MVSerialConfigure(m_hPort, m_dwBaud, m_byParity, m_byByteSize, m_byStopBits);
  // What the line holds from before (a reply of the unit to the last run of the link) is
  // discarded before the thread can listen: it starts reading the moment it registers.
  MVSerialPurge(m_hPort, MV_PURGE_TXCLEAR | MV_PURGE_RXCLEAR);
  int nError = CreateEvents();
  if (nError == 0) {
    nError = StartThread();
    if (nError != 0) CloseEvents();
  }
  if (nError != 0) {
    MVSerialClose(m_hPort);
    m_hPort = MV_INVALID_FILE;
    return nError;
  }
  AwaitThreadRegistered();
  MVSetEvent(m_Comms.m_hStateEvent);
  MVSerialPurge(m_hPort, MV_PURGE_TXCLEAR | MV_PURGE_RXCLEAR);
  return 0;
}

// The thread signals the state event itself once it has registered with the router, so a
// first send never meets a router without slot 7 (and its 300 ms retry). A thread that
// ends instead (no router connection) leaves the sends to fail as they would.
void PLMXPort::AwaitThreadRegistered() {
  const MVHANDLE objects[] = {m_Comms.m_hStateEvent, m_hThread};
  MVWaitForMultipleObjects(2, objects, MV_INVALID_FILE, CLOSE_WAIT_MS);
}

int PLMXPort::CreateEvents() {
  LinkEventNames(m_hPort, m_Comms.m_szStateEventName, m_Comms.m_szTerminateEventName);
  m_Comms.m_hStateEvent = MVCreateEvent(false, m_Comms.m_szStateEventName);
  m_Comms.m_hTerminateEvent = MVCreateEvent(false, m_Comms.m_szTerminateEventName);
  if (m_Comms.m_hStateEvent != MV_INVALID_HANDLE && m_Comms.m_hTerminateEvent != MV_INVALID_HANDLE)
    return 0;
  // Open takes 0 for success, so a failure without an error number still has to yield one. It is
  // fetched before CloseEvents, whose calls might change it.
  int nError = MVGetLastError() != 0 ? MVGetLastError() : ENOMEM;
  CloseEvents();
  return nError;
}

void PLMXPort::CloseEvents() {
  if (m_Comms.m_hStateEvent != MV_INVALID_HANDLE) MVCloseHandle(m_Comms.m_hStateEvent);
  if (m_Comms.m_hTerminateEvent != MV_INVALID_HANDLE) MVCloseHandle(m_Comms.m_hTerminateEvent);
  m_Comms.m_hStateEvent = MV_INVALID_HANDLE;
  m_Comms.m_hTerminateEvent = MV_INVALID_HANDLE;
}

// The thread gets a descriptor of its own, so that a thread that outlives close never
// reads or writes a descriptor number the process has given to something else.
int PLMXPort::StartThread() {
  MVFILE hLine = MVSerialDuplicate(m_hPort);
  if (hLine == MV_INVALID_FILE) return MVGetLastError();
  // The thread frees this argument and closes hLine when it ends. m_hPort goes along only for the
  // value that names the events.
  auto* pStart = new (std::nothrow) CommsThreadStart{
      m_hPort, hLine,
      CommTimeouts{m_dwTimeouts[0], m_dwTimeouts[1], m_dwTimeouts[2], m_dwTimeouts[3],
                   m_dwTimeouts[4]}};
  if (!pStart) {
    MVSerialClose(hLine);
    return ENOMEM;
  }
  std::uint32_t dwThreadId = 0;
  m_hThread = MVCreateThread(PLMXCommsThreadProc, pStart, &dwThreadId);
  // No thread exists to take ownership, so both the argument and the duplicate are released here.
  if (m_hThread == MV_INVALID_HANDLE) {
    int nError = MVGetLastError() != 0 ? MVGetLastError() : EAGAIN;
    delete pStart;
    MVSerialClose(hLine);
    return nError;
  }
  m_dwThreadExitCode = MV_STILL_ACTIVE;
  return 0;
}

// Can be called on a port that is not open, since both steps check for an invalid handle.
void PLMXPort::Close() {
  StopThread();
  if (m_hPort != MV_INVALID_FILE) MVSerialClose(m_hPort);
  m_hPort = MV_INVALID_FILE;
}

void PLMXPort::StopThread() {
  if (m_hThread == MV_INVALID_HANDLE) return;
  bool bSignalled = MVSetEvent(m_Comms.m_hTerminateEvent);
  if (bSignalled && MVWaitForSingleObject(m_hThread, CLOSE_WAIT_MS) == MV_WAIT_OBJECT_0) {
    MVGetExitCodeThread(m_hThread, &m_dwThreadExitCode);
    MVCloseHandle(m_hThread);
    m_Comms.ReclaimBlocks();
  } else {
    // The thread cannot be killed: it is left to end at its next check, and counts as
    // killed. Its handle is kept to learn when it has gone.
    m_dwThreadExitCode = COMMS_EXIT_KILLED;
    MV_LOG_ERROR(m_szMsg, kModule, "[DH]Comms thread did not end within %u ms",
                 static_cast<unsigned>(CLOSE_WAIT_MS));
    if (m_hAbandonedThread != MV_INVALID_HANDLE) MVCloseHandle(m_hAbandonedThread);
    m_hAbandonedThread = m_hThread;
  }
  m_hThread = MV_INVALID_HANDLE;
  if (bSignalled) {
    CloseEvents();
  } else {
    m_Comms.m_hStateEvent = MV_INVALID_HANDLE;
    m_Comms.m_hTerminateEvent = MV_INVALID_HANDLE;
  }
}

std::uint32_t PLMXPort::LastThreadExitCode() const {
  std::uint32_t dwExitCode = m_dwThreadExitCode;
  // While the handle is held the platform is asked, so a thread that ended by itself, for example
  // with COMMS_EXIT_NO_ROUTER, is noticed before Close. Afterwards the value stored by StopThread
  // counts.
  if (m_hThread != MV_INVALID_HANDLE) MVGetExitCodeThread(m_hThread, &dwExitCode);
  return dwExitCode;
}

// Also brings the link back after an error, when the comms thread has reset this event itself.
// Without an open port it does nothing.
void PLMXPort::Enable() {
  if (m_Comms.m_hStateEvent != MV_INVALID_HANDLE) MVSetEvent(m_Comms.m_hStateEvent);
}

// The comms thread looks at this event only in its idle state, so a conversation already running
// goes on to its end.
void PLMXPort::Disable() {
  if (m_Comms.m_hStateEvent != MV_INVALID_HANDLE) MVResetEvent(m_Comms.m_hStateEvent);
}

bool PLMXPort::Purge(std::uint32_t dwFlags) {
  if (!IsOpen()) {
    MVSetLastError(EBADF);
    return false;
  }
  return MVSerialPurge(m_hPort, dwFlags);
}

bool PLMXPort::QueueStatus(std::uint32_t* pdwOutQueue) {
  // A null pointer is reported with the same error number as a closed port.
  if (!IsOpen() || !pdwOutQueue) {
    MVSetLastError(EBADF);
    return false;
  }
  return MVSerialOutQueue(m_hPort, pdwOutQueue);
}

}  // namespace mvdh
