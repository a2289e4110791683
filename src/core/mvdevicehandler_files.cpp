// Setup and moisture-curve file operations: listing, deleting, saving and reading the
// files of the application directory, and making a named setup the active one.
//
// Every name the application hands in must be a bare file name that fits its field whole:
// a name with a path separator, "." or "..", or one that fills its field without a
// terminator is refused with the operation's own failure code, so nothing outside the
// application directory is ever read, written or deleted.
#include "config/MVSetupFile.h"
#include "core/dhcontext.h"
#include "platform/mvcodes.h"

#include <cerrno>
#include <memory>
#include <new>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

constexpr std::size_t PATH_CHARS = 260;
constexpr std::size_t PATH_BYTES = 260;  // paths in messages, as 8-bit text
constexpr std::size_t MOISTURE_NAME_CHARS = 84;

// The name if it ends inside its field and is bare, else null.
const WCHAR* BareNameInField(const WCHAR* szField, std::size_t nCap) {
  for (std::size_t i = 0; i < nCap; ++i)
    if (szField[i] == 0) return MVIsBareFileName(szField) ? szField : nullptr;
  return nullptr;
}

// The name as 8-bit text for a message, never reading past its field.
void NameForMessage(char* szOut, std::size_t nOut, const WCHAR* szField, std::size_t nCap) {
  WCHAR szName[PATH_CHARS];
  std::size_t n = 0;
  for (; n < nCap && n + 1 < PATH_CHARS && szField[n]; ++n) szName[n] = szField[n];
  szName[n] = 0;
  MVWideToUtf8Field(szOut, nOut, szName);
}

// The search of one kind: its pattern and where its handle is recorded.
struct FileSearch {
  MVHANDLE& hFind;
  const WCHAR* szPattern;
  bool bQuietAtEnd;  // the normal end of the listing gives 627 without a message
};

int FirstFile(CDHContext& dh, FileSearch search, WCHAR* szName) {
  if (search.hFind != MV_INVALID_HANDLE) {
    if (!MVFindClose(search.hFind)) {
      MV_LOG_ERROR(dh.m_szMsg, kModule, "Error closing file search handle = %d.",
                   MVGetLastError());
      return DH_CLOSE_SEARCH_FAILED;
    }
    search.hFind = MV_INVALID_HANDLE;
  }
  WCHAR szPattern[PATH_CHARS];
  WCHAR szFound[DH_FILENAME_CHARS];
  if (MVJoinPath(szPattern, PATH_CHARS, dh.m_szAppDir, search.szPattern))
    search.hFind = MVFindFirstFile(szPattern, szFound, DH_FILENAME_CHARS);
  if (search.hFind == MV_INVALID_HANDLE) {
    MV_LOG_ERROR(dh.m_szMsg, kModule, "File not found.  Return value = %d.", MVGetLastError());
    return DH_NO_MORE_FILES;
  }
  MVWcsCopy(szName, DH_FILENAME_CHARS, szFound);
  return 0;
}

int NextFile(CDHContext& dh, FileSearch search, WCHAR* szName) {
  if (search.hFind == MV_INVALID_HANDLE) {
    MV_LOG_ERROR(dh.m_szMsg, kModule, "Invalid handle to find the next file.");
    return DH_NO_SEARCH;
  }
  WCHAR szFound[DH_FILENAME_CHARS];
  if (!MVFindNextFile(search.hFind, szFound, DH_FILENAME_CHARS)) {
    int nError = MVGetLastError();
    if (!(search.bQuietAtEnd && nError == MV_ERROR_NO_MORE_FILES))
      MV_LOG_ERROR(dh.m_szMsg, kModule, "File not found.  Return value = %d.", nError);
    return DH_NO_MORE_FILES;
  }
  MVWcsCopy(szName, DH_FILENAME_CHARS, szFound);
  return 0;
}

