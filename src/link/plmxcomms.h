// The device-handler side of the serial link: the port object that the driver owns, and
// the records exchanged with the comms thread through the router.
//
// The comms thread (PLMXCommsInternal.h) owns the serial port once it is open. The driver
// hands it one OutgoingPacket at a time in a message block sent to router slot 7; the
// comms thread sends back every received frame, or the link error that ended a
// conversation, as a PacketRecord in a message block (command 2170) to router slot 5.
#pragma once

#include "mvdevicehandler.h"
#include "platform/mvcodes.h"
#include "platform/mvlog.h"
#include "platform/mvplatform.h"

#include <cstddef>
#include <cstdint>

namespace mvdh {

// Status word (offset 8 of a message block) of the link's messages: unread, or taken in
// (DH_PACKET_TAKEN).
constexpr int MSG_STATUS_UNREAD = 312;

constexpr int MSG_BLOCKS = 50;  // message blocks per side
constexpr int MSG_COMMAND_TO_COMMS = -1;  // command code of the messages to the comms thread
// How long either side waits for the other's router reply.
constexpr int LINK_REPLY_WAIT_MS = 1000;

constexpr int FRAME_IMAGE_BYTES = 255;  // the frame part of an OutgoingPacket
constexpr int FRAME_HEADER_BYTES = 7;
constexpr int FRAME_OVERHEAD = 9;        // header and check value
constexpr int MAX_SEND_PAYLOAD = 246;
constexpr int MAX_RECEIVE_PAYLOAD = 247;
constexpr int RECEIVE_BUFFER_BYTES = 256;

constexpr std::uint8_t FRAME_START = 0x01;
constexpr std::uint8_t PTYPE_CONTROL = 16;
constexpr std::uint8_t CTRL_ACK = 0x06;
constexpr std::uint8_t CTRL_NAK = 0x15;
constexpr std::uint8_t CTRL_CAN = 0x18;

// A packet for the control unit (257 bytes).
struct OutgoingPacket {
  std::uint8_t byEmulation;  // 1 = answer with a canned reply, touch no wire
  std::uint8_t byReplyFlag;  // 1 = a reply frame follows the unit's ACK
  // Frame image: start byte, payload length n (the link adds 9 when sending), packet id,
  // packet type, block number, 0x01, 0x00, then the payload.
  std::uint8_t byFrame[FRAME_IMAGE_BYTES];
};
static_assert(sizeof(OutgoingPacket) == 257);

// A received frame or a link error (268 bytes).
struct PacketRecord {
  std::int32_t nLinkError;      // 0: byFrame holds a received frame; else a LinkError
  std::int32_t nPlatformError;  // errno of the failed call for link errors 1 to 3
  std::uint8_t byEmulation;     // emulation flag of the outgoing packet last taken up
  std::uint8_t byTimeouts;
  std::uint8_t byNaks;
  std::uint8_t byBadFrames;
  std::uint8_t byFrame[RECEIVE_BUFFER_BYTES];  // as on the wire, zeros after its end
};
static_assert(sizeof(PacketRecord) == 268);
static_assert(offsetof(PacketRecord, byFrame) == 12);

// Frame offsets.
constexpr int FRAME_LENGTH = 1;
constexpr int FRAME_PACKET_ID = 2;
constexpr int FRAME_TYPE = 3;
constexpr int FRAME_BLOCK = 4;
constexpr int FRAME_PAYLOAD = 7;

// The message reported for a link error code ("Unrecognized PDD Error" for others).
const char* LinkErrorText(int nLinkError);

// The status word of a message block crosses threads: the receiver marks a block read
// while its sender looks for free blocks. Both sides go through these, so that the data
// copied in or out is ordered with the status that hands the block over.
void MarkBlockUnread(DHCommand& block);  // MSG_STATUS_UNREAD, after the data is in
void MarkBlockRead(DHCommand& block);    // DH_PACKET_TAKEN, after the data is copied out
bool BlockIsFree(const DHCommand& block);  // any status but MSG_STATUS_UNREAD
// Each block of a table: command nCommand, status 0, empty text.
void InitMessageBlock(DHCommand& block, int nCommand);
// The first free block of the table at or after nStart, wrapping after the last; -1 when
// none is free.
int FindFreeBlock(const DHCommand* pBlocks, int nStart);

// The names of the two events of the open port hPort: "EventState" and "EventTerminate",
// each followed directly by the handle's value as an unsigned decimal number.
constexpr std::size_t EVENT_NAME_CHARS = 260;
void LinkEventNames(MVFILE hPort, WCHAR* szStateName, WCHAR* szTerminateName);

// Send results of the device-handler side: PDD_ERR_NO_FREE_BLOCK, PDD_ERR_SEND_REFUSED
// (platform/mvcodes.h), which the driver passes on as its codes.

// Comms thread exit codes.
constexpr std::uint32_t COMMS_EXIT_STOPPED = 0;
constexpr std::uint32_t COMMS_EXIT_NO_ROUTER = 40002;
constexpr std::uint32_t COMMS_EXIT_KILLED = 40003;

// The link control of the device-handler side.
class PLMXComms {
 public:
  PLMXComms();
  ~PLMXComms();
  PLMXComms(const PLMXComms&) = delete;
  PLMXComms& operator=(const PLMXComms&) = delete;

