// File downloads to the control unit: a file-transfer header, the file in blocks of 246
// bytes and a last, shorter block, then a wait until the port has sent everything.
#include "driver/pdd.h"

#include "platform/mvlog.h"

#include <cstring>

namespace mvdh {

namespace {

constexpr const char* kModule = "pddfileio";

constexpr std::uint32_t kAfterHeaderMs = 250;
constexpr std::uint32_t kDrainPollMs = 100;
constexpr std::uint32_t kDrainLimitMs = 5000;
constexpr std::uint32_t kAfterDrainMs = 1000;

constexpr std::size_t kNameChars = 8;
constexpr std::size_t kExtChars = 3;

}  // namespace

bool BuildFileHeader(std::uint8_t* pbyHeader, const char* szDrive, const char* szFileName,
                     char cKind, std::uint32_t dwSize) {
  std::memset(pbyHeader, 0, FILE_HEADER_BYTES);
  if (!szDrive || std::strlen(szDrive) != 2 || !szFileName) return false;
  const char* pDot = std::strrchr(szFileName, '.');
  std::size_t nName = pDot ? static_cast<std::size_t>(pDot - szFileName) : std::strlen(szFileName);
  std::size_t nExt = pDot ? std::strlen(pDot + 1) : 0;
  if (nName > kNameChars || nExt > kExtChars) return false;
  std::memcpy(pbyHeader, szDrive, 2);
  std::memcpy(pbyHeader + 2, szFileName, nName);
  if (pDot) std::memcpy(pbyHeader + 10, pDot + 1, nExt);
  pbyHeader[13] = static_cast<std::uint8_t>(cKind);
  for (int i = 0; i < 4; ++i) pbyHeader[14 + i] = static_cast<std::uint8_t>(dwSize >> (8 * i));
  return true;
}

int CPDD::TakeWaitingLinkError() {
  PacketRecord record;
  while (MVWaitForSingleObject(m_hRouterEvent, 0) == MV_WAIT_OBJECT_0 && TakeRecord(record, false))
    if (record.nLinkError != 0) return TakeLinkError(record);
  return m_bStopRequested ? PDD_ERR_STOPPED : 0;
}

int CPDD::DownloadFile(const char* szDrive, const char* szFileName, char cKind) {
  WCHAR szPath[PDD_PATH_CHARS];
  MVFILE hFile = DriverPath(szPath, szFileName)
                     ? MVCreateFile(szPath, MV_GENERIC_READ, MV_OPEN_EXISTING)
                     : MV_INVALID_FILE;
  if (hFile == MV_INVALID_FILE) return PDD_ERR_FILE_OPEN;

  // The header carries the size in 32 bits; a file that does not fit cannot be announced.
  std::int64_t nSize = 0;
  std::uint8_t byHeader[FILE_HEADER_BYTES];
  if (!MVGetFileSize(hFile, &nSize) || nSize < 0 || nSize > 0xFFFFFFFFLL ||
      !BuildFileHeader(byHeader, szDrive, szFileName, cKind, static_cast<std::uint32_t>(nSize))) {
    MVCloseFile(hFile);
    MV_LOG_ERROR(m_szMsg, kModule, "Cannot send '%s' to the unit.", szFileName);
    return PDD_ERR_FILE_OPEN;
  }
  int nResult = PLMX_FileHeader(byHeader, NextPacketId());
  if (nResult != 0) {
    MVCloseFile(hFile);
    return nResult;
  }
  MVPause(kAfterHeaderMs);

  std::uint8_t byBlock = 0;
  std::uint8_t byData[MAX_SEND_PAYLOAD];
  for (;;) {
    nResult = TakeWaitingLinkError();
    if (nResult != 0) {
      MVCloseFile(hFile);
      return nResult;
    }
    // Fill a whole block even when the file system hands the bytes over in pieces.
    std::uint32_t nHave = 0, nRead = 0;
    bool bReadOk = true;
    while (nHave < MAX_SEND_PAYLOAD &&
           (bReadOk = MVReadFile(hFile, byData + nHave, MAX_SEND_PAYLOAD - nHave, &nRead)) &&
           nRead > 0)
      nHave += nRead;
    if (!bReadOk) {
      // Sending the rest as the last block would leave a cut file on the unit.
      MVCloseFile(hFile);
      MV_LOG_ERROR(m_szMsg, kModule, "Error reading '%s':%d", szFileName, MVGetLastError());
      return PDD_ERR_SHORT_READ;
    }
    std::uint8_t byPacketId = NextPacketId();
    ++byBlock;
    if (nHave == MAX_SEND_PAYLOAD) {
      nResult = PLMX_FileBlock(byBlock, byData, static_cast<int>(nHave), byPacketId);
      if (nResult != 0) {
        MVCloseFile(hFile);
        return nResult;
      }
      continue;
    }
    nResult = PLMX_LastFileBlock(byBlock, byData, static_cast<int>(nHave), byPacketId);
    MVCloseFile(hFile);
    if (nResult != 0) return nResult;
    break;
  }

  // The last block is handed over before it is on the wire; wait until the port has
  // sent it, or give up after a while (the unit has the file or it will complain).
  std::uint32_t dwStart = MVGetTickCount();
  for (;;) {
    nResult = TakeWaitingLinkError();
    if (nResult != 0) return nResult;
    // A port whose status cannot be read (closed meanwhile) has nothing left to send.
    std::uint32_t dwWaiting = 0;
    if (!m_Port.QueueStatus(&dwWaiting) || dwWaiting == 0) {
      MVPause(kAfterDrainMs);
      return 0;
    }
    if (MVTickElapsed(MVGetTickCount(), dwStart) >= kDrainLimitMs) return 0;
    MVSleep(kDrainPollMs);
  }
}

}  // namespace mvdh