int DeleteFile(CDHContext& dh, const WCHAR* szField) {
  WCHAR szPath[PATH_CHARS];
  const WCHAR* szName = BareNameInField(szField, DH_FILENAME_CHARS);
  if (szName && MVJoinPath(szPath, PATH_CHARS, dh.m_szAppDir, szName) && MVDeleteFile(szPath))
    return 0;
  int nError = szName ? MVGetLastError() : EINVAL;
  char szPath8[PATH_BYTES];
  if (szName && MVJoinPath(szPath, PATH_CHARS, dh.m_szAppDir, szName))
    MVWideToUtf8Field(szPath8, sizeof szPath8, szPath);
  else
    NameForMessage(szPath8, sizeof szPath8, szField, DH_FILENAME_CHARS);
  MV_LOG_ERROR(dh.m_szMsg, kModule, "Error %d returned from call to delete file '%s'.", nError,
               szPath8);
  return DH_DELETE_FAILED;
}

// 604 for a name that cannot be opened at all, as the file reader reports it.
int RefusedName(char* szMsg, const WCHAR* szField, std::size_t nCap) {
  char szName8[PATH_BYTES];
  NameForMessage(szName8, sizeof szName8, szField, nCap);
  MV_LOG_ERROR(szMsg, kModule, "Error opening setup file '%s' = %d.", szName8, EINVAL);
  return DH_FILE_OPEN_FAILED;
}

// Reads the setup file as the start-up loads it, into a configuration of its own, so that
// the running one stays as it is: 0 for a setup that loads, else the loader's code with its
// log line (600 when there is no memory for the check).
int CheckSetup(const WCHAR* szDirectory, const WCHAR* szFileName) {
  struct Scratch {
    CConfiguration config;
    MVSetupFile file;
  };
  std::unique_ptr<Scratch> p(new (std::nothrow) Scratch);
  if (!p) {
    MVLogText(MVLOG_CAT_DH, MVLOG_LVL_ERROR, kModule, __LINE__,
              "No memory to check the setup file.");
    return DH_THREAD_START_FAILED;
  }
  p->config.ResetConfiguration();
  return p->config.LoadSetup(p->file, szDirectory, szFileName);
}

// Copies the named setup of the application directory over "Active.dhs" once it has been
// read as the start-up will load it: 0, or the loader's code (604 for a setup that cannot
// be opened), 614 (the copy failed) or 634 (attributes). A setup the loader refuses never
// replaces "Active.dhs", nor does a copy that fails.
int CopyOverActive(char* szMsg, const WCHAR* szAppDir, const WCHAR* szName,
                   const WCHAR* szSource, const WCHAR* szActive) {
  int nResult = CheckSetup(szAppDir, szName);
  if (nResult != 0) return nResult;
  char szPath8[PATH_BYTES];
  if (!MVCopyFile(szSource, szActive, false)) {
    int nError = MVGetLastError();
    MVWideToUtf8Field(szPath8, sizeof szPath8, szSource);
    MV_LOG_ERROR(szMsg, kModule, "Copy from default file '%s' failed.  Error = %d.", szPath8,
                 nError);
    return DH_COPY_FAILED;
  }
  if (!MVSetFileAttributes(szActive, MV_FILE_ATTRIBUTE_NORMAL)) {
    int nError = MVGetLastError();
    MVWideToUtf8Field(szPath8, sizeof szPath8, szActive);
    MV_LOG_ERROR(szMsg, kModule, "Error setting attributes for file '%s'.  Error = %d.",
                 szPath8, nError);
    return DH_ATTRIBUTES_FAILED;
  }
  return 0;
}

}  // namespace

int CDHContext::Worker_GetFirstSetupFile(DHCommand& cmd) {
  return FirstFile(*this, {m_hSetupFind, u"*.dhs", false}, cmd.Params.data.szFileName);
}

int CDHContext::Worker_GetNextSetupFile(DHCommand& cmd) {
  return NextFile(*this, {m_hSetupFind, u"*.dhs", false}, cmd.Params.data.szFileName);
}

