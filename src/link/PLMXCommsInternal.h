// The comms thread's side of the serial link: the wire protocol (frames, check values,
// acknowledgements and the conversation for one outgoing packet) and the thread's engine
// that bridges it to the device-handler thread through the router.
//
// The protocol talks to the wire only through CSerialLine, one byte in with a time-out
// and bytes out, so that the reader and the conversation run the same over the real port
// and over a scripted line in tests.
#pragma once

#include "link/plmxcomms.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvlog.h"
#include "platform/mvplatform.h"

#include <cstddef>
#include <cstdint>

namespace mvdh {

// ---------------------------------------------------------------------------------------
// Byte I/O
// ---------------------------------------------------------------------------------------

class CSerialLine {
 public:
  virtual ~CSerialLine() = default;
  // Waits at most dwWaitMs for one byte. 1: *pbyByte holds it; 0: nothing came; -1: the
  // read call failed and *pnError holds its platform error number.
  virtual int ReadByte(std::uint8_t* pbyByte, std::uint32_t dwWaitMs, int* pnError) = 0;
  // Writes the bytes in order. 0, or the platform error number of the failed write; the
  // bytes before it stay written.
  virtual int Write(const std::uint8_t* pbyData, std::size_t nCount) = 0;
};

// The serial port itself.
class CPortLine final : public CSerialLine {
 public:
  explicit CPortLine(MVFILE hPort) : m_hPort(hPort) {}
  int ReadByte(std::uint8_t* pbyByte, std::uint32_t dwWaitMs, int* pnError) override;
  int Write(const std::uint8_t* pbyData, std::size_t nCount) override;

 private:
  MVFILE m_hPort;
};

// ---------------------------------------------------------------------------------------
// Wire protocol
// ---------------------------------------------------------------------------------------

// ReadFrame results besides 0 (a whole frame) and platform error numbers.
constexpr int READ_NO_START = 251;  // no start byte arrived in time
constexpr int READ_CUT = 250;       // the time-out struck inside a frame
constexpr int READ_STOPPED = 252;   // the thread was told to stop while bytes kept coming

// First-byte waits of a frame read: an answer awaited, or only listening. Every later
// byte of the frame gets the long wait.
constexpr std::uint32_t READ_WAIT_ANSWER_MS = 150;
constexpr std::uint32_t READ_WAIT_LISTEN_MS = 10;

// Packet type put into a frame that the time-out cut.
constexpr std::uint8_t PTYPE_CUT_FRAME = 250;
// Outgoing packet type that the unit does not answer.
constexpr std::uint8_t PTYPE_NO_ANSWER = 13;

// Conversation limits.
constexpr int LIMIT_BAD_FRAMES = 5;
constexpr int LIMIT_TIMEOUTS = 20;
constexpr int LIMIT_NAKS = 20;

// The port's time-outs in ms, in the order the port object keeps them. A one-byte read
// waits the read total multiplier plus the read total constant.
struct CommTimeouts {
  std::uint32_t dwReadInterval;
  std::uint32_t dwReadMultiplier;
  std::uint32_t dwReadConstant;
  std::uint32_t dwWriteMultiplier;
  std::uint32_t dwWriteConstant;
};

// What the conversation asks of the thread that runs it.
class CLinkEvents {
 public:
  virtual ~CLinkEvents() = default;
  // True once the thread has been told to stop.
  virtual bool StopRequested() = 0;
  // Called whenever a whole frame has been read, before it is examined.
  virtual void FrameRead(const std::uint8_t* pbyFrame) = 0;
};

enum class ConversationEnd {
  Deliver,       // the packet record's frame area holds a frame for the device handler
  Acknowledged,  // the unit acknowledged a packet that expects no reply
  Quiet,         // nothing came while nothing was awaited
  LinkError,     // LinkErrorCode() and PlatformError() tell why
  Stop,          // the thread was told to stop
};

// The link protocol over one serial line. Runs on the comms thread only.
class PLMXLink {
 public:
  explicit PLMXLink(CSerialLine& line, CLinkEvents* pEvents = nullptr);
  PLMXLink(const PLMXLink&) = delete;
  PLMXLink& operator=(const PLMXLink&) = delete;

  void SetTimeouts(const CommTimeouts& timeouts) { m_Timeouts = timeouts; }
  const CommTimeouts& Timeouts() const { return m_Timeouts; }

