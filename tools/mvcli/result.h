// What a step or a command comes to: success, or an exit status and one line that names
// what was wrong and what to try; and what a command gives to show, as lines of text and
// as the keys of its JSON record.
#pragma once

#include "jsonline.h"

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

// The JSON record of a result: record, time (seconds since the program started),
// command, ok, exit, error, error_kind, code, code_name, then the command's own keys.
std::string ResultJson(const Result& result, double dSeconds);

}  // namespace mvcli