int CDHContext::Worker_GetFirstMoistureCurve(DHCommand& cmd) {
  return FirstFile(*this, {m_hMoistureFind, u"*.dhm", true}, cmd.Params.data.szFileName);
}

int CDHContext::Worker_GetNextMoistureCurve(DHCommand& cmd) {
  return NextFile(*this, {m_hMoistureFind, u"*.dhm", true}, cmd.Params.data.szFileName);
}

int CDHContext::Worker_SaveSetupFile(DHCommand& cmd) {
  const WCHAR* szName = BareNameInField(cmd.Params.data.szFileName, DH_FILENAME_CHARS);
  if (!szName) return RefusedName(m_szMsg, cmd.Params.data.szFileName, DH_FILENAME_CHARS);
  return m_Config.StoreSetup(*m_pSetupFile, m_szAppDir, szName);
}

int CDHContext::Worker_DeleteSetupFile(DHCommand& cmd) {
  return DeleteFile(*this, cmd.Params.data.szFileName);
}

int CDHContext::Worker_DeleteMoistureCurveFile(DHCommand& cmd) {
  return DeleteFile(*this, cmd.Params.data.szFileName);
}

int CDHContext::Worker_ReadMoistureCurveData(DHCommand& cmd) {
  DH_Message_Moisture_Array_Structure& data = cmd.Params.moisture;
  if (!BareNameInField(data.szFileName, MOISTURE_NAME_CHARS))
    return RefusedName(m_szMsg, data.szFileName, MOISTURE_NAME_CHARS);
  return m_Config.MoistureToArray(*m_pSetupFile, m_szAppDir, data);
}

int CDHContext::Worker_SaveMoistureCurveData(DHCommand& cmd) {
  const DH_Message_Moisture_Array_Structure& data = cmd.Params.moisture;
  if (!BareNameInField(data.szFileName, MOISTURE_NAME_CHARS))
    return RefusedName(m_szMsg, data.szFileName, MOISTURE_NAME_CHARS);
  return m_Config.ArrayToMoisture(*m_pSetupFile, m_szAppDir, data);
}

}  // namespace mvdh

using namespace mvdh;

int CMVDeviceHandler::VQMVH_LoadSetupFile(const WCHAR* szName) {
  // A name that could reach outside the application directory, or no directory yet
  // (VQMVH_Init never called), is refused before anything is stopped or copied.
  WCHAR szSource[PATH_CHARS], szActive[PATH_CHARS];
  if (!szName || !MVIsBareFileName(szName) || m_szAppDir[0] == 0 ||
      !MVJoinPath(szSource, PATH_CHARS, m_szAppDir, szName) ||
      !MVJoinPath(szActive, PATH_CHARS, m_szAppDir, u"Active.dhs"))
    return RefusedName(m_szMsg, szName ? szName : u"", PATH_CHARS);

  bool bRunning = m_hThread != MV_INVALID_HANDLE;
  if (bRunning) {
    // A thread that already ended (DHThreadClose, say after a broken "Active.dhs") no
    // longer reads the router, so its shutdown gets the answer for a slot without a reader;
    // the handle is tidied up all the same, and a good setup can replace the broken one
    // and start the device handler again.
    int nResult = VQMVH_Shutdown();
    if (nResult != 0 && nResult != VQ_ERR_STRUCT_NOT_FOUND) return nResult;
  }
  int nResult = CopyOverActive(m_szMsg, m_szAppDir, szName, szSource, szActive);
  if (!bRunning) return nResult;  // the copy takes effect at the next VQMVH_Init
  // The new thread loads "Active.dhs" at its start-up: the new setup, or after a failure
  // the active one as it stands, so that a failed load never leaves the application
  // without a device handler. The object's settings stay as they are, so calls that other
  // threads make meanwhile read nothing that changes.
  int nStart = StartThread();
  return nResult != 0 ? nResult : nStart;
}
