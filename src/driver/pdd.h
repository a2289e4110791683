// The control-unit driver: the device handler's one gateway to the unit. It owns the
// serial port (and through it the comms thread), builds and sends every outgoing packet,
// decodes every received frame, writes the unit's setup files and brings the unit up.
// Everything here runs on the device-handler thread.
#pragma once

#include "driver/plmxsetup.h"
#include "link/plmxcomms.h"
#include "platform/mvcodes.h"
#include "platform/mvlog.h"
#include "platform/mvplatform.h"

#include <cstdint>

namespace mvdh {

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
  // A bulk density reply decodes to its sub-command letter.
  PTYPE_BDS_DUMP = 'r',
  PTYPE_BDS_SETUP = 'x',
  PTYPE_BDS_CYCLE_DATA = 'z',
  PTYPE_BDS_READINGS = '~',
  PTYPE_GATE_STATUS = 200,
  PTYPE_NO_ERROR = 201,
  PTYPE_DEFAULT_SETUP_APPLIED = 208,
};

// Packet types sent to the unit.
enum OutgoingPacketType : std::uint8_t {
  PT_FILE_HEADER = 2,
  PT_FILE_BLOCK = 3,
  PT_FILE_LAST_BLOCK = 4,
  PT_DISPLAY = 9,
  PT_PRINT = 10,
  PT_VERSION = 11,
  PT_PROGRAM_LOAD_START = 13,
  PT_RL = 18,
  PT_SWITCHES = 21,
  PT_PROGRAM_LOAD_END = 29,
  PT_SETUP_HEADER = 129,
  PT_SETUP_TEXT = 130,
  PT_ANALOG = 131,
  PT_SLOPE_CALIBRATION = 133,
  PT_CYCLE_BUCKET = 134,
  PT_RETARE = 135,
  PT_HARVEST = 136,
  PT_INTERNAL_CALIBRATION = 142,
  PT_NOVRAM = 145,
  PT_BDS = 150,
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

// The driver's codes stand in platform/mvcodes.h.

// Device modes that pick the unit's program and setup files.
constexpr std::uint32_t PDD_MODE_BINTRAK = 3;
constexpr std::uint32_t PDD_MODE_DEFAULT = 2;

constexpr int FILE_HEADER_BYTES = 22;    // file-transfer header of packet types 2 and 129
constexpr int MISC_SETUP_BYTES = 44;     // the record of "XSETUP.XFG"
constexpr int DATA_FILE_HEADER_BYTES = 64;
constexpr std::uint8_t MISC_SETUP_KIND = 131;
constexpr int HOST_VERSION_CHARS = 256;  // the host version text kept, with its zero
constexpr int SETUP_TEMPLATE_CHARS = 41; // the longest template (40 letters) and a zero
constexpr int BDS_LETTERS = 12;          // bulk density sub-commands with a counter
constexpr int PDD_PATH_CHARS = 300;      // a directory path of 259 bytes and a file name

// The unit's program file and setup file of a device mode.
const char* ProgramFileName(std::uint32_t dwDeviceMode);
const char* SetupFileName(std::uint32_t dwDeviceMode);

// Fills a file-transfer header; false when the name is not an 8.3 name.
bool BuildFileHeader(std::uint8_t* pbyHeader, const char* szDrive, const char* szFileName,
                     char cKind, std::uint32_t dwSize);

class CPDD {
 public:
  CPDD();
  ~CPDD();  // PDD_CloseDeviceHandler, then the port goes
  CPDD(const CPDD&) = delete;
  CPDD& operator=(const CPDD&) = delete;

  // Set-up.
  int PLMX_SetDirPath(const char* szDirPath);
  void SetPortName(const WCHAR* szPortName);
  void SetRouterConnection(int nConnection);
  void PDD_SetEmulationMode(bool bOn);
  // The FOS version text the unit gave while it was last brought up (PDD_INIT_PLMX);
  // empty when that bring-up did not get as far.
  const char* FOSVersion() const { return m_szFOSVersion; }
  int PDD_InitDeviceHandler(int nFlags, std::uint32_t dwDeviceMode, const PLMXSetupValues& setup,
                            const PLMXMoistureSetup& moisture);
  void PDD_CloseDeviceHandler();
  int PLMX_UpdatePLMXSetup(std::uint32_t dwDeviceMode, const PLMXSetupValues& setup,
                           const PLMXMoistureSetup& moisture);

