// mvcli decode: a byte capture of the serial line or a communication trace, turned into
// frames in words. It needs no device handler and no unit.
#pragma once

#include "console.h"

#include <CLI/CLI.hpp>
#include <string>

namespace mvcli {

struct DecodeCommand {
  CLI::App* pCommand = nullptr;
  std::string sFile;
  bool bRaw = false;
  bool bJson = false;
  bool bAll = false;  // every trace line, not only the frames and the link's own lines
};

// Adds the decode command to the program's commands.
void AddDecodeCommand(CLI::App& app, DecodeCommand& command);
// Decodes the file onto standard output, the JSON records through the console's stream;
// the program's exit status.
int RunDecode(const DecodeCommand& command, Console& console);

}  // namespace mvcli
