// Decoding of every frame the unit sends into the driver's decoded packet record.
//
// The frame comes from the comms thread's packet record, a fixed area of 256 bytes. Its
// length byte is the unit's word only: every read below goes through FrameReader, which
// keeps the payload within the area whatever that byte says, and gives 0 for a field
// beyond it.
#include "driver/pdd.h"

#include "platform/mvlog.h"

#include <algorithm>
#include <cstring>

namespace mvdh {

namespace {

constexpr const char* kModule = "pddprocesspkt";

constexpr int kFrameArea = RECEIVE_BUFFER_BYTES;
// The unit sends a frame of its own again when the ACK has not come within about 2.5 s of
// the frame's end; a copy that comes later than this after the one before is a new frame.
constexpr std::uint32_t kUnitResendMs = 3000;

class FrameReader {
 public:
  explicit FrameReader(const std::uint8_t* pbyFrame) : m_pbyFrame(pbyFrame) {
    int nLength = static_cast<int>(pbyFrame[FRAME_LENGTH]) - FRAME_OVERHEAD;
    m_nPayload = nLength < 0 ? 0 : nLength > MAX_RECEIVE_PAYLOAD ? MAX_RECEIVE_PAYLOAD : nLength;
  }
  // Payload bytes the length byte names, at most MAX_RECEIVE_PAYLOAD.
  int PayloadLength() const { return m_nPayload; }
  std::uint8_t Byte(int nFrameOffset) const {
    return nFrameOffset >= 0 && nFrameOffset < kFrameArea ? m_pbyFrame[nFrameOffset] : 0;
  }
  std::uint8_t Payload(int i) const { return Byte(FRAME_PAYLOAD + i); }
  void CopyPayload(std::uint8_t* pbyOut, int nFrom, int nCount) const {
    for (int i = 0; i < nCount; ++i) pbyOut[i] = Payload(nFrom + i);
  }

