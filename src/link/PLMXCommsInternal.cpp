// The wire protocol of the serial link: sending and reading frames, the acknowledgement
// conversation for one outgoing packet, and the canned replies of emulation mode.
#include "link/PLMXCommsInternal.h"

#include "link/plmxcrc.h"

#include <bit>
#include <cerrno>
#include <cstring>

namespace mvdh {

namespace {

const char* const kModule = "PLMXCommsInternal";

// A payload as the trace and log lines show it: the bytes up to the first zero byte.
struct PayloadText {
  // The extra place holds the terminator when the payload has the full length.
  char sz[MAX_RECEIVE_PAYLOAD + 1];
  PayloadText(const std::uint8_t* pbyPayload, int nBytes) {
    // The count is clamped on both sides because it becomes an unsigned copy size: a negative
    // value would turn into a huge one.
    if (nBytes < 0) nBytes = 0;
    if (nBytes > MAX_RECEIVE_PAYLOAD) nBytes = MAX_RECEIVE_PAYLOAD;
    std::memcpy(sz, pbyPayload, static_cast<std::size_t>(nBytes));
    sz[nBytes] = '\0';
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The serial port as a line
// ---------------------------------------------------------------------------------------

int CPortLine::ReadByte(std::uint8_t* pbyByte, std::uint32_t dwWaitMs, int* pnError) {
  int n = MVSerialReadByte(m_hPort, pbyByte, dwWaitMs);
  // The caller needs a nonzero code for a failure, so EIO stands in when the platform recorded
  // none. A result of 0 is not an error: no byte came within the wait.
  if (n < 0) *pnError = MVGetLastError() != 0 ? MVGetLastError() : EIO;
  return n;
}

int CPortLine::Write(const std::uint8_t* pbyData, std::size_t nCount) {
  if (MVSerialWrite(m_hPort, pbyData, nCount)) return 0;
  return MVGetLastError() != 0 ? MVGetLastError() : EIO;
}

// ---------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------

PLMXLink::PLMXLink(CSerialLine& line, CLinkEvents* pEvents)
    : m_Line(line),
      m_pEvents(pEvents),
      m_Timeouts{},
      m_byTimeouts(0),
      m_byNaks(0),
      m_byBadFrames(0),
      m_nLinkError(0),
      m_nPlatformError(0),
      m_szMsg{},
      m_szTrace{} {}

// Converse calls this at its start, so the limits apply to one conversation and not to the life of
// the link.
void PLMXLink::ResetCounters() {
  m_byTimeouts = 0;
  m_byNaks = 0;
  m_byBadFrames = 0;
}

// Turns an image, whose length byte counts the payload only, into the frame on the wire. It works
// on a copy because Converse may send the same image again, and a length changed in place would
// grow by the overhead each time.
int PLMXLink::SendFrame(const std::uint8_t* pbyImage) {
  std::uint8_t byFrame[FRAME_IMAGE_BYTES];
  std::memcpy(byFrame, pbyImage, sizeof byFrame);
  int n = byFrame[FRAME_LENGTH];
  // The frame, check value included, must fit the image.
  if (n > MAX_SEND_PAYLOAD) {
    MV_LOG_ERROR(m_szMsg, kModule, "Payload of %d bytes is too long to send (type %d)", n,
                 byFrame[FRAME_TYPE]);
    return EINVAL;
  }
  byFrame[FRAME_LENGTH] = static_cast<std::uint8_t>(n + FRAME_OVERHEAD);
  // The check covers the header with its final length byte, so the length must be set first. For a
  // control frame with 2 payload bytes the length becomes 11, the check runs over 9 bytes, and its
  // two bytes go to positions 9 and 10.
  std::uint16_t wCheck = CheckValue(byFrame, static_cast<std::size_t>(n + FRAME_HEADER_BYTES));
  // High byte first, unlike the values inside payloads. FrameIsGood relies on this order when it
  // expects the check over a whole frame to come out as 0.
  byFrame[n + FRAME_HEADER_BYTES] = static_cast<std::uint8_t>(wCheck >> 8);
  byFrame[n + FRAME_HEADER_BYTES + 1] = static_cast<std::uint8_t>(wCheck & 0xFF);
  return m_Line.Write(byFrame, static_cast<std::size_t>(n + FRAME_OVERHEAD));
}

int PLMXLink::SendControl(std::uint8_t byControl, std::uint8_t byPacketId) {
  // The 2 is the payload length: the control code and the id of the packet it answers, which also
  // stands in the header.
  std::uint8_t byImage[FRAME_IMAGE_BYTES] = {FRAME_START, 2, byPacketId, PTYPE_CONTROL, 0, 0x01,
                                             0x00, byControl, byPacketId};
  return SendFrame(byImage);
}

// Collects one frame byte by byte, passing through the fields in order. It returns 0 for a
// complete frame, one of the READ_ codes, or the platform's error. It does not judge the check
// value; Converse does that with FrameIsGood.
int PLMXLink::ReadFrame(std::uint8_t* pbyBuffer, bool bAnswerAwaited) {
  enum class Field { Start, Length, Header, Payload, Check };
  m_Timeouts = CommTimeouts{0, bAnswerAwaited ? READ_WAIT_ANSWER_MS : READ_WAIT_LISTEN_MS, 0, 0,
                            0};
  Field field = Field::Start;
  int nOffset = 0;        // where the next header or check byte goes
  int nRemaining = 0;     // payload bytes the length byte still announces
  int nPayload = 0;       // payload bytes stored
  int nCheckBytes = 0;
  for (;;) {
    std::uint8_t by = 0;
    int nError = 0;
    int nGot = m_Line.ReadByte(&by, m_Timeouts.dwReadMultiplier + m_Timeouts.dwReadConstant,
                               &nError);
    if (nGot < 0) return nError != 0 ? nError : EIO;
    // From the second byte on the answer wait applies, even if the call began by merely listening:
    // once something arrives, the rest is worth waiting for.
    m_Timeouts.dwReadMultiplier = READ_WAIT_ANSWER_MS;
    // Silence before a start byte means nothing came, which is normal when listening. Silence
    // after it means a frame broke off, which Converse handles as damaged.
    if (nGot == 0) return field == Field::Start ? READ_NO_START : READ_CUT;
    // A line that keeps sending (a flood of garbage, a frame dribbling in) must not keep
    // the thread from stopping.
    if (m_pEvents && m_pEvents->StopRequested()) return READ_STOPPED;
    switch (field) {
      case Field::Start:
        if (by == FRAME_START) {
          // Clears what an earlier frame left, so the parts of a cut frame that did not arrive
          // read as zero. Byte 0 also stays zero until the frame is complete.
          std::memset(pbyBuffer, 0, RECEIVE_BUFFER_BYTES);
          field = Field::Length;
        } else {
          // Bytes ahead of a start byte are dropped, and the search goes on with the next one.
          pbyBuffer[0] = 0;
        }
        break;
      case Field::Length:
        pbyBuffer[FRAME_LENGTH] = by;
        // The length byte counts the whole frame, so 11 leaves 2 payload bytes. A length of
        // exactly 9 has none, and the header step then goes straight to the check bytes.
        nRemaining = by - FRAME_OVERHEAD;
        nOffset = FRAME_LENGTH + 1;
        field = Field::Header;
        break;
      case Field::Header:
        pbyBuffer[nOffset++] = by;
        if (nOffset == FRAME_PAYLOAD)
          field = pbyBuffer[FRAME_LENGTH] == FRAME_OVERHEAD ? Field::Check : Field::Payload;
        break;
      case Field::Payload:
        // A length below 9 still yields one payload byte.
        pbyBuffer[FRAME_PAYLOAD + nPayload++] = by;
        --nRemaining;
        // The second test keeps the writes inside the buffer whatever length the frame claims.
        if (nRemaining <= 0 || nPayload == MAX_RECEIVE_PAYLOAD) field = Field::Check;
        break;
      case Field::Check:
        // The check bytes are stored directly behind the payload, so FrameIsGood can run over one
        // unbroken stretch.
        pbyBuffer[FRAME_PAYLOAD + nPayload + nCheckBytes++] = by;
        if (nCheckBytes == 2) {
          // Set last, as the mark of a complete frame.
          pbyBuffer[0] = FRAME_START;
          LogFrameRead(pbyBuffer, nPayload);
          return 0;
        }
        break;
    }
  }
}

void PLMXLink::LogFrameRead(const std::uint8_t* pbyFrame, int nPayloadBytes) {
  PayloadText text(pbyFrame + FRAME_PAYLOAD, nPayloadBytes);
  MVLogFormat(m_szMsg, MVLOG_CAT_COMM, MVLOG_LVL_INFO, kModule, __LINE__,
              "[PDD](%d)-ReadCCUPacket:Type:%dMsg:(%s)", MVTraceTick(), pbyFrame[FRAME_TYPE],
              text.sz);
}

// ---------------------------------------------------------------------------------------
// The conversation
// ---------------------------------------------------------------------------------------

void PLMXLink::TraceSend(const std::uint8_t* pbyFrame) {
  if (!MVTraceOn(TRACE_PDD_SEND)) return;
  // The image still holds the payload length here, since SendFrame changes only its own copy.
  int n = pbyFrame[FRAME_LENGTH];
  PayloadText text(pbyFrame + FRAME_PAYLOAD, n > MAX_SEND_PAYLOAD ? MAX_SEND_PAYLOAD : n);
  MVTraceLine(m_szTrace, "\n[PDD->CCU](%d)SendTtoCCU;MsgType=%d; Msg:'%s'", MVTraceTick(),
              pbyFrame[FRAME_TYPE], text.sz);
}

// The check value runs over the whole frame as its length byte gives it, check bytes
// included. A length below the frame's overhead cannot describe a frame, and the check
// over so few bytes would not even cover the check bytes: such a frame is damaged.
bool PLMXLink::FrameIsGood(const std::uint8_t* pbyFrame) {
  int nLength = pbyFrame[FRAME_LENGTH];
  return nLength >= FRAME_OVERHEAD && CheckValue(pbyFrame, static_cast<std::size_t>(nLength)) == 0;
}

// Records both codes for the caller to read after the conversation. The platform code is 0 where
// the protocol and not the port ended it, such as a reached limit or a cancel.
ConversationEnd PLMXLink::Fail(int nLinkError, int nPlatformError) {
  m_nLinkError = nLinkError;
  m_nPlatformError = nPlatformError;
  return ConversationEnd::LinkError;
}

// The link error of the first limit reached, in this order, or 0.
int PLMXLink::LimitReached() const {
  if (m_byBadFrames >= LIMIT_BAD_FRAMES) return LINK_TOO_MANY_CRC;
  if (m_byTimeouts >= LIMIT_TIMEOUTS) return LINK_TOO_MANY_TIMEOUTS;
  if (m_byNaks >= LIMIT_NAKS) return LINK_TOO_MANY_NAKS;
  // Silences and NAKs that stay below their own limits still end the conversation together: 15
  // silences and 5 NAKs make the 20 that silences alone would need.
  if (m_byTimeouts + m_byNaks >= LIMIT_TIMEOUTS) return LINK_TIMEOUTS_AND_NAKS;
  return 0;
}

// Runs one exchange to its end. With a packet it sends, reads and repeats as needed; with pOut
// null it only listens. The record's frame buffer is reused for each frame read, so on Deliver it
// holds the last one.
ConversationEnd PLMXLink::Converse(const OutgoingPacket* pOut, bool bAnswerAwaited,
                                   bool bReplyAwaited, PacketRecord& record) {
  ResetCounters();
  m_nLinkError = 0;
  m_nPlatformError = 0;
  std::uint8_t* pbyFrame = record.byFrame;
  bool bSend = pOut != nullptr;
  for (;;) {
    // Send.
    if (bSend) {
      bSend = false;
      TraceSend(pOut->byFrame);
      int nError = SendFrame(pOut->byFrame);
      if (nError != 0) return Fail(LINK_SEND_FAILED, nError);
    }

    // Check.
    if (m_pEvents && m_pEvents->StopRequested()) return ConversationEnd::Stop;
    if (int nLimit = LimitReached()) return Fail(nLimit, 0);

    // Read.
    int nRead = ReadFrame(pbyFrame, bAnswerAwaited);
    if (nRead == READ_STOPPED) return ConversationEnd::Stop;
    if (nRead == READ_NO_START) {
      // When only listening, silence is the ordinary end and counts against nothing.
      if (!bAnswerAwaited) return ConversationEnd::Quiet;
      ++m_byTimeouts;
      if (MVTraceOn(TRACE_PDD_SEND))
        MVTraceLine(m_szTrace, "\n[PDD](%d) ERROR_RX_TIMEOUT RiT:%d RttC:%d RttM:%d",
                    MVTraceTick(), static_cast<int>(m_Timeouts.dwReadInterval),
                    static_cast<int>(m_Timeouts.dwReadConstant),
                    static_cast<int>(m_Timeouts.dwReadMultiplier));
      // Every twentieth silence the frame goes out once more.
      if (m_byTimeouts % LIMIT_TIMEOUTS == 0) bSend = pOut != nullptr;
      continue;
    }
    if (nRead == READ_CUT) {
      if (bAnswerAwaited && MVTraceOn(TRACE_PDD_SEND))
        MVTraceLine(m_szTrace, "\n[PDD](%d) ERROR_RX_TIMEOUT_IN_RX", MVTraceTick());
      // A cut frame skips FrameRead and the control codes and goes on to the check below. If that
      // fails, it counts as a bad frame and is answered with a NAK carrying the packet id received
      // so far, or 0 if the id never came.
      pbyFrame[FRAME_TYPE] = PTYPE_CUT_FRAME;
    } else if (nRead != 0) {
      return Fail(LINK_READ_FAILED, nRead);
    } else {
      // Examine.
      if (m_pEvents) m_pEvents->FrameRead(pbyFrame);
      if (MVTraceOn(TRACE_PDD_RECEIVE))
        MVTraceLine(m_szTrace, "\n[PDD<-CCU](%d) Read from CCU; Message Type=%d", MVTraceTick(),
                    pbyFrame[FRAME_TYPE]);
      if (pbyFrame[FRAME_TYPE] == PTYPE_CONTROL) {
        // Control frames are acted on without verifying their check value.
        switch (pbyFrame[FRAME_PAYLOAD]) {
          case CTRL_NAK:
            // Counted before the repeat, so a unit that keeps refusing the packet runs into the
            // NAK limit instead of looping for good.
            ++m_byNaks;
            // Listening there is no packet of our own to send again.
            bSend = pOut != nullptr;
            continue;
          case CTRL_ACK:
            // With a reply still to come, the ACK only confirms that the packet arrived; reading
            // goes on until the reply frame or a limit. Without one, the ACK completes the
            // exchange.
            if (bReplyAwaited) continue;
            return ConversationEnd::Acknowledged;
          case CTRL_CAN:
            return Fail(LINK_CANCELLED, 0);
          default:
            return ConversationEnd::Deliver;
        }
      }
    }

    // Verify.
    std::uint8_t byId = pbyFrame[FRAME_PACKET_ID];
    if (FrameIsGood(pbyFrame)) {
      // The ACK goes out before the frame is delivered. If it cannot be sent, the conversation
      // ends as a link error even though the frame itself was good.
      int nError = SendControl(CTRL_ACK, byId);
      if (nError != 0) return Fail(LINK_CONTROL_FAILED, nError);
      if (MVTraceOn(TRACE_PDD_RECEIVE))
        MVTraceLine(m_szTrace, "\n[PDD->CCU](%d) Send to CCU; ACK Message Type=%d",
                    MVTraceTick(), PTYPE_CONTROL);
      return ConversationEnd::Deliver;
    }
    // Only the NAK is sent here; bSend stays false, so our own packet is not repeated. If the unit
    // stays silent, the timeout count takes over.
    ++m_byBadFrames;
    int nError = SendControl(CTRL_NAK, byId);
    if (nError != 0) return Fail(LINK_CONTROL_FAILED, nError);
    if (MVTraceOn(TRACE_PDD_RECEIVE))
      MVTraceLine(m_szTrace, "\n[PDD->CCU](%d) Send to CCU; NAK Message Type=%d", MVTraceTick(),
                  PTYPE_CONTROL);
    // The unit is expected to send the frame again.
  }
}

// ---------------------------------------------------------------------------------------
// Emulation mode
// ---------------------------------------------------------------------------------------

namespace {

// Builds a canned frame: start byte, length, packet id 0, type, block 0, 0x01, 0x00,
// the payload and its check value.
class CannedFrame {
 public:
  // Writes straight into the caller's record, which must outlive this object. Clearing it first
  // supplies the zero packet id, block and seventh header byte.
  CannedFrame(PacketRecord& record, std::uint8_t byType) : m_pby(record.byFrame) {
    std::memset(&record, 0, sizeof record);
    m_pby[0] = FRAME_START;
    m_pby[FRAME_TYPE] = byType;
    m_pby[5] = 0x01;
  }
  CannedFrame& Text(const char* sz) {
    // Copies the text without its terminator; a reply that needs a zero after the letters adds it
    // with Byte(0). The appending methods do not check the room left in the record.
    std::size_t n = std::strlen(sz);
    std::memcpy(m_pby + FRAME_PAYLOAD + m_nPayload, sz, n);
    m_nPayload += static_cast<int>(n);
    return *this;
  }
  CannedFrame& Byte(std::uint8_t by) {
    m_pby[FRAME_PAYLOAD + m_nPayload++] = by;
    return *this;
  }
  // Low byte first, so 999 (0x03E7) becomes E7 03.
  CannedFrame& U16(std::uint16_t w) { return Byte(w & 0xFF).Byte(static_cast<std::uint8_t>(w >> 8)); }
  CannedFrame& Float(float f) {
    std::uint32_t dw = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i) Byte(static_cast<std::uint8_t>(dw >> (8 * i)));
    return *this;
  }
  CannedFrame& Floats(int nCount, float f) {
    for (int i = 0; i < nCount; ++i) Float(f);
    return *this;
  }
  // Must come last, because the length and check value depend on the finished payload. For the
  // payload "A" the length is 10, the check covers 8 bytes, and its two bytes go to positions 8
  // and 9.
  void Finish() {
    int nLength = m_nPayload + FRAME_OVERHEAD;
    m_pby[FRAME_LENGTH] = static_cast<std::uint8_t>(nLength);
    std::uint16_t wCheck = CheckValue(m_pby, static_cast<std::size_t>(nLength - 2));
    m_pby[nLength - 2] = static_cast<std::uint8_t>(wCheck >> 8);
    m_pby[nLength - 1] = static_cast<std::uint8_t>(wCheck & 0xFF);
  }

 private:
  std::uint8_t* m_pby;
  int m_nPayload = 0;
};

constexpr std::uint8_t PTYPE_VERSION_REQUEST = 11;
constexpr std::uint8_t PTYPE_VERSION = 19;
constexpr std::uint8_t PTYPE_SWITCHES = 21;
constexpr std::uint8_t PTYPE_ANALOG_REQUEST = 131;
constexpr std::uint8_t PTYPE_ANALOG = 132;
constexpr std::uint8_t PTYPE_CYCLE_BUCKET = 134;
constexpr std::uint8_t PTYPE_RETARE = 135;
constexpr std::uint8_t PTYPE_BDS = 150;
constexpr std::uint8_t PTYPE_GATE_STATUS = 200;

}  // namespace

// Fills the record with a complete frame that passes FrameIsGood and returns true, or returns
// false and leaves the record untouched when there is no canned reply.
bool BuildEmulatedReply(const OutgoingPacket& out, PacketRecord& record) {
  std::uint8_t byType = out.byFrame[FRAME_TYPE];
  std::uint8_t byFirst = out.byFrame[FRAME_PAYLOAD];
  switch (byType) {
    case PTYPE_VERSION_REQUEST:
      CannedFrame(record, PTYPE_VERSION)
          .Text(byFirst == 'F' ? "FOS - THIS IS A TEST" : "IOS - THIS IS A TEST")
          .Finish();
      return true;
    case PTYPE_SWITCHES:
      CannedFrame(record, PTYPE_SWITCHES).Text("A").Finish();
      return true;
    case PTYPE_ANALOG_REQUEST:
    case PTYPE_RETARE:
      // Twenty letters, a zero byte and twenty floats, one for each letter: 20 + 1 + 80 = 101
      // payload bytes. A letter added to the text needs the count in Floats raised too.
      CannedFrame(record, PTYPE_ANALOG)
          .Text("AaBbPQDdMmNnTWwEFLRV")
          .Byte(0)
          .Floats(20, 99.99f)
          .Finish();
      return true;
    case PTYPE_CYCLE_BUCKET:
      CannedFrame(record, PTYPE_GATE_STATUS).Text("311").Finish();
      return true;
    case PTYPE_BDS:
      if (byFirst == 'x') {
        // The reply echoes the letter and puts 0 where the request carries its counter. Three
        // floats, seven 16-bit values and two more floats follow, making 36 payload bytes.
        CannedFrame(record, PTYPE_BDS)
            .Byte('x')
            .Byte(0)
            .Float(999.0f)
            .Float(99.0f)
            .Float(9.9f)
            .U16(99).U16(99).U16(99).U16(99).U16(99).U16(999).U16(999)
            .Float(99.999f)
            .Float(9.99f)
            .Finish();
        return true;
      }
      // Both letters share one layout and the request's own letter is echoed, so the receiver can
      // tell them apart. Ten floats follow the two leading bytes, 42 payload bytes in all.
      if (byFirst == 'z' || byFirst == '~') {
        // Readings; the seventh, ninth and tenth values are this program's own choice.
        CannedFrame(record, PTYPE_BDS)
            .Byte(byFirst)
            .Byte(0)
            .Float(99.0f).Float(99.9f).Float(99.9f).Float(99.0f).Float(99.0f).Float(99.9f)
            .Float(99.0f).Float(99.0f).Float(99.0f).Float(99.0f)
            .Finish();
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace mvdh