  // Sends the frame image (FRAME_IMAGE_BYTES, its length byte holding the payload length
  // n): fixes the length to n + 9 and appends the check value. 0, or the platform error
  // number of the failed write (EINVAL for a payload longer than MAX_SEND_PAYLOAD).
  int SendFrame(const std::uint8_t* pbyImage);
  // Reads one frame into pbyBuffer (RECEIVE_BUFFER_BYTES). 0, READ_NO_START, READ_CUT,
  // READ_STOPPED, or the platform error number of the failed read.
  int ReadFrame(std::uint8_t* pbyBuffer, bool bAnswerAwaited);
  // Sends the control frame with the control byte for the packet id; as SendFrame.
  int SendControl(std::uint8_t byControl, std::uint8_t byPacketId);
  // Whether a frame read by ReadFrame is whole and sound: its length byte describes a
  // frame and the check value over that many bytes, check bytes included, is 0.
  static bool FrameIsGood(const std::uint8_t* pbyFrame);

  // The conversation for one outgoing packet, or listening when pOut is null: send,
  // check, read, examine, verify until a frame is to be delivered (in record.byFrame),
  // the conversation ends, or a link error ends it. The three counters start at 0.
  ConversationEnd Converse(const OutgoingPacket* pOut, bool bAnswerAwaited, bool bReplyAwaited,
                           PacketRecord& record);

  void ResetCounters();
  std::uint8_t TimeoutCount() const { return m_byTimeouts; }
  std::uint8_t NakCount() const { return m_byNaks; }
  std::uint8_t BadFrameCount() const { return m_byBadFrames; }
  int LinkErrorCode() const { return m_nLinkError; }
  int PlatformError() const { return m_nPlatformError; }

 private:
  ConversationEnd Fail(int nLinkError, int nPlatformError);
  int LimitReached() const;
  void TraceSend(const std::uint8_t* pbyFrame);
  void LogFrameRead(const std::uint8_t* pbyFrame, int nPayloadBytes);

  CSerialLine& m_Line;
  CLinkEvents* m_pEvents;
  CommTimeouts m_Timeouts;
  std::uint8_t m_byTimeouts;
  std::uint8_t m_byNaks;
  std::uint8_t m_byBadFrames;
  int m_nLinkError;
  int m_nPlatformError;
  char m_szMsg[MV_MSG_LEN];
  WCHAR m_szTrace[TRACE_TEXT_CHARS];
};

// The canned reply of emulation mode to an outgoing packet: true with the reply frame in
// record (everything else 0), false when the packet type gets no reply.
bool BuildEmulatedReply(const OutgoingPacket& out, PacketRecord& record);

// ---------------------------------------------------------------------------------------
// Comms thread
// ---------------------------------------------------------------------------------------

// The comms thread's start argument, handed over by the port object's open; the thread
// owns it and the line descriptor in it.
struct CommsThreadStart {
  MVFILE hPort;           // the port handle whose value names the events
  MVFILE hLine;           // the thread's own descriptor of the port, closed when it ends
  CommTimeouts timeouts;  // as set on the port object
};

// Start routine of the comms thread: runs the engine and returns its exit code.
std::uint32_t PLMXCommsThreadProc(void* pStart);

// The comms thread's engine, created when the thread starts and destroyed when it ends.
class PLMXCommsInternal final : private CLinkEvents {
 public:
  explicit PLMXCommsInternal(const CommsThreadStart& start);
  PLMXCommsInternal(const PLMXCommsInternal&) = delete;
  PLMXCommsInternal& operator=(const PLMXCommsInternal&) = delete;

  // The main routine: the state machine from Connect to Stop. Returns the exit code
  // (COMMS_EXIT_STOPPED or COMMS_EXIT_NO_ROUTER).
  std::uint32_t Run();

 private:
  enum class State { Connect, Idle, Poll, Converse, Listen, Fail, Deliver, Emulate, Stop, End };

  State Connect();
  State Idle();
  State Poll();
  State Converse();
  State Listen();
  State AfterConversation(ConversationEnd end);
  State FailLink();
  State Deliver();
  State Emulate();
  State Stop();
  State EndWithoutRouter();
  void Disconnect();
  void ClearWork();

  bool StopRequested() override;
  void FrameRead(const std::uint8_t* pbyFrame) override;

  MVFILE m_hPort;
  MVHANDLE m_hStateEvent;
  MVHANDLE m_hTerminateEvent;
  WCHAR m_szStateEventName[260];
  WCHAR m_szTerminateEventName[260];
  OutgoingPacket m_Out;
  PacketRecord m_Record;
  int m_nRouterConn;
  MVHANDLE m_hRouterEvent;

  CPortLine m_Line;
  PLMXLink m_Link;
  MVFILE m_hLine;
  int m_nReplyHandle;  // of the router message being worked on
  int m_nSeqNum;
  bool m_bReplyOwed;   // the message is answered at the unit's first frame
  bool m_bAnswerAwaited;
  std::uint32_t m_dwExitCode;
  char m_szMsg[MV_MSG_LEN];
  WCHAR m_szTrace[TRACE_TEXT_CHARS];
};

}  // namespace mvdh
