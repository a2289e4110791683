/*
 * Holds the table of exit statuses and builds the JSON records that report a run. The table feeds
 * both the help text and the error kind in result records, so the two agree. RecordHead starts a
 * record and leaves it open; StreamJson and ResultJson add their own keys and close it with End.
 */
#include "result.h"

#include "codewords.h"
#include "mvdevicehandler_version.h"

#include <ctime>

#include <cstdio>

namespace mvcli {

// The rows' order is the order in the help. A null kind shows there as "-" and becomes null in a
// result record.
const ExitStatusInfo kExitStatuses[6] = {
    {kExitOk, nullptr, "success"},
    {kExitFailed, "unit",
     "the unit or the device handler answered with a failure (a step failed)"},
    {kExitBadInput, "usage",
     "usage error: unknown command or option, bad argument or value, unknown element or "
     "port, a file that cannot be used"},
    {kExitPort, "port",
     "device or port error: the device is missing, no read/write access, busy (held by "
     "another program), or not a terminal"},
    {kExitInterrupted, "interrupted",
     "interrupted (Ctrl-C / SIGINT, SIGTERM or SIGHUP); the device handler and the "
     "simulator are shut down in order first"},
    {kExitOutputClosed, "output_closed",
     "standard output closed (a write to it failed, e.g. | head); shut down in order first"},
};

const char* ErrorKind(int nExit) {
  for (const ExitStatusInfo& row : kExitStatuses)
    if (row.nExit == nExit) return row.szKind;
  return nullptr;
}

std::string ExitStatusText() {
  // The meanings wrapped to the help's width, under their first column.
  constexpr std::size_t kIndent = 22, kWidth = 90;
  std::string s;
  for (const ExitStatusInfo& row : kExitStatuses) {
    char szHead[64];
    // The head is 2 + 3 + 2 + 13 + 2 = 22 characters, equal to kIndent, so wrapped lines align.
    // "output_closed" fills its 13 exactly; a longer kind would push its first line to the right.
    std::snprintf(szHead, sizeof szHead, "  %3d  %-13s  ", row.nExit, row.szKind ? row.szKind : "-");
    std::string sLine = szHead;
    std::string sWord;
    // The closing zero is handled like a blank, so the last word is also placed before the loop
    // ends.
    for (const char* p = row.szMeaning;; ++p) {
      if (*p != ' ' && *p != 0) {
        sWord += *p;
        continue;
      }
      // sLine already ends in a blank: 84 characters and a word of 6 make 90 and stay on the line,
      // while a word of 7 wraps.
      if (sLine.size() + sWord.size() > kWidth) {
        s += sLine.substr(0, sLine.find_last_not_of(' ') + 1) + "\n";
        sLine = std::string(kIndent, ' ');
      }
      sLine += sWord + " ";
      sWord.clear();
      if (*p == 0) break;
    }
    s += sLine.substr(0, sLine.find_last_not_of(' ') + 1) + "\n";
  }
  return s;
}

Status Failure(int nExit, const std::string& sMessage, int nCode) {
  return Status{nExit, sMessage, nCode};
}

std::string WallTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // One count of milliseconds gives both parts, so they cannot disagree: 1500 becomes second 1 and
  // ".500".
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char sz[32];
  const std::size_t n = std::strftime(sz, sizeof sz, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(sz + n, sizeof sz - n, ".%03dZ", static_cast<int>(ms % 1000));
  return sz;
}

jsonline::Object RecordHead(const char* szRecord, const Stamp& at) {
  jsonline::Object o;
  o.String("record", szRecord).Real("time", at.dSeconds, "%.3f");
  return o.String("wall_time", WallTime(at.wall));
}

std::string StreamJson(const Stamp& start) {
  jsonline::Object o = RecordHead("stream", start);
  o.Number("schema_version", kSchemaVersion).String("mvcli_version", MVDH_VERSION_STRING);
  return o.String("library_version", MVDH_VERSION_STRING).End();
}

std::string ResultJson(const Result& r, const Stamp& at) {
  jsonline::Object o = RecordHead("result", at);
  o.String("command", r.sCommand).Bool("ok", r.status.Ok()).Number("exit", r.status.nExit);
  if (r.status.Ok())
    o.Null("error");
  else
    o.String("error", r.status.sMessage);
  o.OptionalString("error_kind", ErrorKind(r.status.nExit));
  // Code 0 means no code, so both code keys become null; a code without a name keeps its number
  // and only code_name is null.
  const std::string sName = r.status.nCode != 0 ? CodeName(r.status.nCode) : "";
  if (r.status.nCode != 0)
    o.Number("code", r.status.nCode);
  else
    o.Null("code");
  o.OptionalString("code_name", sName.empty() ? nullptr : sName.c_str());
  return o.Append(r.fields).End();
}

}  // namespace mvcli
