// The control-unit driver: the device handler's one gateway to the unit. It owns the
// serial port (and through it the comms thread), builds and sends every outgoing packet,
// decodes every received frame, writes the unit's setup files and brings the unit up.
// Everything here runs on the device-handler thread.
#pragma once

#include "driver/plmxsetup.h"
#include "link/plmxcomms.h"
#include "platform/mvplatform.h"

#include <cstdint>

// ---------------------------------------------------------------------------------------
// Decoded packet (504 bytes). Offsets below count from the start of the record.
// ---------------------------------------------------------------------------------------

struct DecodedPacket {
  std::uint8_t byType;      // 0: the packet type, replaced for types 17 and 150
  std::uint8_t byPacketId;  // 1
  std::uint8_t byBlock;     // 2: frame byte 4
  std::uint8_t byUnused;    // 3
  std::uint8_t byData[500];  // 4: type-specific part

  // Little-endian fields at an offset of the record (4 and above).
  std::uint16_t U16(int nOffset) const;
  std::uint32_t U32(int nOffset) const;
  float F32(int nOffset) const;
  const char* Text(int nOffset) const;  // a NUL-terminated text stored by the decoder
};
static_assert(sizeof(DecodedPacket) == 504);

// Packet types the device handler receives.
enum IncomingPacketType : int {
  PTYPE_DISPLAY_MESSAGE = 9,
  PTYPE_ERROR_MESSAGE = 17,
  PTYPE_VERSION = 19,
  PTYPE_SWITCHES = 21,
  PTYPE_ANALOG_DATA = 132,
  PTYPE_RETARE_DATA = 135,
  PTYPE_CYCLE_DATA = 137,
  PTYPE_IOS_EVENT = 138,
  PTYPE_WAND_DATA = 140,
  PTYPE_FLUSH_TRIGGERED = 143,
  PTYPE_NOVRAM = 145,
  PTYPE_MOISTURE_SENSOR_ID = 146,
  PTYPE_BDS_REPLY = 150,
  PTYPE_GATE_STATUS = 200,
  PTYPE_NO_ERROR = 201,
  PTYPE_DEFAULT_SETUP_APPLIED = 208,
};

// Offsets of the decoded parts.
constexpr int DP_TICK = 4;         // types 21, 138, 140, 145: tick count (32-bit)
constexpr int DP_TEXT = 4;         // type 17: the error text
constexpr int DP_FOS_TEXT = 8;     // type 19
constexpr int DP_IOS_TEXT = 255;   // type 19
constexpr int DP_EVENT_TEXT = 8;   // types 138, 140
constexpr int DP_SWITCH_AUTOMANUAL = 8, DP_SWITCH_TOGGLE = 9, DP_SWITCH_LIMIT = 10;  // type 21
constexpr int DP_GATE_FIELD[4] = {4, 12, 20, 28};  // type 200: 16-bit gate status fields
constexpr int DP_NOVRAM_PLOT = 8, DP_NOVRAM_TEST = 12, DP_NOVRAM_MOIST = 16, DP_NOVRAM_SLOPE = 20,
              DP_NOVRAM_LVLTRIG = 24, DP_NOVRAM_LOADOFF = 28;  // type 145
constexpr int DP_SENSOR_TYPE = 4;  // type 146
constexpr int DP_DISPLAY_START = 4, DP_DISPLAY_KIND = 5, DP_DISPLAY_CODE = 6,
              DP_DISPLAY_CHECK = 7;  // type 9
constexpr int DP_BDS_DATA = 4;     // type 150

// Offset of an analog or retare value by its letter (types 132, 135, 137); -1 for a
// letter the decoder skips.
int AnalogLetterOffset(char cLetter);

// ---------------------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------------------

// Flag bits of PDD_InitDeviceHandler.
constexpr int PDD_INIT_COMMS = 2;     // open the link
constexpr int PDD_INIT_PREPLMX = 4;   // prepare the setup files
constexpr int PDD_INIT_PLMX = 8;      // versions, downloads, "RL0"

