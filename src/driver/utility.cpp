// The driver's own files in the driver directory: the misc setup file "XSETUP.XFG" (a
// record file with a 64-byte header naming where its records begin) and "scratch.x".
#include "driver/pdd.h"

#include "platform/mvlog.h"

#include <cstring>

namespace mvdh {

namespace {

constexpr const char* kModule = "utility";

constexpr const char kMiscSetupName[] = "XSETUP.XFG";
constexpr const char kScratchName[] = "scratch.x";

// Positions inside the header: the kind is the single byte 42, and the record offset fills bytes
// 44 to 47, low byte first.
constexpr int kHeaderKind = 42;
constexpr int kHeaderRecordOffset = 44;
constexpr std::uint32_t kRecordOffset = DATA_FILE_HEADER_BYTES;

// Four writes of 16 bytes make a scratch file of 64 zero bytes.
constexpr int kScratchWrites = 4;
constexpr int kScratchWriteBytes = 16;

// Reads exactly nCount bytes unless the file ends or fails first.
bool ReadFully(MVFILE hFile, std::uint8_t* pby, std::uint32_t nCount) {
  // A read may return fewer bytes than asked, so the loop adds up the parts. A successful read of
  // 0 bytes means the end of the file and must stop the loop, or it would never finish. On false,
  // pby may be partly filled.
  std::uint32_t nHave = 0, nRead = 0;
  while (nHave < nCount && MVReadFile(hFile, pby + nHave, nCount - nHave, &nRead) && nRead > 0)
    nHave += nRead;
  return nHave == nCount;
}

void PutRecordOffset(std::uint8_t* pbyHeader, std::uint32_t dwOffset) {
  // The offset 64 is stored as 40 00 00 00; RecordOffset puts it together again in the same order.
  for (int i = 0; i < 4; ++i)
    pbyHeader[kHeaderRecordOffset + i] = static_cast<std::uint8_t>(dwOffset >> (8 * i));
}

}  // namespace

bool CPDD::DriverPath(WCHAR* szPath, const char* szFileName) const {
  if (!m_bDirPathValid) {
    // The empty text matters to PrepareDataFile, which prints szPath in its log line even when no
    // path could be made.
    szPath[0] = 0;
    return false;
  }
  WCHAR szDir[PDD_PATH_CHARS];
  WCHAR szName[PDD_PATH_CHARS];
  MVUtf8ToWideField(szDir, PDD_PATH_CHARS, m_szDirPath);
  MVUtf8ToWideField(szName, PDD_PATH_CHARS, szFileName);
  return MVJoinPath(szPath, PDD_PATH_CHARS, szDir, szName);
}

// Leaves the file with a valid header and closed again; WriteMiscSetup calls it before writing a
// record. byKind is used only for a new file, because an existing one keeps its kind byte.
int CPDD::PrepareDataFile(const char* szFileName, std::uint8_t byKind) {
  WCHAR szPath[PDD_PATH_CHARS];
  bool bPath = DriverPath(szPath, szFileName);
  std::uint8_t byHeader[DATA_FILE_HEADER_BYTES] = {};
  MVFILE hFile = MV_INVALID_FILE;
  if (bPath && MVFileExists(szPath)) {
    // Another program may have made the file: keep its header as found, but point the
    // records at the place this driver writes them.
    hFile = MVCreateFile(szPath, MV_GENERIC_READ | MV_GENERIC_WRITE, MV_OPEN_EXISTING);
    if (hFile != MV_INVALID_FILE && !ReadFully(hFile, byHeader, sizeof byHeader)) {
      MVCloseFile(hFile);
      return PDD_ERR_SHORT_READ;
    }
    // Reading the header moved the position to 64. Without going back, the changed header would be
    // written over the records.
    if (hFile != MV_INVALID_FILE && !MVSeekFile(hFile, 0)) {
      MVCloseFile(hFile);
      MV_LOG_ERROR(m_szMsg, kModule, "Error with fwrite!");
      return PDD_ERR_SHORT_WRITE;
    }
  } else if (bPath) {
    hFile = MVCreateFile(szPath, MV_GENERIC_READ | MV_GENERIC_WRITE, MV_CREATE_ALWAYS);
    byHeader[kHeaderKind] = byKind;
  }
  // Catches three cases at once: no driver directory, an existing file that would not open and a
  // new one that could not be created.
  if (hFile == MV_INVALID_FILE) {
    MV_LOG_ERROR(m_szMsg, kModule, "fopen failed to find '%s'", MVWideToUtf8(szPath).c_str());
    return PDD_ERR_FILE_OPEN;
  }
  PutRecordOffset(byHeader, kRecordOffset);
  // Only the 64 header bytes are written, so records already in the file stay as they are.
  bool bWritten = MVWriteFile(hFile, byHeader, sizeof byHeader);
  MVCloseFile(hFile);
  if (!bWritten) {
    MV_LOG_ERROR(m_szMsg, kModule, "Error with fwrite!");
    return PDD_ERR_SHORT_WRITE;
  }
  return 0;
}

// Opens and closes the file by itself. *pdwOffset is changed only when the whole header could be
// read.
bool CPDD::RecordOffset(const char* szFileName, std::uint32_t* pdwOffset) {
  WCHAR szPath[PDD_PATH_CHARS];
  if (!DriverPath(szPath, szFileName)) return false;
  MVFILE hFile = MVCreateFile(szPath, MV_GENERIC_READ, MV_OPEN_EXISTING);
  if (hFile == MV_INVALID_FILE) return false;
  std::uint8_t byHeader[DATA_FILE_HEADER_BYTES];
  bool bRead = ReadFully(hFile, byHeader, sizeof byHeader);
  MVCloseFile(hFile);
  if (!bRead) return false;
  *pdwOffset = 0;
  for (int i = 0; i < 4; ++i)
    *pdwOffset |= static_cast<std::uint32_t>(byHeader[kHeaderRecordOffset + i]) << (8 * i);
  return true;
}

int CPDD::WriteMiscSetup(const std::uint8_t* pbyRecord) {
  int nResult = PrepareDataFile(kMiscSetupName, MISC_SETUP_KIND);
  if (nResult != 0) return nResult;
  WCHAR szPath[PDD_PATH_CHARS];
  MVFILE hFile = DriverPath(szPath, kMiscSetupName)
                     ? MVCreateFile(szPath, MV_GENERIC_READ | MV_GENERIC_WRITE, MV_OPEN_EXISTING)
                     : MV_INVALID_FILE;
  if (hFile == MV_INVALID_FILE) return PDD_ERR_FILE_OPEN;
  std::uint32_t dwOffset = 0;
  // RecordOffset opens the file a second time while hFile is still open, so the two opens must be
  // able to share it. A failed seek is reported with the same code as an unreadable header.
  if (!RecordOffset(kMiscSetupName, &dwOffset) || !MVSeekFile(hFile, dwOffset)) {
    MVCloseFile(hFile);
    return PDD_ERR_SHORT_READ;
  }
  bool bWritten = MVWriteFile(hFile, pbyRecord, MISC_SETUP_BYTES);
  MVCloseFile(hFile);
  return bWritten ? 0 : PDD_ERR_SHORT_WRITE;
}

int CPDD::ReadMiscSetup(std::uint8_t* pbyRecord) {
  WCHAR szPath[PDD_PATH_CHARS];
  MVFILE hFile = DriverPath(szPath, kMiscSetupName)
                     ? MVCreateFile(szPath, MV_GENERIC_READ, MV_OPEN_EXISTING)
                     : MV_INVALID_FILE;
  if (hFile == MV_INVALID_FILE) return PDD_ERR_FILE_OPEN;
  // Reads at the fixed offset 64 without consulting the header; this is the place PrepareDataFile
  // enters there before each write. On failure pbyRecord may be partly filled.
  bool bRead = MVSeekFile(hFile, kRecordOffset) && ReadFully(hFile, pbyRecord, MISC_SETUP_BYTES);
  MVCloseFile(hFile);
  return bRead ? 0 : PDD_ERR_SHORT_READ;
}

int CPDD::CreateScratchFile() {
  WCHAR szPath[PDD_PATH_CHARS];
  // MV_CREATE_ALWAYS drops the content of an earlier scratch file, so its size does not grow from
  // call to call.
  MVFILE hFile = DriverPath(szPath, kScratchName)
                     ? MVCreateFile(szPath, MV_GENERIC_WRITE, MV_CREATE_ALWAYS)
                     : MV_INVALID_FILE;
  if (hFile == MV_INVALID_FILE) return PDD_ERR_FILE_OPEN;
  const std::uint8_t byZeros[kScratchWriteBytes] = {};
  for (int i = 0; i < kScratchWrites; ++i) {
    if (!MVWriteFile(hFile, byZeros, sizeof byZeros)) {
      MVCloseFile(hFile);
      return PDD_ERR_SHORT_WRITE;
    }
  }
  MVCloseFile(hFile);
  return 0;
}

}  // namespace mvdh