 private:
  const std::uint8_t* m_pbyFrame;
  int m_nPayload;
};

// The decoded record as bytes, addressed by record offset.
std::uint8_t* At(DecodedPacket& decoded, int nOffset) {
  return reinterpret_cast<std::uint8_t*>(&decoded) + nOffset;
}

void PutU16(DecodedPacket& decoded, int nOffset, std::uint16_t w) {
  At(decoded, nOffset)[0] = static_cast<std::uint8_t>(w);
  At(decoded, nOffset)[1] = static_cast<std::uint8_t>(w >> 8);
}

void PutU32(DecodedPacket& decoded, int nOffset, std::uint32_t dw) {
  for (int i = 0; i < 4; ++i) At(decoded, nOffset)[i] = static_cast<std::uint8_t>(dw >> (8 * i));
}

// The payload as a text: its bytes up to the payload length and a zero byte.
void PutText(DecodedPacket& decoded, int nOffset, const FrameReader& frame) {
  frame.CopyPayload(At(decoded, nOffset), 0, frame.PayloadLength());
  At(decoded, nOffset)[frame.PayloadLength()] = 0;
}

void DecodeDisplayMessage(DecodedPacket& decoded, const FrameReader& frame, char* szMsg) {
  if (frame.Payload(0) != 0x01) return;
  std::uint8_t byXor = 0x01;
  At(decoded, DP_DISPLAY_START)[0] = 0x01;
  std::uint8_t byKind = frame.Payload(1);
  At(decoded, DP_DISPLAY_KIND)[0] = byKind;
  byXor ^= byKind;
  std::uint8_t byCode = frame.Payload(2);
  bool bShort = byCode == 'S' || byCode == 'C' || byCode == 'F';
  int nCheckAt = 3;
  if (!bShort) {
    // The unit's echo of a message: two more bytes before the code.
    byXor ^= frame.Payload(2) ^ frame.Payload(3);
    byCode = frame.Payload(4);
    nCheckAt = 5;
  }
  At(decoded, DP_DISPLAY_CODE)[0] = byCode;
  byXor ^= byCode;
  std::uint8_t byCheck = frame.Payload(nCheckAt);
  if (byXor == byCheck) {
    At(decoded, DP_DISPLAY_CHECK)[0] = byCheck;
    return;
  }
  At(decoded, DP_DISPLAY_CHECK)[0] = 0;
  MV_LOG_ERROR(szMsg, kModule, "%s",
               bShort ? "DispalyMsg Packet invalid CheckSumByte!"
                      : "DispalyMsg ECHO Packet invalid CheckSumByte!");
}

// Error-message packets carry gate reports and a few status codes as numbers.
void DecodeErrorMessage(DecodedPacket& decoded, const FrameReader& frame) {
  PutText(decoded, DP_TEXT, frame);
  std::uint8_t byFirst = frame.Payload(0);
  if (frame.PayloadLength() == 0 || byFirst < '1' || byFirst > '9') {
    decoded.byType = PTYPE_NO_ERROR;
    return;
  }
  int nNumber = 0;
  for (int i = 0; i < frame.PayloadLength(); ++i) {
    std::uint8_t by = frame.Payload(i);
    if (by < '0' || by > '9') break;
    nNumber = nNumber * 10 + (by - '0');
    if (nNumber > 1000000) break;  // far beyond every number with a meaning
  }
  if (nNumber == PTYPE_DEFAULT_SETUP_APPLIED) {
    decoded.byType = PTYPE_DEFAULT_SETUP_APPLIED;
  } else if (nNumber >= 311 && nNumber <= 318) {
    decoded.byType = PTYPE_GATE_STATUS;
    int nGate = (nNumber - 311) / 2;
    PutU16(decoded, DP_GATE_FIELD[nGate], static_cast<std::uint16_t>((nNumber - 311) % 2));
  }
}

void DecodeVersion(DecodedPacket& decoded, const FrameReader& frame) {
  At(decoded, DP_FOS_TEXT)[0] = 0;
  At(decoded, DP_IOS_TEXT)[0] = 0;
  PutText(decoded, frame.Payload(0) == 'F' ? DP_FOS_TEXT : DP_IOS_TEXT, frame);
}

void DecodeAnalog(DecodedPacket& decoded, const FrameReader& frame) {
  std::memset(At(decoded, 4), 0, 128);
  // The letter list ends at its zero byte, or at the end of the payload text.
  int nLetters = 0;
  while (nLetters < frame.PayloadLength() && frame.Payload(nLetters) != 0) ++nLetters;
  int nValueAt = nLetters + 1;
  for (int i = 0; i < nLetters; ++i, nValueAt += 4) {
    int nOffset = AnalogLetterOffset(static_cast<char>(frame.Payload(i)));
    if (nOffset >= 0) frame.CopyPayload(At(decoded, nOffset), nValueAt, 4);
  }
}

void DecodeNovram(DecodedPacket& decoded, const FrameReader& frame, std::uint32_t dwDeviceMode) {
  static constexpr int kStandard[] = {DP_NOVRAM_PLOT, DP_NOVRAM_TEST, DP_NOVRAM_MOIST,
                                      DP_NOVRAM_SLOPE};
  static constexpr int kBintrak[] = {DP_NOVRAM_LOADOFF, DP_NOVRAM_MOIST, DP_NOVRAM_LVLTRIG,
                                     DP_NOVRAM_PLOT,    DP_NOVRAM_TEST,  DP_NOVRAM_SLOPE};
  bool bBintrak = dwDeviceMode == PDD_MODE_BINTRAK;
  const int* pnOffsets = bBintrak ? kBintrak : kStandard;
  int nValues = bBintrak ? 6 : 4;
  std::memset(At(decoded, DP_NOVRAM_PLOT), 0, 4 * nValues);
  if (frame.Payload(0) != 'D' || frame.Payload(1) != 'F') return;
  for (int i = 0; i < nValues; ++i) {
    frame.CopyPayload(At(decoded, pnOffsets[i]), 2 + 5 * i, 4);
    if (frame.Payload(6 + 5 * i) != 'F') break;
  }
}

// The sub-command letter, its counter, then the setup (34 bytes) or the readings (40). The
// data are taken only as far as the payload holds them: a short reply leaves zeros, not
// the frame's check bytes or what the caller left in the record.
void DecodeBulkDensity(DecodedPacket& decoded, const FrameReader& frame, char* szMsg) {
  const std::uint8_t byLetter = frame.PayloadLength() > 0 ? frame.Payload(0) & 0x7F : 0;
  decoded.byType = byLetter;
  const int nWanted = byLetter == PTYPE_BDS_SETUP ? 34
                      : byLetter == PTYPE_BDS_CYCLE_DATA || byLetter == PTYPE_BDS_READINGS ? 40
                                                                                          : 0;
  if (nWanted == 0) return;
  const int nHeld = std::clamp(frame.PayloadLength() - 2, 0, nWanted);
  frame.CopyPayload(At(decoded, DP_BDS_DATA), 2, nHeld);
  std::memset(At(decoded, DP_BDS_DATA) + nHeld, 0, static_cast<std::size_t>(nWanted - nHeld));
  if (nHeld < nWanted)
    MV_LOG_ERROR(szMsg, kModule, "Bulk density reply '%c' holds %d of its %d data bytes.",
                 byLetter, nHeld, nWanted);
}

}  // namespace

int AnalogLetterOffset(char cLetter) {
  switch (cLetter) {
    case 'a': return 8;   case 'A': return 12;  case 'b': return 16;  case 'B': return 20;
    case 'c': return 24;  case 'C': return 28;  case 'd': return 32;  case 'D': return 36;
    case 'Z': return 36;  case 'E': return 40;  case 'F': return 44;  case 'I': return 48;
    case 'J': return 52;  case 'K': return 56;  case 'L': return 60;  case 'm': return 64;
    case 'M': return 68;  case 'n': return 72;  case 'N': return 76;  case 'P': return 80;
    case 'p': return 84;  case 'Q': return 88;  case 'R': return 92;  case 's': return 96;
    case 'S': return 100; case 't': return 104; case 'T': return 108; case 'U': return 112;
    case 'V': return 116; case 'w': return 120; case 'W': return 124; case 'z': return 128;
    default: return -1;
  }
}

bool CPDD::RepeatsLastFrame(const PacketRecord& record) {
  if (record.nLinkError != 0 || record.byEmulation != 0) return false;
  const std::uint32_t dwNow = MVGetTickCount();
  const std::uint32_t dwSince = dwNow - m_dwLastFrameTick;
  const bool bRepeat = m_bLastFrame && dwSince < kUnitResendMs &&
                       std::memcmp(m_byLastFrame, record.byFrame, sizeof m_byLastFrame) == 0;
  if (bRepeat) {
    char szMsg[MV_MSG_LEN];
    MV_LOG_ERROR(szMsg, kModule,
                 "Frame of type %d with packet ID %d repeats the frame taken %u ms before: "
                 "dropped as sent again.",
                 record.byFrame[FRAME_TYPE], record.byFrame[FRAME_PACKET_ID],
                 static_cast<unsigned>(dwSince));
  } else {
    std::memcpy(m_byLastFrame, record.byFrame, sizeof m_byLastFrame);
    m_bLastFrame = true;
  }
  // A copy sent again and again is measured from the copy before it.
  m_dwLastFrameTick = dwNow;
  return bRepeat;
}

int CPDD::DecodePacket(DecodedPacket& decoded, const std::uint8_t* pbyFrame) {
  FrameReader frame(pbyFrame);
  decoded.byType = frame.Byte(FRAME_TYPE);
  decoded.byPacketId = frame.Byte(FRAME_PACKET_ID);
  decoded.byBlock = frame.Byte(FRAME_BLOCK);
  // Decoding writes only the record; its one log line needs a buffer of its own.
  char szMsg[MV_MSG_LEN];
  switch (decoded.byType) {
    case PTYPE_DISPLAY_MESSAGE:
      DecodeDisplayMessage(decoded, frame, szMsg);
      break;
    case PTYPE_ERROR_MESSAGE:
      DecodeErrorMessage(decoded, frame);
      break;
    case PTYPE_VERSION:
      DecodeVersion(decoded, frame);
      break;
    case PTYPE_SWITCHES:
      PutU32(decoded, DP_TICK, MVGetTickCount());
      for (int i = 0; i < 3; ++i) At(decoded, DP_SWITCH_AUTOMANUAL)[i] = frame.Payload(i);
      break;
    case PTYPE_ANALOG_DATA:
    case PTYPE_RETARE_DATA:
    case PTYPE_CYCLE_DATA:
      DecodeAnalog(decoded, frame);
      break;
    case PTYPE_IOS_EVENT:
    case PTYPE_WAND_DATA:
      PutU32(decoded, DP_TICK, MVGetTickCount());
      // Wand data is handed on as bytes, zero bytes and all: nothing of the record's
      // earlier contents may follow them.
      std::memset(At(decoded, DP_EVENT_TEXT), 0, sizeof decoded - DP_EVENT_TEXT);
      PutText(decoded, DP_EVENT_TEXT, frame);
      break;
    case PTYPE_NOVRAM:
      PutU32(decoded, DP_TICK, MVGetTickCount());
      DecodeNovram(decoded, frame, m_dwDeviceMode);
      break;
    case PTYPE_MOISTURE_SENSOR_ID:
      At(decoded, DP_SENSOR_TYPE)[0] = frame.Payload(0);
      break;
    case PTYPE_BDS_REPLY:
      DecodeBulkDensity(decoded, frame, szMsg);
      break;
    default:
      break;  // the header says all there is
  }
  return 0;
}

// Field access of the decoded record; an offset outside it reads as 0 or "".
static bool InRecord(int nOffset, int nWidth) {
  return nOffset >= 4 && nOffset + nWidth <= static_cast<int>(sizeof(DecodedPacket));
}

std::uint16_t DecodedPacket::U16(int nOffset) const {
  if (!InRecord(nOffset, 2)) return 0;
  const std::uint8_t* p = byData + (nOffset - 4);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t DecodedPacket::U32(int nOffset) const {
  if (!InRecord(nOffset, 4)) return 0;
  const std::uint8_t* p = byData + (nOffset - 4);
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

float DecodedPacket::F32(int nOffset) const {
  std::uint32_t dw = U32(nOffset);
  float f;
  std::memcpy(&f, &dw, 4);
  return f;
}

const char* DecodedPacket::Text(int nOffset) const {
  if (!InRecord(nOffset, 1)) return "";
  const char* p = reinterpret_cast<const char*>(byData + (nOffset - 4));
  // A text that the decoder did not end runs to the record's end at most.
  if (!std::memchr(p, 0, sizeof(DecodedPacket) - nOffset)) return "";
  return p;
}

}  // namespace mvdh
