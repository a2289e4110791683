// The simulator's command language: one command per line, from the program's standard
// input or a command file. "help" lists the commands.
#pragma once

#include "ccusim.h"

#include <cstdint>
#include <string>

namespace ccusim {

struct CommandResult {
  bool bOk = true;
  bool bQuit = false;
  std::uint32_t dwSleepMs = 0;  // "sleep": the caller waits this long
  std::string sOutput;          // an answer or an error text, without a final newline
};

// Runs one line. Blank lines and lines starting with '#' do nothing.
CommandResult RunCommand(CCcuSim& sim, const std::string& sLine);
std::string CommandHelp();

}  // namespace ccusim
