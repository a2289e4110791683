// Arbitrary bytes from the wire into the frame reader and the conversation.
//
// Input: one byte of flags, then the script of what the line delivers. In the script the
// byte 0x7D escapes: 0x7D 0x00 is a literal 0x7D, 0x7D 0xFF a failing read, any other
// 0x7D n a read that times out. After the script the line stays silent.
//   flags bit 0: listen (no outgoing packet); bit 1: a reply is awaited;
//   bit 2: the outgoing packet is of type 13 (no answer awaited);
//   bit 3: the write of that index (flags >> 4) fails.
#include "link/PLMXCommsInternal.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace mvdh;

namespace {

class ScriptLine : public CSerialLine {
 public:
  ScriptLine(const std::uint8_t* pby, std::size_t n, int nFailWrite)
      : m_pby(pby), m_n(n), m_nFailWrite(nFailWrite) {}

  int ReadByte(std::uint8_t* pbyByte, std::uint32_t, int* pnError) override {
    if (m_i >= m_n) return 0;
    std::uint8_t by = m_pby[m_i++];
    if (by == 0x7D && m_i < m_n) {
      std::uint8_t byEscape = m_pby[m_i++];
      if (byEscape == 0xFF) {
        *pnError = EIO;
        return -1;
      }
      if (byEscape != 0x00) return 0;
    }
    *pbyByte = by;
    return 1;
  }

  int Write(const std::uint8_t* pbyData, std::size_t nCount) override {
    if (nCount == 0 || nCount > 255 || !pbyData) __builtin_trap();
    return m_nWrites++ == m_nFailWrite ? EPIPE : 0;
  }

  bool Done() const { return m_i >= m_n; }

 private:
  const std::uint8_t* m_pby;
  std::size_t m_n;
  std::size_t m_i = 0;
  int m_nFailWrite;
  int m_nWrites = 0;
};

void CheckFrameRecord(const PacketRecord& record) {
  if (record.byFrame[0] != FRAME_START && record.byFrame[FRAME_TYPE] != PTYPE_CUT_FRAME)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pbyData, std::size_t nSize) {
  if (nSize < 1) return 0;
  std::uint8_t byFlags = pbyData[0];
  int nFailWrite = (byFlags & 8) ? (byFlags >> 4) : -1;

  // The reader alone, over the whole script.
  {
    ScriptLine line(pbyData + 1, nSize - 1, nFailWrite);
    PLMXLink link(line);
    std::uint8_t byBuffer[RECEIVE_BUFFER_BYTES];
    for (int i = 0; i < 64 && !line.Done(); ++i) {
      int nResult = link.ReadFrame(byBuffer, (byFlags & 2) != 0);
      if (nResult == 0 && byBuffer[0] != FRAME_START) __builtin_trap();
    }
  }

  // Conversations, one after the other, until the script is used up.
  ScriptLine line(pbyData + 1, nSize - 1, nFailWrite);
  PLMXLink link(line);
  std::uint8_t byPayload[] = {'F'};
  OutgoingPacket out{};
  out.byReplyFlag = (byFlags & 2) ? 1 : 0;
  out.byFrame[0] = FRAME_START;
  out.byFrame[FRAME_LENGTH] = sizeof byPayload;
  out.byFrame[FRAME_PACKET_ID] = 5;
  out.byFrame[FRAME_TYPE] = (byFlags & 4) ? PTYPE_NO_ANSWER : 11;
  out.byFrame[5] = 0x01;
  std::memcpy(out.byFrame + FRAME_PAYLOAD, byPayload, sizeof byPayload);
  bool bListen = (byFlags & 1) != 0;
  for (int i = 0; i < 64; ++i) {
    PacketRecord record{};
    bool bAnswer = !bListen && out.byFrame[FRAME_TYPE] != PTYPE_NO_ANSWER;
    ConversationEnd end = link.Converse(bListen ? nullptr : &out, bAnswer,
                                        !bListen && out.byReplyFlag != 0, record);
    if (link.BadFrameCount() > LIMIT_BAD_FRAMES || link.TimeoutCount() > LIMIT_TIMEOUTS ||
        link.NakCount() > LIMIT_NAKS)
      __builtin_trap();
    if (end == ConversationEnd::Deliver) CheckFrameRecord(record);
    if (end == ConversationEnd::LinkError &&
        (link.LinkErrorCode() < LINK_READ_FAILED || link.LinkErrorCode() > LINK_CANCELLED))
      __builtin_trap();
    if (line.Done()) break;
    bListen = true;
  }
  return 0;
}