// Result codes of bringing the unit up.
constexpr int PDD_ERR_FOS = 33002;
constexpr int PDD_ERR_NO_HOST_IOS = 33003;
constexpr int PDD_ERR_NO_FOS_REPLY = 33004;
constexpr int PDD_ERR_NO_IOS_REPLY = 33005;
constexpr int PDD_ERR_MISC_SETUP = 33006;
constexpr int PDD_ERR_MODE = 33008;
constexpr int PDD_ERR_SCRATCH = 33009;
constexpr int PDD_ERR_MOISTURE_POINTS = 33014;
constexpr int PDD_ERR_ARGUMENT = 32001;
constexpr int PDD_ERR_NO_SETUP_FILE = 82;

class CPDD {
 public:
  CPDD();
  ~CPDD();  // PDD_CloseDeviceHandler, then the port goes
  CPDD(const CPDD&) = delete;
  CPDD& operator=(const CPDD&) = delete;

  // Set-up (6.1).
  int PLMX_SetDirPath(const char* szDirPath);
  void SetPortName(const WCHAR* szPortName);
  void SetRouterConnection(int nConnection);
  void PDD_SetEmulationMode(bool bOn);
  int PDD_InitDeviceHandler(int nFlags, std::uint32_t dwDeviceMode, const PLMXSetupValues& setup,
                            const PLMXMoistureSetup& moisture);
  void PDD_CloseDeviceHandler();
  int PLMX_UpdatePLMXSetup(std::uint32_t dwDeviceMode, const PLMXSetupValues& setup,
                           const PLMXMoistureSetup& moisture);

  // Commands (6.2). Each returns 0 or the send step's code OR-ed with its base.
  int PLMX_QueryVersion(int nWhich, std::uint8_t byPacketId);  // 0 'F', 1 'I'
  int PLMX_Print(const char* szText, std::uint8_t byPacketId);
  int DisplayMsg(const char* szText);  // always 0
  int RepeatDisplayMsg();
  int PLMX_QuerySwitches(std::uint8_t byPacketId);
  int PLMX_CycleBucket(char cBucket, char cAction, std::uint8_t byPacketId);
  int PLMX_CycleTwoBuckets(char cBucket1, char cBucket2, char cAction1, char cAction2,
                           std::uint8_t byPacketId);
  int PLMX_RequestAnalog(std::uint32_t dwChannels, std::uint8_t byPacketId, int nDeviceType);
  int PLMX_RetareBuckets(std::uint32_t dwFlags, std::uint8_t byPacketId);
  int PLMX_SetTare(std::uint8_t byFlags, std::uint8_t byPacketId);
  int PLMX_SlopeAndMotionCalibrationTest(std::uint8_t byPacketId);
  int InternalCalibrationTest(int nTest, std::uint8_t byPacketId);
  int PLMX_VirtualNovram(char cMode, float fPlot, float fTest, float fMoisture, float fSlope,
                         float fLevelTrigger, float fLoadOffset, std::uint8_t byPacketId);
  int PLMX_BTHarvestInit(int nSecondStep, std::uint8_t byPacketId);
  int PLMX_BTHarvestCycleOnce(std::uint8_t byPacketId);
  int PLMX_BTHarvestTriggerFlush(std::uint8_t byPacketId);
  int PLMX_BTHarvestClose(std::uint8_t byPacketId);
  int PLMX_BTHarvestOverride(std::uint8_t byPacketId);
  int PLMX_BDSCommand(char cLetter, std::uint8_t byPacketId);
  int PLMX_BDSPutSetup(std::uint8_t byPacketId, const std::uint8_t* pbySetup34);

  // Decoding (6.3): turns the frame area of a packet record into a decoded packet.
  int DecodePacket(DecodedPacket& decoded, const std::uint8_t* pbyFrame);

  // Fields (6.1), in their order.
  int m_nDisplayMsgLength;
  char m_szDirPath[260];
  std::uint8_t m_byDisplayMsg[252];
  PLMXPort m_Port;
  std::uint32_t m_dwDeviceMode;
  std::uint8_t m_byEmulation;
  std::uint8_t m_byPacketId;
  char m_szSetupCurveName[14];
  int m_nRouterConn;
  MVHANDLE m_hRouterEvent;
};