  // Places the packet in a free block and sends it to the comms thread (router slot 7);
  // for packet types 2, 3 and 4 it then waits up to 1000 ms for the comms thread's reply.
  // 0, PDD_ERR_NO_FREE_BLOCK or PDD_ERR_SEND_REFUSED.
  int Send(const OutgoingPacket& packet);
  // Blocks a send can take now: the comms thread frees one each time it takes a message.
  int FreeBlocks() const;
  // Keeps the block table from being freed with the object: a comms thread that did not
  // stop in time may still read the messages that point into it.
  void AbandonBlocks() { m_pBlocks = nullptr; }
  // Frees the blocks a comms thread that has ended left unread: its router connection
  // went with it, and with that every message that pointed into them.
  void ReclaimBlocks();

  int m_nRouterConn;
  MVHANDLE m_hStateEvent;
  MVHANDLE m_hTerminateEvent;
  WCHAR m_szStateEventName[EVENT_NAME_CHARS];
  WCHAR m_szTerminateEventName[EVENT_NAME_CHARS];
  DHCommand* m_pBlocks;  // MSG_BLOCKS, created by the first send
  int m_nNextBlock;
  char m_szMsg[MV_MSG_LEN];

 private:
  bool CreateBlocks();
  int SendBlock(DHCommand& block, int nPacketType, int* pnSeqNum);
};

// The serial port of the control unit and, while it is open, its comms thread.
class PLMXPort {
 public:
  PLMXPort();
  ~PLMXPort();  // closes the port
  PLMXPort(const PLMXPort&) = delete;
  PLMXPort& operator=(const PLMXPort&) = delete;

  void SetPortName(const WCHAR* szPortName);
  void SetRouterConnection(int nConnection);
  // Read interval, read total multiplier, read total constant, write multiplier, write
  // constant (ms); applied at the next open.
  void SetTimeouts(std::uint32_t dwReadInterval, std::uint32_t dwReadMultiplier,
                   std::uint32_t dwReadConstant, std::uint32_t dwWriteMultiplier,
                   std::uint32_t dwWriteConstant);
  void SetLineSettings(std::uint32_t dwBaud, std::uint8_t byParity, std::uint8_t byByteSize,
                       std::uint8_t byStopBits);

  // Opens the port, creates the two named events and starts the comms thread; returns
  // once the thread has registered with the router (or has ended, or after 5000 ms).
  // 0, or the platform error number.
  int Open();
  // Stops the comms thread (5000 ms at most) and closes the port.
  void Close();
  bool IsOpen() const { return m_hPort != MV_INVALID_FILE; }

  void Enable();   // signals the state event
  void Disable();  // resets the state event
  bool Purge(std::uint32_t dwFlags);
  // Bytes still waiting to be sent.
  bool QueueStatus(std::uint32_t* pdwOutQueue);

  // PLMXComms::Send.
  int Send(const OutgoingPacket& packet) { return m_Comms.Send(packet); }
  int FreeBlocks() const { return m_Comms.FreeBlocks(); }

  // Exit code of the comms thread that ran last (MV_STILL_ACTIVE while it runs). A thread
  // that close waited for in vain counts as killed (COMMS_EXIT_KILLED).
  std::uint32_t LastThreadExitCode() const;

  MVFILE m_hPort;
  MVHANDLE m_hThread;
  std::uint32_t m_dwTimeouts[5];
  std::uint32_t m_dwBaud;
  std::uint8_t m_byParity;
  std::uint8_t m_byByteSize;
  std::uint8_t m_byStopBits;
  WCHAR m_szPortName[DH_PORTNAME_CHARS];
  PLMXComms m_Comms;
  std::uint32_t m_dwThreadExitCode;
  // A comms thread that close gave up on. POSIX cannot kill it: it ends by itself at its
  // next check, and until then keeps its own descriptor of the port, so the port stays
  // locked and nothing it uses is freed.
  MVHANDLE m_hAbandonedThread;
  char m_szMsg[MV_MSG_LEN];

 private:
  int CreateEvents();
  void CloseEvents();
  int StartThread();
  void AwaitThreadRegistered();
  void StopThread();
};

}  // namespace mvdh
