// Every packet for the control unit: one small encoder per command, all ending in the
// common send step. An encoder's failure is the send step's code OR-ed with the
// encoder's own base, so the caller can tell both the command and the cause.
#include "driver/pdd.h"
#include "driver/plmxchannels.h"

#include <cstdio>
#include <cstring>

namespace mvdh {

namespace {

// SendPausedCommand waits this long on the calling thread, and only after a send that returned 0.
constexpr std::uint32_t kAfterSendMs = 200;

// The id travels twice, in the frame header and again as payload byte 1, which is where
// RepeatDisplayMsg takes it from.
constexpr std::uint8_t kDisplayPacketId = 0xB5;

// A command whose send failure carries no base of its own (the bases: platform/mvcodes.h).
constexpr int BASE_NONE = 0;

// Packet types whose ACK ends the exchange; every other type is answered by a frame.
bool ExpectsReply(std::uint8_t byType) {
  // SendPacket stores the answer in byReplyFlag. The default is true, so a new packet type whose
  // exchange ends with its ACK must be added to the list: 134 gives false, while 131 falls to the
  // default and gives true.
  switch (byType) {
    case 2: case 3: case 4: case 9: case 10: case 13: case 18: case 29: case 129: case 130:
    case 133: case 134: case 135: case 136: case 142: case 143: case 145: case 146:
      return false;
    default:
      return true;
  }
}

// A device type that PLMX_RequestAnalog tests for; the outcome is passed to AskedLetter, which
// picks the letter for a channel.
constexpr int kTwinSingleBDS = 7;

// Bulk density sub-commands that carry a counter of their own.
constexpr char kBDSLetters[BDS_LETTERS] = {'z', '~', 'x', 'r', 't', 'l',
                                           'n', 'j', 'p', 'q', 'h', 'f'};
// Not one of kBDSLetters, so PLMX_BDSCommand refuses it and it has no counter; PLMX_BDSPutSetup
// sends a fixed zero in the counter's place.
constexpr std::uint8_t kBDSPutSetup = 'v';
constexpr int kBDSSetupBytes = 34;

// Writes the bits low byte first whatever the host's byte order, so 1.0f (0x3F800000) becomes 00
// 00 80 3F. The caller provides four writable bytes.
void PutFloat(std::uint8_t* p, float f) {
  std::uint32_t dw;
  std::memcpy(&dw, &f, 4);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(dw >> (8 * i));
}

}  // namespace

// Builds the frame image in the member m_OutPacket, so each accepted call overwrites the packet
// before it. The image carries no check value yet.
int CPDD::SendPacket(std::uint8_t byType, std::uint8_t byPacketId, std::uint8_t byBlock,
                     int nLength, const std::uint8_t* pbyPayload) {
  // Checked before m_OutPacket is touched, so a refused call leaves the previous packet as it was.
  // A null payload is accepted with length 0, which the commands without data rely on.
  if (nLength < 0 || nLength > MAX_SEND_PAYLOAD || (nLength > 0 && !pbyPayload))
    return PDD_ERR_ARGUMENT;
  // Clearing the whole packet keeps the tail of a longer earlier payload from staying behind a
  // shorter one.
  std::memset(&m_OutPacket, 0, sizeof m_OutPacket);
  m_OutPacket.byEmulation = m_byEmulation;
  m_OutPacket.byReplyFlag = ExpectsReply(byType) ? 1 : 0;
  std::uint8_t* pFrame = m_OutPacket.byFrame;
  pFrame[0] = FRAME_START;
  // PLMXLink::SendFrame expects the bare payload length here and adds the frame overhead itself;
  // adding it here as well would count it twice.
  pFrame[FRAME_LENGTH] = static_cast<std::uint8_t>(nLength);
  pFrame[FRAME_PACKET_ID] = byPacketId;
  pFrame[FRAME_TYPE] = byType;
  pFrame[FRAME_BLOCK] = byBlock;
  pFrame[5] = 0x01;
  pFrame[6] = 0x00;
  if (nLength > 0) std::memcpy(pFrame + FRAME_PAYLOAD, pbyPayload, nLength);
  return m_Port.Send(m_OutPacket);
}

// Success stays 0 and does not take the base. A caller can split a failure into command and cause
// only while the bases and the send codes use different bits.
int CPDD::SendCommand(int nBase, std::uint8_t byType, std::uint8_t byPacketId, int nLength,
                      const std::uint8_t* pbyPayload, std::uint8_t byBlock) {
  int nResult = SendPacket(byType, byPacketId, byBlock, nLength, pbyPayload);
  // A refused argument is the caller's fault, not the send's: it keeps its own code.
  return nResult == 0 || nResult == PDD_ERR_ARGUMENT ? nResult : (nResult | nBase);
}

int CPDD::SendPausedCommand(int nBase, std::uint8_t byType, std::uint8_t byPacketId, int nLength,
                            const std::uint8_t* pbyPayload) {
  int nResult = SendCommand(nBase, byType, byPacketId, nLength, pbyPayload);
  if (nResult == 0) MVPause(kAfterSendMs);
  return nResult;
}

int CPDD::PLMX_QueryVersion(int nWhich, std::uint8_t byPacketId) {
  // 0 asks with 'F' and 1 with 'I'; other values go out as a zero byte rather than being refused.
  std::uint8_t by = nWhich == 0 ? 'F' : nWhich == 1 ? 'I' : 0;
  return SendCommand(BASE_VERSION, PT_VERSION, byPacketId, 1, &by);
}

int CPDD::PLMX_Print(const char* szText, std::uint8_t byPacketId) {
  if (!szText) return PDD_ERR_ARGUMENT;
  std::size_t nText = std::strlen(szText);
  // The extra byte is the line feed appended below. The terminating zero is not sent, so "OK" goes
  // out as three bytes.
  if (nText + 1 > MAX_SEND_PAYLOAD) return PDD_ERR_ARGUMENT;
  std::uint8_t byPayload[MAX_SEND_PAYLOAD];
  std::memcpy(byPayload, szText, nText);
  byPayload[nText] = '\n';
  return SendCommand(BASE_PRINT, PT_PRINT, byPacketId, static_cast<int>(nText + 1), byPayload);
}

// Wraps the text in a small record of its own: 0x01, the packet id, a count, the text, a comma and
// a check byte. The text "A" gives 01 B5 02 41 2C with the check byte DB, six payload bytes in
// all, hence the 5 added to the text length.
int CPDD::DisplayMsg(const char* szText) {
  // A text that does not fit one packet is refused before anything is built or kept.
  if (!szText) return PDD_ERR_ARGUMENT;
  std::size_t nText = std::strlen(szText);
  if (nText + 5 > MAX_SEND_PAYLOAD) return PDD_ERR_ARGUMENT;
  std::uint8_t byPayload[MAX_SEND_PAYLOAD] = {};
  byPayload[0] = 0x01;
  byPayload[1] = kDisplayPacketId;
  // The count covers the text and its closing comma but not the check byte, so a text of two
  // characters gives 3.
  byPayload[2] = static_cast<std::uint8_t>(nText + 1);
  std::memcpy(byPayload + 3, szText, nText);
  byPayload[3 + nText] = ',';
  std::uint8_t byCheck = 0;
  // The XOR runs from the leading 0x01 through the comma. A result of 0x05 is then moved to 0x25,
  // and 0x20 to 0x40.
  for (std::size_t i = 0; i < 4 + nText; ++i) byCheck ^= byPayload[i];
  // The unit reads the check byte as a character: keep it out of the control range.
  if (byCheck <= 0x20) byCheck = static_cast<std::uint8_t>(byCheck + 0x20);
  byPayload[4 + nText] = byCheck;
  int nLength = static_cast<int>(nText + 5);
  // Goes through SendPacket and not SendCommand, so a failure comes back without a command base.
  int nResult = SendPacket(PT_DISPLAY, kDisplayPacketId, 0, nLength, byPayload);
  // Kept whatever the send gave: the unit's report of a failed message asks for a repeat.
  m_nDisplayMsgLength = nLength;
  // Length and bytes are kept together, because RepeatDisplayMsg sends exactly m_nDisplayMsgLength
  // bytes from this buffer.
  std::memset(m_byDisplayMsg, 0, sizeof m_byDisplayMsg);
  std::memcpy(m_byDisplayMsg, byPayload, nLength);
  // A text that did not go is reported as any command's failure is, never as shown.
  return nResult;
}

int CPDD::RepeatDisplayMsg() {
  if (m_nDisplayMsgLength <= 0) return 0;  // nothing was shown yet
  // The kept bytes already hold their count and check byte, so they go out unchanged and under the
  // same packet id.
  return SendPacket(PT_DISPLAY, m_byDisplayMsg[1], 0, m_nDisplayMsgLength, m_byDisplayMsg);
}

int CPDD::PLMX_QuerySwitches(std::uint8_t byPacketId) {
  std::uint8_t by = 0;
  return SendCommand(BASE_SWITCHES, PT_SWITCHES, byPacketId, 1, &by);
}

int CPDD::PLMX_CycleBucket(char cBucket, char cAction, std::uint8_t byPacketId) {
  std::uint8_t by[2] = {static_cast<std::uint8_t>(cBucket), static_cast<std::uint8_t>(cAction)};
  return SendCommand(BASE_CYCLE_BUCKET, PT_CYCLE_BUCKET, byPacketId, 2, by);
}

int CPDD::PLMX_CycleTwoBuckets(char cBucket1, char cBucket2, char cAction1, char cAction2,
                               std::uint8_t byPacketId) {
  // The arguments name both buckets and then both actions, but the packet pairs them: bucket 1,
  // action 1, bucket 2, action 2.
  std::uint8_t by[4] = {static_cast<std::uint8_t>(cBucket1), static_cast<std::uint8_t>(cAction1),
                        static_cast<std::uint8_t>(cBucket2), static_cast<std::uint8_t>(cAction2)};
  return SendCommand(BASE_CYCLE_BUCKET, PT_CYCLE_BUCKET, byPacketId, 4, by);
}

// The letters follow the order of kDataChannels, not the order of the bits in dwChannels. With no
// channel selected the request still goes out, holding only the closing zero byte.
int CPDD::PLMX_RequestAnalog(std::uint32_t dwChannels, std::uint8_t byPacketId, int nDeviceType) {
  std::uint8_t byPayload[DATA_CHANNELS + 1];
  int n = 0;
  for (const DataChannel& channel : kDataChannels) {
    // A zero letter means the channel cannot be asked for here; it is skipped even if its bit is
    // set, since a zero inside the text would end it early.
    char cLetter = AskedLetter(channel, m_dwDeviceMode == PDD_MODE_BINTRAK, nDeviceType == kTwinSingleBDS);
    if ((dwChannels & channel.dwMask) && cLetter) byPayload[n++] = static_cast<std::uint8_t>(cLetter);
  }
  byPayload[n++] = 0;  // the unit reads the letters as a text
  return SendCommand(BASE_ANALOG, PT_ANALOG, byPacketId, n, byPayload);
}

int CPDD::PLMX_RetareBuckets(std::uint32_t dwFlags, std::uint8_t byPacketId) {
  // Each upper bit selects a bucket; its lower partner picks the lower-case variant.
  static constexpr struct {
    std::uint8_t byBucket, byVariant;
    char cUpper, cLower;
  } kBuckets[] = {{0x80, 0x08, 'P', 'p'}, {0x40, 0x04, 'D', 'd'}, {0x20, 0x02, 'M', 'm'},
                  {0x10, 0x01, 'N', 'n'}};
  // One place per row of kBuckets. Flags 0xA2 give 'P' and 'm'; a lower bit without its upper
  // partner selects nothing, and no upper bit at all sends an empty payload.
  std::uint8_t byPayload[4];
  int n = 0;
  for (const auto& bucket : kBuckets)
    if (dwFlags & bucket.byBucket)
      byPayload[n++] = static_cast<std::uint8_t>((dwFlags & bucket.byVariant) ? bucket.cLower
                                                                              : bucket.cUpper);
  return SendCommand(BASE_RETARE, PT_RETARE, byPacketId, n, byPayload);
}

// Uses the same packet type as PLMX_RetareBuckets, so only the letters tell the unit which is
// meant; the separate base tells the caller which one failed.
int CPDD::PLMX_SetTare(std::uint8_t byFlags, std::uint8_t byPacketId) {
  std::uint8_t byPayload[DATA_CHANNELS];
  int n = 0;
  for (const DataChannel& channel : kDataChannels)
    if (byFlags & channel.bySetTare) byPayload[n++] = static_cast<std::uint8_t>(channel.cAsked);
  return SendCommand(BASE_SET_TARE, PT_RETARE, byPacketId, n, byPayload);
}

int CPDD::PLMX_SlopeAndMotionCalibrationTest(std::uint8_t byPacketId) {
  return SendCommand(BASE_SLOPE_CALIBRATION, PT_SLOPE_CALIBRATION, byPacketId, 0, nullptr);
}

int CPDD::InternalCalibrationTest(int nTest, std::uint8_t byPacketId) {
  char szNumber[16];
  // The test number travels as an ASCII digit, so 3 is sent as the character '3' and not as the
  // byte 3.
  std::snprintf(szNumber, sizeof szNumber, "%d", nTest);
  std::uint8_t by = static_cast<std::uint8_t>(szNumber[0]);
  return SendCommand(BASE_INTERNAL_CALIBRATION, PT_INTERNAL_CALIBRATION, byPacketId, 1, &by);
}

int CPDD::PLMX_VirtualNovram(char cMode, float fPlot, float fTest, float fMoisture, float fSlope,
                             float fLevelTrigger, float fLoadOffset, std::uint8_t byPacketId) {
  // Sized for the longest form: the mode letter plus six values of five bytes each, 1 + 6 * 5 =
  // 31. The standard form uses 21 bytes and 'R' just one, so another value needs a larger array.
  std::uint8_t byPayload[31];
  int n = 0;
  if (cMode == 'R' || cMode == 'r') {
    byPayload[n++] = 'R';
  } else if (cMode == 'S' || cMode == 's') {
    byPayload[n++] = 'S';
    // The Bintrak unit keeps two more values, in an order of its own.
    const float fBintrak[] = {fLoadOffset, fMoisture, fLevelTrigger, fPlot, fTest, fSlope};
    const float fStandard[] = {fPlot, fTest, fMoisture, fSlope};
    // The device mode decides both the order and the number of values. For a standard unit
    // fLevelTrigger and fLoadOffset are ignored; in mode 'R' all six are.
    bool bBintrak = m_dwDeviceMode == PDD_MODE_BINTRAK;
    const float* pfValues = bBintrak ? fBintrak : fStandard;
    int nValues = bBintrak ? 6 : 4;
    for (int i = 0; i < nValues; ++i) {
      // Each value is preceded by its own 'F' byte, so it takes five bytes, not four.
      byPayload[n++] = 'F';
      PutFloat(byPayload + n, pfValues[i]);
      n += 4;
    }
  } else {
    return PDD_ERR_ARGUMENT;
  }
  return SendPausedCommand(BASE_NOVRAM, PT_NOVRAM, byPacketId, n, byPayload);
}

int CPDD::SendHarvestCommand(char cLetter, std::uint8_t byPacketId) {
  std::uint8_t by = static_cast<std::uint8_t>(cLetter);
  return SendPausedCommand(BASE_HARVEST, PT_HARVEST, byPacketId, 1, &by);
}

int CPDD::PLMX_BTHarvestInit(int nSecondStep, std::uint8_t byPacketId) {
  int nResult = SendHarvestCommand('B', byPacketId);
  // 'X' follows only when 'B' was sent and the second step was asked for. SendPausedCommand has
  // already waited after 'B', which keeps the two letters apart; both use the same packet id.
  if (nResult != 0 || nSecondStep != 1) return nResult;
  return SendHarvestCommand('X', byPacketId);
}

int CPDD::PLMX_BTHarvestCycleOnce(std::uint8_t byPacketId) {
  return SendHarvestCommand('C', byPacketId);
}

int CPDD::PLMX_BTHarvestTriggerFlush(std::uint8_t byPacketId) {
  return SendHarvestCommand('F', byPacketId);
}

int CPDD::PLMX_BTHarvestClose(std::uint8_t byPacketId) { return SendHarvestCommand('E', byPacketId); }

int CPDD::PLMX_BTHarvestOverride(std::uint8_t byPacketId) {
  return SendHarvestCommand('O', byPacketId);
}

int CPDD::PLMX_BDSCommand(char cLetter, std::uint8_t byPacketId) {
  // The position found here is also the index of the letter's counter, so kBDSLetters and
  // m_byBDSCounter must keep the same order and size.
  const char* pLetter = static_cast<const char*>(std::memchr(kBDSLetters, cLetter, BDS_LETTERS));
  if (cLetter == 0 || !pLetter) return PDD_ERR_ARGUMENT;
  std::uint8_t& byCounter = m_byBDSCounter[pLetter - kBDSLetters];
  std::uint8_t by[2] = {static_cast<std::uint8_t>(cLetter), byCounter};
  // The packet carries the value from before this step, and the counter moves on even if the send
  // then fails. After 255 it wraps to 0.
  ++byCounter;
  return SendCommand(BASE_NONE, PT_BDS, byPacketId, 2, by);
}

int CPDD::PLMX_BDSPutSetup(std::uint8_t byPacketId, const std::uint8_t* pbySetup34) {
  if (!pbySetup34) return PDD_ERR_ARGUMENT;
  // The payload is 36 bytes: the letter, the zero and the setup. No length is passed in, so the
  // caller's buffer must hold at least 34 bytes.
  std::uint8_t byPayload[2 + kBDSSetupBytes] = {kBDSPutSetup, 0};
  std::memcpy(byPayload + 2, pbySetup34, kBDSSetupBytes);
  return SendCommand(BASE_NONE, PT_BDS, byPacketId, sizeof byPayload, byPayload);
}

int CPDD::PLMX_ProgramLoadStart(std::uint8_t byPacketId) {
  return SendCommand(BASE_PROGRAM_LOAD_START, PT_PROGRAM_LOAD_START, byPacketId, 0, nullptr);
}

int CPDD::PLMX_ProgramLoadEnd(std::uint8_t byPacketId) {
  return SendCommand(BASE_PROGRAM_LOAD_END, PT_PROGRAM_LOAD_END, byPacketId, 0, nullptr);
}

int CPDD::PLMX_RLCommand(int nWhich, std::uint8_t byPacketId) {
  if (nWhich != 0 && nWhich != 1) return PDD_ERR_ARGUMENT;
  // The number is sent as a digit, giving the text "RL0" or "RL1" without a terminator.
  std::uint8_t by[3] = {'R', 'L', static_cast<std::uint8_t>('0' + nWhich)};
  return SendPausedCommand(BASE_RL, PT_RL, byPacketId, 3, by);
}

int CPDD::PLMX_FileHeader(const std::uint8_t* pbyHeader, std::uint8_t byPacketId) {
  if (!pbyHeader) return PDD_ERR_ARGUMENT;
  // The caller's buffer must hold FILE_HEADER_BYTES bytes, as there is no length to check it
  // against.
  return SendCommand(BASE_FILE_HEADER, PT_FILE_HEADER, byPacketId, FILE_HEADER_BYTES, pbyHeader);
}

int CPDD::PLMX_FileBlock(std::uint8_t byBlock, const std::uint8_t* pbyData, int nLength,
                         std::uint8_t byPacketId) {
  // Only full blocks pass here and only shorter ones pass in PLMX_LastFileBlock, so a length fits
  // exactly one of the two. A null pointer is caught later by SendPacket.
  if (nLength != MAX_SEND_PAYLOAD) return PDD_ERR_ARGUMENT;
  return SendCommand(BASE_FILE_BLOCK, PT_FILE_BLOCK, byPacketId, nLength, pbyData, byBlock);
}

int CPDD::PLMX_LastFileBlock(std::uint8_t byBlock, const std::uint8_t* pbyData, int nLength,
                             std::uint8_t byPacketId) {
  // Length 0 is allowed, so data that fills its last full block exactly can still be closed with
  // an empty one.
  if (nLength < 0 || nLength >= MAX_SEND_PAYLOAD) return PDD_ERR_ARGUMENT;
  return SendCommand(BASE_FILE_LAST_BLOCK, PT_FILE_LAST_BLOCK, byPacketId, nLength, pbyData,
                     byBlock);
}

int CPDD::PLMX_SetupHeader(const std::uint8_t* pbyHeader, int nLength, std::uint8_t byPacketId) {
  // Length and pointer are checked by SendPacket, whose argument error SendCommand passes on
  // without the base.
  return SendCommand(BASE_SETUP_HEADER, PT_SETUP_HEADER, byPacketId, nLength, pbyHeader);
}

int CPDD::PLMX_SetupText(const char* szText, int nLength, std::uint8_t byPacketId) {
  // nLength alone decides how much is sent; the text is not measured and needs no terminating
  // zero.
  return SendCommand(BASE_SETUP_TEXT, PT_SETUP_TEXT, byPacketId, nLength,
                     reinterpret_cast<const std::uint8_t*>(szText));
}

}  // namespace mvdh
