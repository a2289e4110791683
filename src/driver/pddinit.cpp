// The driver object and bringing the control unit up: open the link, prepare the setup
// files, compare the unit's program version with the host's program file, download the
// program when they differ, download the setup file and start the unit with "RL0".
#include "driver/pdd.h"

#include "VQMsgRouter.h"
#include "platform/mvlog.h"

#include <cstring>

namespace mvdh {

namespace {

constexpr const char* kModule = "pddinit";

constexpr std::uint32_t kVersionWaitMs = 10000;
constexpr std::uint32_t kAfterAnnouncementMs = 400;
constexpr std::uint32_t kAfterProgramMs = 10000;
constexpr std::uint32_t kBeforeSetupMs = 6000;

// Before a version request only stale input is discarded. Output is left alone: what
// waits there is the comms thread's ACK of the unit's last frame, which the system's line
// buffer may still hold after the write returned; discarding it makes the unit send that
// frame again, and the repeat would be taken for the answer to the next request.
constexpr std::uint32_t kPurgeStaleInput = MV_PURGE_RXCLEAR;

// Which text of the version reply a request asks for.
constexpr int kVersionFOS = 0;
constexpr int kVersionIOS = 1;

// A version reply carries one of the two texts and leaves the other empty: the FOS text
// answers the request for "F", the IOS text the request for "I".
bool IsVersionReply(const DecodedPacket& decoded, int nWhich) {
  return decoded.byType == PTYPE_VERSION &&
         decoded.Text(nWhich == kVersionFOS ? DP_IOS_TEXT : DP_FOS_TEXT)[0] == 0;
}

}  // namespace

const char* ProgramFileName(std::uint32_t dwDeviceMode) {
  switch (dwDeviceMode) {
    case 3: return "MVBT-IOS.1";
    case 4:
    case 5: return "MVRB-IOS.1";
    case 6: return "ZERU-IOS.1";
    default: return "DIZA-IOS.1";
  }
}

CPDD::CPDD()
    : m_nDisplayMsgLength(0),
      m_szDirPath{},
      m_byDisplayMsg{},
      m_dwDeviceMode(PDD_MODE_DEFAULT),
      m_byEmulation(0),
      m_byPacketId(0),
      m_szSetupCurveName{},
      m_nRouterConn(-1),
      m_hRouterEvent(MV_INVALID_HANDLE),
      m_szMsg{},
      m_bDirPathValid(true),
      m_OutPacket{},
      m_byBDSCounter{},
      m_szTemplate{},
      m_SetupCopy{},
      m_MoistureCopy{},
      m_Held{},
      m_nHeld(0),
      m_bStopRequested(false),
      m_LinkError{},
      m_bLinkErrorKept(false),
      m_szFOSVersion{},
      m_byLastFrame{},
      m_dwLastFrameTick(0),
      m_bLastFrame(false) {}

CPDD::~CPDD() { PDD_CloseDeviceHandler(); }

int CPDD::PLMX_SetDirPath(const char* szDirPath) {
  // A path cut to fit would name another directory: refuse it, and let every file step
  // fail until a usable path is given.
  if (!szDirPath || !MVStrCopy(m_szDirPath, sizeof m_szDirPath, szDirPath)) {
    m_szDirPath[0] = 0;
    m_bDirPathValid = false;
    MV_LOG_ERROR(m_szMsg, kModule, "Driver directory path longer than %d bytes refused.",
                 static_cast<int>(sizeof m_szDirPath) - 1);
    return PDD_ERR_ARGUMENT;
  }
  m_bDirPathValid = true;
  return 0;
}

void CPDD::SetPortName(const WCHAR* szPortName) { m_Port.SetPortName(szPortName); }

void CPDD::SetRouterConnection(int nConnection) {
  m_nRouterConn = nConnection;
  m_hRouterEvent = CVQMsgRouter::MRGetEventHandle(nConnection);
  m_Port.SetRouterConnection(nConnection);
}

void CPDD::PDD_SetEmulationMode(bool bOn) { m_byEmulation = bOn ? 1 : 0; }

int CPDD::PDD_InitDeviceHandler(int nFlags, std::uint32_t dwDeviceMode,
                                const PLMXSetupValues& setup, const PLMXMoistureSetup& moisture) {
  m_dwDeviceMode = dwDeviceMode == 0 ? PDD_MODE_DEFAULT : dwDeviceMode;
  m_bLinkErrorKept = false;
  // A bring-up of the unit learns its FOS version anew.
  if (nFlags & PDD_INIT_PLMX) m_szFOSVersion[0] = 0;
  // Flag bit 1 has no step of its own.
  if (nFlags & PDD_INIT_COMMS) {
    int nResult = InitializeCOMMS();
    if (nResult != 0) {
      MV_LOG_ERROR(m_szMsg, kModule, "Error occured in InitializeCOMMS:%d", nResult);
      return nResult;
    }
  }
  if (nFlags & PDD_INIT_PREPLMX) {
    int nResult = InitializePrePLMX(m_dwDeviceMode, setup, moisture);
    if (nResult != 0) {
      MV_LOG_ERROR(m_szMsg, kModule, "Error occured in InitializePrePLMX:%d", nResult);
      PDD_CloseDeviceHandler();
      return nResult;
    }
  }
  if (nFlags & PDD_INIT_PLMX) {
    int nResult = InitializePLMX();
    if (nResult != 0) {
      MV_LOG_ERROR(m_szMsg, kModule, "Error occured in InitializePLMX:%d", nResult);
      PDD_CloseDeviceHandler();
      return nResult;
    }
  }
  return 0;
}

void CPDD::PDD_CloseDeviceHandler() { m_Port.Close(); }

int CPDD::InitializeCOMMS() {
  if (m_Port.IsOpen()) {
    m_Port.Disable();
    m_Port.Close();
  }
  m_Port.SetTimeouts(0, 150, 0, 0, 0);
  m_Port.SetLineSettings(9600, 0, 8, 0);
  return m_Port.Open();
}

int CPDD::InitializePrePLMX(std::uint32_t dwDeviceMode, const PLMXSetupValues& setup,
                            const PLMXMoistureSetup& moisture) {
  std::uint8_t byMisc[MISC_SETUP_BYTES];
  if (ReadMiscSetup(byMisc) != 0) {
    // The unit never reads these values back; a missing or short file is simply made anew.
    std::memset(byMisc, 0, sizeof byMisc);
    const std::uint32_t dwDefaults[4] = {9600, 0, 8, 0};
    std::memcpy(byMisc, dwDefaults, sizeof dwDefaults);  // little-endian host
    std::memcpy(byMisc + 31, "-5.1", 5);
    if (WriteMiscSetup(byMisc) != 0) return PDD_ERR_MISC_SETUP;
  }
  int nResult = TakeSetupValues(dwDeviceMode, m_szTemplate, m_SetupCopy, setup);
  if (nResult != 0) return nResult;
  nResult = TakeMoistureSetup(m_MoistureCopy, moisture);
  if (nResult != 0) return nResult;
  nResult = WriteSetupFile(dwDeviceMode, m_szTemplate, m_SetupCopy, m_MoistureCopy);
  if (nResult != 0) return nResult;
  if (CreateScratchFile() != 0) return PDD_ERR_SCRATCH;
  return 0;
}

int CPDD::ReadHostVersion(char* szVersion) {
  szVersion[0] = 0;
  WCHAR szPath[PDD_PATH_CHARS];
  bool bPath = DriverPath(szPath, ProgramFileName(m_dwDeviceMode));
  MVFILE hFile = bPath ? MVCreateFile(szPath, MV_GENERIC_READ, MV_OPEN_EXISTING) : MV_INVALID_FILE;
  if (hFile == MV_INVALID_FILE) {
    MV_LOG_ERROR(m_szMsg, kModule, "No Host IOS File %s", MVWideToUtf8(szPath).c_str());
    return PDD_ERR_NO_HOST_IOS;
  }
  // Only the leading text matters: it ends at the first zero byte (the program body
  // follows), so a bounded read of the start of the file is enough.
  std::uint32_t nHave = 0, nRead = 0;
  while (nHave < HOST_VERSION_CHARS - 1 &&
         MVReadFile(hFile, szVersion + nHave, HOST_VERSION_CHARS - 1 - nHave, &nRead) && nRead > 0)
    nHave += nRead;
  szVersion[nHave] = 0;
  MVCloseFile(hFile);
  return 0;
}

int CPDD::RequestVersion(int nWhich, int nTimeoutCode, DecodedPacket& decoded) {
  m_Port.Purge(kPurgeStaleInput);
  int nResult = PLMX_QueryVersion(nWhich, NextPacketId());
  if (nResult != 0) return nResult;
  // Only the version reply asked for answers the request. Other frames are stale or will
  // come again (an IOS event, the FOS reply repeated because the unit missed its ACK) and
  // are dropped; application commands are held. The reply must come within the wait.
  PacketRecord record;
  std::uint32_t dwStart = MVGetTickCount();
  for (;;) {
    std::uint32_t dwElapsed = MVTickElapsed(MVGetTickCount(), dwStart);
    if (dwElapsed >= kVersionWaitMs ||
        MVWaitForSingleObject(m_hRouterEvent, kVersionWaitMs - dwElapsed) != MV_WAIT_OBJECT_0)
      return nTimeoutCode;
    if (TakeRecord(record, true)) {
      if (record.nLinkError != 0) return KeepLinkError(record);
      std::memset(&decoded, 0, sizeof decoded);
      DecodePacket(decoded, record.byFrame);
      if (IsVersionReply(decoded, nWhich)) return 0;
      MV_LOG_INFO(m_szMsg, kModule,
                  "[DH-PDD]Frame of type %d dropped while waiting for the %s version",
                  record.byFrame[FRAME_TYPE], nWhich == kVersionFOS ? "FOS" : "IOS");
    }
    if (m_bStopRequested) return PDD_ERR_STOPPED;
  }
}

int CPDD::InitializePLMX() {
  char szHostVersion[HOST_VERSION_CHARS];
  int nResult = ReadHostVersion(szHostVersion);
  if (nResult != 0) return nResult;

  DecodedPacket decoded;
  nResult = RequestVersion(kVersionFOS, PDD_ERR_NO_FOS_REPLY, decoded);
  if (nResult != 0) return nResult;
  const char* szFOS = decoded.Text(DP_FOS_TEXT);
  if (szFOS[0] == 0 || !std::strstr(szFOS, "FOS")) return PDD_ERR_FOS;
  MVStrCopy(m_szFOSVersion, sizeof m_szFOSVersion, szFOS);

  nResult = RequestVersion(kVersionIOS, PDD_ERR_NO_IOS_REPLY, decoded);
  if (nResult != 0) return nResult;
  const char* szIOS = decoded.Text(DP_IOS_TEXT);
  MV_LOG_INFO(m_szMsg, kModule, "[DH-PDD]Compare Versions:HOST:(%s),PLMX(%s)", szHostVersion,
              szIOS);

  if (szIOS[0] == 0 || !std::strstr(szHostVersion, szIOS)) {
    nResult = PLMX_ProgramLoadStart(NextPacketId());
    if (nResult != 0) return nResult;
    nResult = PauseWatchingRouter(kAfterAnnouncementMs);
    if (nResult != 0) return nResult;
    nResult = DownloadFile("F:", ProgramFileName(m_dwDeviceMode), 'i');
    if (nResult != 0) return nResult;
    nResult = PauseWatchingRouter(kAfterProgramMs);
    if (nResult != 0) return nResult;
    nResult = PLMX_ProgramLoadEnd(NextPacketId());
    if (nResult != 0) return nResult;
  }
  nResult = PauseWatchingRouter(kBeforeSetupMs);
  if (nResult != 0) return nResult;
  nResult = DownloadSetup(NextPacketId());
  if (nResult != 0) return nResult;
  return PLMX_RLCommand(0, NextPacketId());
}

bool CPDD::TakeRecord(PacketRecord& record, bool bLog) {
  std::memset(&record, 0, sizeof record);
  for (;;) {
    int nReplyHandle = 0, nSeqNum = 0;
    void* pBlock = nullptr;
    int nResult =
        CVQMsgRouter::MRReadMessage(m_nRouterConn, &nReplyHandle, &nSeqNum, &pBlock, 0);
    if (nResult != VQ_OK || !pBlock) {
      if (nResult != VQ_ERR_NO_MESSAGE)
        MV_LOG_ERROR(m_szMsg, kModule, "Error reading Message Queue:%d", nResult);
      return false;
    }
    auto* pCommand = static_cast<DHCommand*>(pBlock);
    if (pCommand->nCommand != DHC_PACKETRECORD) {
      HoldCommand(nReplyHandle, nSeqNum, *pCommand);
      continue;
    }
    std::memcpy(&record, pCommand->Params.byRaw, sizeof record);
    MarkBlockRead(*pCommand);  // the comms thread may use the block again
    CVQMsgRouter::MRSendReply(nReplyHandle, nSeqNum);
    if (RepeatsLastFrame(record)) continue;
    if (bLog)
      MV_LOG_INFO(m_szMsg, kModule, "[DH<-MR]Read From MR; Slot#=%d msgType=%d,Seqnum=%d",
                  m_nRouterConn, record.byFrame[FRAME_TYPE], nSeqNum);
    return true;
  }
}

void CPDD::HoldCommand(int nReplyHandle, int nSeqNum, DHCommand& command) {
  if (m_nHeld == kMaxHeldCommands) {
    // No room: the command is answered unserved, as "read" (313).
    MV_LOG_ERROR(m_szMsg, kModule, "Command %d not served while the control unit starts.",
                 command.nCommand);
    MarkBlockRead(command);
    CVQMsgRouter::MRSendReply(nReplyHandle, nSeqNum);
    return;
  }
  m_Held[m_nHeld++] = HeldCommand{nReplyHandle, nSeqNum, &command};
  if (command.nCommand == DHC_SHUTDOWN) m_bStopRequested = true;
  MV_LOG_INFO(m_szMsg, kModule, "[DH<-MR]Command %d held until the driver is done; Seqnum=%d",
              command.nCommand, nSeqNum);
}

bool CPDD::TakeHeldCommand(int* pnReplyHandle, int* pnSeqNum, void** ppBlock) {
  if (m_nHeld == 0) return false;
  *pnReplyHandle = m_Held[0].nReplyHandle;
  *pnSeqNum = m_Held[0].nSeqNum;
  *ppBlock = m_Held[0].pBlock;
  std::memmove(m_Held, m_Held + 1, sizeof m_Held[0] * static_cast<std::size_t>(--m_nHeld));
  if (m_nHeld == 0) m_bStopRequested = false;
  return true;
}

int CPDD::PauseWatchingRouter(std::uint32_t dwMilliseconds) {
  const std::uint32_t dwLength = MVPauseLength(dwMilliseconds);
  const std::uint32_t dwStart = MVGetTickCount();
  for (;;) {
    std::uint32_t dwElapsed = MVTickElapsed(MVGetTickCount(), dwStart);
    if (dwElapsed >= dwLength) return 0;
    int nWait = MVWaitForSingleObject(m_hRouterEvent, dwLength - dwElapsed);
    if (nWait == MV_WAIT_TIMEOUT) return 0;
    if (nWait != MV_WAIT_OBJECT_0) {  // no router to watch: just the pause
      MVSleep(dwLength - dwElapsed);
      return 0;
    }
    int nResult = TakeWaitingLinkError();
    if (nResult != 0) return nResult;
  }
}

int CPDD::KeepLinkError(const PacketRecord& record) {
  m_LinkError = record;
  m_bLinkErrorKept = true;
  return MapLinkError(record.nLinkError, record.nPlatformError);
}

bool CPDD::TakeLinkError(PacketRecord& record) {
  if (!m_bLinkErrorKept) return false;
  record = m_LinkError;
  m_bLinkErrorKept = false;
  return true;
}

int CPDD::MapLinkError(int nLinkError, int nPlatformError) {
  switch (nLinkError) {
    case LINK_READ_FAILED: return nPlatformError | BASE_LINK_READ;
    case LINK_SEND_FAILED: return nPlatformError | BASE_LINK_SEND;
    case LINK_CONTROL_FAILED: return nPlatformError | BASE_LINK_CONTROL;
    case LINK_TOO_MANY_CRC: return PDD_ERR_LINK_CRC;
    case LINK_TOO_MANY_TIMEOUTS: return PDD_ERR_LINK_TIMEOUTS;
    case LINK_TOO_MANY_NAKS: return PDD_ERR_LINK_NAKS;
    case LINK_TIMEOUTS_AND_NAKS: return PDD_ERR_LINK_TIMEOUTS_NAKS;
    case LINK_CANCELLED: return PDD_ERR_LINK_CANCELLED;
    default: return PDD_ERR_LINK_UNKNOWN;
  }
}

}  // namespace mvdh