  // Commands. Each returns 0 or the send step's code OR-ed with its base.
  int PLMX_QueryVersion(int nWhich, std::uint8_t byPacketId);  // 0 'F', 1 'I'
  int PLMX_Print(const char* szText, std::uint8_t byPacketId);
  // The display encoders have no base: a send failure comes back as the send step's code.
  int DisplayMsg(const char* szText);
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
  // Commands of the bring-up and the file transfers.
  int PLMX_ProgramLoadStart(std::uint8_t byPacketId);  // type 13
  int PLMX_ProgramLoadEnd(std::uint8_t byPacketId);    // type 29
  int PLMX_RLCommand(int nWhich, std::uint8_t byPacketId);  // "RL0" / "RL1"
  int PLMX_FileHeader(const std::uint8_t* pbyHeader, std::uint8_t byPacketId);  // 22 bytes
  int PLMX_FileBlock(std::uint8_t byBlock, const std::uint8_t* pbyData, int nLength,
                     std::uint8_t byPacketId);
  int PLMX_LastFileBlock(std::uint8_t byBlock, const std::uint8_t* pbyData, int nLength,
                         std::uint8_t byPacketId);
  int PLMX_SetupHeader(const std::uint8_t* pbyHeader, int nLength, std::uint8_t byPacketId);
  int PLMX_SetupText(const char* szText, int nLength, std::uint8_t byPacketId);

  // The common send step: builds the driver's outgoing packet and hands it to the port.
  // 0, the port's send code, or 32001 for a payload over 246 bytes.
  int SendPacket(std::uint8_t byType, std::uint8_t byPacketId, std::uint8_t byBlock, int nLength,
                 const std::uint8_t* pbyPayload);
  // Outgoing message blocks a send can take now.
  int FreeSendBlocks() const { return m_Port.FreeBlocks(); }
  // The driver's own packet id: the current value, then one more (wrapping).
  std::uint8_t NextPacketId() { return m_byPacketId++; }

  // Decoding: turns the frame area of a packet record into a decoded packet.
  int DecodePacket(DecodedPacket& decoded, const std::uint8_t* pbyFrame);
  // True when a received frame repeats the frame taken before it byte for byte (type,
  // packet id, payload) within the unit's resend time: the unit sent it again because it
  // missed the ACK, and the copy answers nothing. It is logged and the caller drops it.
  // Any other frame becomes the frame taken last. Frames made up in emulation are never
  // repeats.
  bool RepeatsLastFrame(const PacketRecord& record);

  // Steps of bringing the unit up.
  int InitializeCOMMS();
  int InitializePrePLMX(std::uint32_t dwDeviceMode, const PLMXSetupValues& setup,
                        const PLMXMoistureSetup& moisture);
  int InitializePLMX();
  // The host program file's version text: its bytes up to the first zero byte, the end of
  // the file or HOST_VERSION_CHARS - 1 bytes. 0 or 33003.
  int ReadHostVersion(char* szVersion);
  // Takes the messages waiting on the device handler's own router connection (wait 0) up
  // to the first packet record from the comms thread; true when one was taken. An
  // application command met on the way is not a packet: it is held, unanswered, for the
  // device-handler thread (TakeHeldCommand).
  bool TakeRecord(PacketRecord& record, bool bLog);
  // The oldest held application command; false when none is held.
  bool TakeHeldCommand(int* pnReplyHandle, int* pnSeqNum, void** ppBlock);
  bool HoldsCommands() const { return m_nHeld > 0; }
  // A held command asks the device handler to shut down: bringing the unit up gives up at
  // its next step (PDD_ERR_STOPPED), so that the shutdown is answered in time.
  bool StopRequested() const { return m_bStopRequested; }
  static int MapLinkError(int nLinkError, int nPlatformError);
  // A link error record met while the driver read the router itself ends the driver's
  // step with its mapped code, and the record is kept: it is the device handler's to take
  // in (the link is down and stays disabled until the driver is initialised again). False
  // when none was kept since the last call.
  bool TakeLinkError(PacketRecord& record);
  // Sends a file of the driver directory as a header, 246-byte blocks and a last block,
  // then waits for the port's output to drain. 0, 2, 30 or a send or link error code.
  int DownloadFile(const char* szDrive, const char* szFileName, char cKind);

