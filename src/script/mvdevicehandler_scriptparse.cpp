// Loading a script file: the file is read line by line, each line is split into at most
// six fields, and each line becomes one or two commands at the back of the script list,
// with its port and element names resolved against the configuration now.
//
// The field rules, character by character: CR and tab are ignored, a NUL byte makes the
// line invalid; a blank
// counts only inside double quotes; a double quote switches quoting and is not stored; a
// comma always ends the field, and the comma after the sixth ends the line's fields; a
// slash always starts a comment; the keyword is always upper-cased, the parameters outside
// quotes only; a field keeps at most 100 characters. A line counts only once its line
// feed has been read.
#include "operations/dhrequest.h"
#include "platform/mvcodes.h"
#include "script/mvdevicehandler_script.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

constexpr std::size_t PATH_CHARS = DH_APPDIR_CHARS + DH_FILENAME_CHARS;
constexpr std::size_t PATH_BYTES = 260;  // a path in a message, as 8-bit text
constexpr std::uint32_t READ_CHUNK = 512;

// A timed actuation waits its open time less this much.
constexpr int OPEN_TIME_ALLOWANCE_MS = 800;

char Upper(unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

bool Is(const char* szField, const char* szWord) { return std::strcmp(szField, szWord) == 0; }

// Milliseconds as a decimal integer; what does not fit an int is held at its limit.
int Milliseconds(const char* szField) {
  long n = std::strtol(szField, nullptr, 10);
  if (n > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (n < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(n);
}

// Seconds to whole milliseconds; nothing to wait for unless positive, at most an int.
int SecondsToMs(double dSeconds) {
  double dMs = std::trunc(dSeconds * 1000.0);
  if (!(dMs > 0.0)) return 0;
  return dMs < std::numeric_limits<int>::max() ? static_cast<int>(dMs)
                                               : std::numeric_limits<int>::max();
}

}  // namespace

// The fields of one line as the rules above split it.
struct CScriptEngine::Fields {
  static constexpr int kFields = 6;
  static constexpr int kChars = 100;

  char sz[kFields][kChars + 1];
  int nLen[kFields];
  int nCount;     // the number of the last field that received a character
  int nField;     // the field the next character goes to
  bool bQuoted;
  bool bSkipRest;  // a comment, or the text after the sixth field
  bool bCut;       // a field was longer than it keeps
  bool bNul;       // the line holds a NUL byte

  void Clear() { *this = Fields{}; }

  // One byte of the line, its line feed excepted.
  void Take(unsigned char c) {
    // A NUL is no text: it would end a field early, or join the words around it.
    if (c == 0) bNul = true;
    if (bSkipRest || c == '\r' || c == '\t' || c == 0) return;
    if (c == '/') {
      bSkipRest = true;
    } else if (c == ',') {
      bSkipRest = ++nField >= kFields;
    } else if (c == '"') {
      bQuoted = !bQuoted;
    } else if (c != ' ' || bQuoted) {
      if (nLen[nField] == kChars) {
        bCut = true;
        return;
      }
      sz[nField][nLen[nField]++] = nField == 0 || !bQuoted ? Upper(c) : static_cast<char>(c);
      nCount = nField + 1;
    }
  }

  // Field 1 is the keyword, 2 to 6 its parameters.
  const char* operator()(int nNumber) const { return sz[nNumber - 1]; }
};

struct CScriptEngine::Keyword {
  const char* szWord;
  int nMinFields;
  int (CScriptEngine::*pfnParse)(const Fields& f);
};

const CScriptEngine::Keyword CScriptEngine::kKeywords[] = {
    {"OPEN", 3, &CScriptEngine::ParseOpen},
    {"CLOSE", 3, &CScriptEngine::ParseClose},
    {"BDS", 1, &CScriptEngine::ParseBulkDensity},
    {"CYCLE", 1, &CScriptEngine::ParseCycle},
    {"GET", 1, &CScriptEngine::ParseGet},
    {"READ", 3, &CScriptEngine::ParseRead},
    {"DELAY", 2, &CScriptEngine::ParseDelay},
    {"DELAYEDOPEN", 3, &CScriptEngine::ParseDelayedOpen},
    {"DELAYEDCLOSE", 3, &CScriptEngine::ParseDelayedClose},
    {"PRINT", 3, &CScriptEngine::ParsePrint},
    {"SAVEDATA", 1, &CScriptEngine::ParseSaveData},
    {"CHECKTARE", 2, &CScriptEngine::ParseCheckTare},
    {"ACTUATETWO", 6, &CScriptEngine::ParseActuateTwo},
};

// ---------------------------------------------------------------------------------------
// The file
// ---------------------------------------------------------------------------------------

int CScriptEngine::Load(CScriptHost& host, const WCHAR* szAppDir, const WCHAR* szName,
                        void* pReadings) {
  m_pScriptReadings = pReadings;
  if (ValidScriptCommand(m_nScriptHead)) {
    MV_LOG_ERROR(m_szMsg, kModule, "There is already a script loaded.");
    return DH_SCRIPT_LOADED;
  }
  ResetCommandTable();
  m_pHost = &host;
  int nResult = LoadFile(szAppDir, szName);
  m_pHost = nullptr;
  m_nLoadResult = nResult;
  if (nResult == 0) m_nScriptState = SCRIPT_READY;
  return nResult;
}

int CScriptEngine::LoadFile(const WCHAR* szAppDir, const WCHAR* szName) {
  // Only a bare name is opened, so nothing outside the application directory is read, and
  // only a regular file within the bound, so that nothing can hold the thread.
  WCHAR szPath[PATH_CHARS];
  MVFILE hFile = MV_INVALID_FILE;
  int nError = EINVAL;
  if (MVIsBareFileName(szName)) {
    if (MVJoinPath(szPath, PATH_CHARS, szAppDir, szName))
      hFile = MVOpenTextFile(szPath);
    nError = MVGetLastError();
  }
  if (hFile == MV_INVALID_FILE) {
    char szPath8[PATH_BYTES];
    MVWideToUtf8Field(szPath8, sizeof szPath8, szAppDir);
    std::size_t n = std::strlen(szPath8);
    if (n + 1 < sizeof szPath8) {
      szPath8[n++] = '/';
      MVWideToUtf8Field(szPath8 + n, sizeof szPath8 - n, szName ? szName : u"");
    }
    MV_LOG_ERROR(m_szMsg, kModule, "Error opening script file '%s' = %d.", szPath8, nError);
    return DH_SCRIPT_OPEN_FAILED;
  }
  int nResult = ReadScriptFile(hFile);
  MVCloseFile(hFile);
  return nResult;
}

int CScriptEngine::ReadScriptFile(MVFILE hFile) {
  Fields fields{};
  int nLine = 1;
  unsigned char byChunk[READ_CHUNK];
  for (;;) {
    std::uint32_t dwRead = 0;
    if (!MVReadFile(hFile, byChunk, sizeof byChunk, &dwRead)) {
      MV_LOG_ERROR(m_szMsg, kModule, "Error reading from the script file = %d.", MVGetLastError());
      return DH_SCRIPT_READ_FAILED;
    }
    if (dwRead == 0) break;
    for (std::uint32_t i = 0; i < dwRead; ++i) {
      if (byChunk[i] != '\n') {
        fields.Take(byChunk[i]);
        continue;
      }
      if (fields.bCut)
        MV_LOG_ERROR(m_szMsg, kModule, "Script line %d: a field longer than %d characters is cut.",
                     nLine, Fields::kChars);
      if (fields.bNul) {
        MV_LOG_ERROR(m_szMsg, kModule, "Script line %d holds a NUL byte, an invalid character.",
                     nLine);
        return DH_SCRIPT_UNKNOWN_COMMAND;
      }
      int nResult = fields.nCount > 0 ? ParseLine(fields) : 0;
      if (nResult != 0) return nResult;
      fields.Clear();
      ++nLine;
    }
  }
  if (fields.nCount > 0)
    MV_LOG_ERROR(m_szMsg, kModule, "Script line %d has no line feed and is ignored.", nLine);
  return 0;
}

int CScriptEngine::ParseLine(const Fields& f) {
  for (const Keyword& k : kKeywords) {
    if (!Is(f(1), k.szWord)) continue;
    if (f.nCount < k.nMinFields) {
      MV_LOG_ERROR(m_szMsg, kModule, "Insufficient parameters (%d) for a '%s' command.", f.nCount,
                   f(1));
      return DH_SCRIPT_PARAMETERS;
    }
    return (this->*k.pfnParse)(f);
  }
  MV_LOG_ERROR(m_szMsg, kModule, "Unrecognized script command '%s'.", f(1));
  return DH_SCRIPT_UNKNOWN_COMMAND;
}

// ---------------------------------------------------------------------------------------
// Commands and lookups
// ---------------------------------------------------------------------------------------

int CScriptEngine::QueueCommand(int nKind, int nElement, int nParam, int nElement2,
                                const char* szText) {
  // Each delayed actuation keeps an entry free for the copy it makes when it runs.
  if (UnheldEntries() < (IsDelayedActuation(nKind) ? 2 : 1)) {
    MV_LOG_ERROR(m_szMsg, kModule, "All of the '%s' tracking structures are in use.",
                 "Command Structure");
    return DH_TABLE_FULL;
  }
  int nIndex = -1;
  int nResult = GetFreeCommand(&nIndex);
  if (nResult != 0) return nResult;
  ScriptCommand& c = m_Commands[nIndex];
  c.nKind = nKind;
  c.nStatus = CMD_TO_RUN;
  c.nParam = nParam;
  c.nElement = nElement;
  c.nElement2 = nElement2;
  if (szText) MVStrCopy(c.szText, sizeof c.szText, szText);
  return LinkCommand(nIndex, LIST_SCRIPT, POS_TAIL);
}

int CScriptEngine::QueueWait(int nMs) {
  return nMs > OPEN_TIME_ALLOWANCE_MS ? QueueCommand(SK_DELAY, -1, nMs - OPEN_TIME_ALLOWANCE_MS)
                                      : 0;
}

int CScriptEngine::PortElement(const char* szPort, const char* szElement, int* pnElement) {
  *pnElement = -1;
  return m_pHost->LookupElement(szPort, szElement, pnElement);
}

// An element a command works on: a port that lacks it is refused now, as a step could
// make no request for it.
int CScriptEngine::RequiredElement(const char* szPort, const char* szElement, int* pnElement) {
  int nResult = PortElement(szPort, szElement, pnElement);
  if (nResult != 0) return nResult;
  if (*pnElement < 0) {
    MV_LOG_ERROR(m_szMsg, kModule, "Element '%s' of port '%s' not found in the system.",
                 szElement, szPort);
    return DH_OUT_OF_RANGE;
  }
  return m_pHost->CheckElement(*pnElement);
}

// The ActStatus element of an actuator that can be moved.
int CScriptEngine::ActuatorElement(const char* szPort, int* pnElement) {
  int nResult = RequiredElement(szPort, "ActStatus", pnElement);
  return nResult != 0 ? nResult : m_pHost->CheckActuator(*pnElement);
}

int CScriptEngine::OpenStateTimerMs(const char* szPort, bool bWholeSeconds, int* pnMs) {
  *pnMs = 0;
  int nTimer = -1;
  int nResult = PortElement(szPort, "OpenStateTimer", &nTimer);
  if (nResult != 0) return nResult;
  if (nTimer < 0) {
    MV_LOG_ERROR(m_szMsg, kModule, "Port '%s' has no OpenStateTimer; no wait is queued for it.",
                 szPort);
    return 0;
  }
  double dSeconds = m_pHost->ElementReal(nTimer);
  *pnMs = SecondsToMs(bWholeSeconds ? std::trunc(dSeconds) : dSeconds);
  return 0;
}

// ---------------------------------------------------------------------------------------
// One parser per keyword
// ---------------------------------------------------------------------------------------

int CScriptEngine::ParseOpen(const Fields& f) {
  if (Is(f(2), "BDS")) return QueueCommand(SK_BDS_OPEN_CUP, m_pHost->HarvestTestWeight());
  int nActuator = -1;
  int nResult = ActuatorElement(f(2), &nActuator);
  if (nResult == 0) nResult = QueueCommand(SK_OPEN, nActuator);
  if (nResult != 0 || !Is(f(3), "OPENSTATETIMER")) return nResult;
  int nMs = 0;
  nResult = OpenStateTimerMs(f(2), true, &nMs);
  return nResult != 0 ? nResult : QueueWait(nMs);
}

int CScriptEngine::ParseClose(const Fields& f) {
  if (Is(f(2), "BDS")) return QueueCommand(SK_BDS_CLOSE_CUP, m_pHost->HarvestTestWeight());
  int nActuator = -1;
  int nResult = ActuatorElement(f(2), &nActuator);
  return nResult != 0 ? nResult : QueueCommand(SK_CLOSE, nActuator);
}

int CScriptEngine::ParseBulkDensity(const Fields& f) {
  char szWord[Fields::kChars + 1];
  MVStrCopy(szWord, sizeof szWord, f(2));
  for (char* p = szWord; *p; ++p) *p = Upper(static_cast<unsigned char>(*p));
  if (Is(szWord, "EXTEND")) return QueueCommand(SK_BDS_EXTEND, -1);
  if (Is(szWord, "RETRACT")) return QueueCommand(SK_BDS_RETRACT, -1);
  if (Is(szWord, "CYCLE")) return QueueCommand(SK_BDS_CYCLE, -1);
  if (Is(szWord, "TESTWEIGHT")) return QueueCommand(SK_BDS_TEST_WEIGHT, m_pHost->HarvestTestWeight());
  return 0;
}

int CScriptEngine::ParseCycle(const Fields& f) {
  return Is(f(2), "BDS") ? QueueCommand(SK_BDS_CYCLE, m_pHost->HarvestTestWeight()) : 0;
}

int CScriptEngine::ParseGet(const Fields& f) {
  return Is(f(2), "BDS") ? QueueCommand(SK_BDS_GET_CYCLE_DATA, m_pHost->HarvestTestWeight()) : 0;
}

int CScriptEngine::ParseRead(const Fields& f) {
  int nElement = -1;
  int nResult = RequiredElement(f(2), f(3), &nElement);
  return nResult != 0 ? nResult : QueueCommand(SK_READ, nElement);
}

int CScriptEngine::ParseDelay(const Fields& f) {
  if (Is(f(2), "WEIGHTIME")) return QueueCommand(SK_DELAY, -1, m_pHost->WeighTimeMs());
  if (Is(f(2), "SETTLETIME")) return 0;
  return QueueCommand(SK_DELAY, -1, Milliseconds(f(2)));
}

int CScriptEngine::ParseDelayedOpen(const Fields& f) {
  int nActuator = -1;
  int nResult = ActuatorElement(f(2), &nActuator);
  return nResult != 0 ? nResult : QueueCommand(SK_DELAYED_OPEN, nActuator, Milliseconds(f(3)));
}

int CScriptEngine::ParseDelayedClose(const Fields& f) {
  int nActuator = -1;
  int nResult = ActuatorElement(f(2), &nActuator);
  return nResult != 0 ? nResult : QueueCommand(SK_DELAYED_CLOSE, nActuator, Milliseconds(f(3)));
}

int CScriptEngine::ParsePrint(const Fields& f) {
  int nElement = -1;
  int nResult = PortElement(f(2), "LastValue", &nElement);
  return nResult != 0 ? nResult : QueueCommand(SK_PRINT, nElement, -1, -1, f(3));
}

int CScriptEngine::ParseSaveData(const Fields&) { return QueueCommand(SK_SAVE_DATA, -1); }

int CScriptEngine::ParseCheckTare(const Fields& f) {
  if (Is(f(2), "ALL")) return QueueCommand(SK_CHECK_TARE_ALL, -1);
  if (Is(f(2), "MOISTURE")) return QueueCommand(SK_CHECK_TARE_MOISTURE, -1);
  if (Is(f(2), "WEIGHT")) return QueueCommand(SK_CHECK_TARE_WEIGHT, -1);
  MV_LOG_ERROR(m_szMsg, kModule, "Insufficient parameters (%d) for a '%s' command.", f.nCount,
               "CHECKTARE");
  return DH_SCRIPT_PARAMETERS;
}

int CScriptEngine::ParseActuateTwo(const Fields& f) {
  const bool bOpen1 = Is(f(2), "OPEN"), bOpen2 = Is(f(4), "OPEN");
  int nActuator1 = -1, nActuator2 = -1;
  int nResult = ActuatorElement(f(3), &nActuator1);
  if (nResult == 0) nResult = ActuatorElement(f(5), &nActuator2);
  if (nResult != 0) return nResult;
  const int nKind = bOpen1 ? (bOpen2 ? SK_OPEN_OPEN : SK_OPEN_CLOSE)
                           : (bOpen2 ? SK_CLOSE_OPEN : SK_CLOSE_CLOSE);
  nResult = QueueCommand(nKind, nActuator1, -1, nActuator2);
  if (nResult != 0) return nResult;

  if (Is(f(6), "NOTIME")) return 0;
  if (!Is(f(6), "ALLTIME") && !Is(f(6), "OPENSTATETIMER")) {
    MV_LOG_ERROR(m_szMsg, kModule, "Timer Parameter in ACTUATETWO command is not recognized!");
    return 0;
  }
  // The wait is the longer open time of the actuators that open.
  int nMs1 = 0, nMs2 = 0;
  if (bOpen1) nResult = OpenStateTimerMs(f(3), false, &nMs1);
  if (nResult == 0 && bOpen2) nResult = OpenStateTimerMs(f(5), false, &nMs2);
  return nResult != 0 ? nResult : QueueWait(nMs1 > nMs2 ? nMs1 : nMs2);
}

}  // namespace mvdh
