// What a step or a command comes to: success, or an exit status and one line that names
// what was wrong and what to try; and what a command gives to show, as lines of text and
// as the keys of its JSON record.
#pragma once

#include "jsonline.h"

#include <chrono>
#include <string>
#include <vector>

namespace mvcli {

// Exit statuses of the program (kExitStatuses below says what each means).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;          // the device handler or the unit failed a step
constexpr int kExitBadInput = 2;        // usage: unknown names, bad values or options
constexpr int kExitPort = 3;            // the port: missing, no access, busy, no terminal
constexpr int kExitInterrupted = 130;   // SIGINT, SIGTERM or SIGHUP (128 + SIGINT)
constexpr int kExitOutputClosed = 141;  // a write to standard output failed (128 + SIGPIPE)

// One row of the exit status table: the status, the error kind that result records
// carry for it (null for success) and what it means. The help and the README show it.
struct ExitStatusInfo {
  int nExit;
  const char* szKind;
  const char* szMeaning;
};
extern const ExitStatusInfo kExitStatuses[6];
// The error kind of an exit status ("port"), or null for success and unknown statuses.
const char* ErrorKind(int nExit);
// The table as lines of text, for the help.
std::string ExitStatusText();

struct Status {
  int nExit = kExitOk;
  std::string sMessage;
  int nCode = 0;  // the library's code behind the failure (0: none)
  bool Ok() const { return nExit == kExitOk; }
};
Status Failure(int nExit, const std::string& sMessage, int nCode = 0);

struct Result {
  std::string sCommand;  // "read", ...; "main" for the main job
  Status status;
  std::vector<std::string> lines;  // the result in words
  jsonline::Object fields;         // the command's own keys of its JSON record
};

// The moment a record is written: seconds since the program started, and the wall clock.
struct Stamp {
  double dSeconds = 0;
  std::chrono::system_clock::time_point wall;
};
// The wall clock as RFC 3339 in UTC with milliseconds: "2027-01-04T21:30:01.123Z".
std::string WallTime(std::chrono::system_clock::time_point t);
// The keys every record begins with: record, time (seconds since the program started,
// three decimals), wall_time.
jsonline::Object RecordHead(const char* szRecord, const Stamp& at);

// The version of the records' layout, in the stream record; it grows when a key changes
// its meaning or goes, not when one is added.
constexpr int kSchemaVersion = 1;
// The first record of a JSON stream: its schema version, mvcli's and the library's
// versions, at the program's start.
std::string StreamJson(const Stamp& start);
// The JSON record of a result: record, time, wall_time, command, ok, exit, error,
// error_kind, code, code_name, then the command's own keys.
std::string ResultJson(const Result& result, const Stamp& at);

}  // namespace mvcli