  // Setup transfer and the driver's data files.
  int TakeSetupValues(std::uint32_t dwDeviceMode, char* szTemplate, PLMXSetupValues& copy,
                      const PLMXSetupValues& setup);
  int TakeMoistureSetup(PLMXMoistureSetup& copy, const PLMXMoistureSetup& moisture);
  int WriteSetupFile(std::uint32_t dwDeviceMode, const char* szTemplate,
                     const PLMXSetupValues& setup, const PLMXMoistureSetup& moisture);
  int DownloadSetup(std::uint8_t byPacketId);
  int ReadMiscSetup(std::uint8_t* pbyRecord);         // MISC_SETUP_BYTES
  int WriteMiscSetup(const std::uint8_t* pbyRecord);  // MISC_SETUP_BYTES
  int CreateScratchFile();
  int PrepareDataFile(const char* szFileName, std::uint8_t byKind);
  bool RecordOffset(const char* szFileName, std::uint32_t* pdwOffset);
  // The driver directory joined with a file name; false when the directory is not usable.
  bool DriverPath(WCHAR* szPath, const char* szFileName) const;

  // Fields, in their order.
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

 private:
  // SendPacket with the encoder's base OR-ed into a failure; the paused form waits the
  // 200 ms the unit needs after a successful send.
  int SendCommand(int nBase, std::uint8_t byType, std::uint8_t byPacketId, int nLength,
                  const std::uint8_t* pbyPayload, std::uint8_t byBlock = 0);
  int SendPausedCommand(int nBase, std::uint8_t byType, std::uint8_t byPacketId, int nLength,
                        const std::uint8_t* pbyPayload);
  // One letter of the Bintrak harvest cycle.
  int SendHarvestCommand(char cLetter, std::uint8_t byPacketId);
  int CopySetupFile(const WCHAR* szFrom, const WCHAR* szTo);
  int WriteSetupSections(MVFILE hFile, std::uint32_t dwDeviceMode, const char* szTemplate,
                         const PLMXSetupValues& setup, const PLMXMoistureSetup& moisture);
  // Asks for one version text and decodes the reply; 0 or the error to return.
  int RequestVersion(int nWhich, int nTimeoutCode, DecodedPacket& decoded);
  // Takes the messages that wait on the router connection; the mapped code of a link
  // error, PDD_ERR_STOPPED when a shutdown is held, else 0.
  int TakeWaitingLinkError();
  // Keeps a link error record for TakeLinkError; its mapped code.
  int KeepLinkError(const PacketRecord& record);
  // A fixed pause of the bring-up that keeps watching the router connection: it ends
  // early with a link error's code or PDD_ERR_STOPPED, else 0 after the pause.
  int PauseWatchingRouter(std::uint32_t dwMilliseconds);
  void HoldCommand(int nReplyHandle, int nSeqNum, DHCommand& command);

  struct HeldCommand {
    int nReplyHandle;
    int nSeqNum;
    void* pBlock;
  };
  static constexpr int kMaxHeldCommands = 16;

  char m_szMsg[MV_MSG_LEN];      // the driver's last diagnostic message
  bool m_bDirPathValid;          // false while the directory path does not fit its field
  OutgoingPacket m_OutPacket;    // the one outgoing packet buffer of the send step
  std::uint8_t m_byBDSCounter[BDS_LETTERS];  // per bulk density sub-command letter
  char m_szTemplate[SETUP_TEMPLATE_CHARS];   // template of the last TakeSetupValues
  PLMXSetupValues m_SetupCopy;
  PLMXMoistureSetup m_MoistureCopy;
  HeldCommand m_Held[kMaxHeldCommands];  // application commands met while reading the router
  int m_nHeld;
  bool m_bStopRequested;                 // a held command is a shutdown
  PacketRecord m_LinkError;              // the link error met while reading the router
  bool m_bLinkErrorKept;
  char m_szFOSVersion[DP_IOS_TEXT - DP_FOS_TEXT];  // as much as a version reply holds
  std::uint8_t m_byLastFrame[RECEIVE_BUFFER_BYTES];  // the frame taken last, and when
  std::uint32_t m_dwLastFrameTick;
  bool m_bLastFrame;
};

}  // namespace mvdh
