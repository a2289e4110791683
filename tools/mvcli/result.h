// What a step or a command comes to: success, or an exit status and one line that names
// what was wrong and what to try; and what a command gives to show, as lines of text and
// as the keys of its JSON record.
#pragma once

#include "jsonline.h"

#include <string>
#include <vector>

namespace mvcli {

// Exit statuses of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // the device handler or the unit failed a step
constexpr int kExitBadInput = 2;  // unknown names, missing directory, bad options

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
// command, ok, exit, error, code, code_name, then the command's own keys.
std::string ResultJson(const Result& result, double dSeconds);

}  // namespace mvcli
