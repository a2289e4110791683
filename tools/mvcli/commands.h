// The commands, one table for the program's command line and the shell's lines: their
// definitions (CLI11), what each needs (nothing, the device handler, the unit), the checks
// made before anything starts, and the step that runs each on a started session.
#pragma once

#include "decode.h"
#include "jobs.h"
#include "session.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace mvcli {

// One command as given: its name ("" for none) and its arguments.
struct Request {
  std::string sCommand;
  std::vector<std::string> refs;  // read
  std::string sElement;           // watch, write
  int nPeriodMs = 0;
  int nCount = 0;
  std::string sValue;
  std::string sText;  // print, display
  std::string sHeading = "mvcli";
  int nMode = 1;
  std::string sActuator;  // open, close
  int nCycle = 1;
  std::string sCheckType = "both";
  std::vector<std::string> setTareParts;
  std::string sFile;  // activate, run-script
  bool bContinueAfterTare = false;
  std::string sBdsAction;
  std::vector<std::string> bdsFields;
  DecodeCommand decode;
  MainJobNames names;  // the main job (no command)
};

// What a command needs to run.
enum class Needs { Nothing, Handler, Unit };
Needs NeedsOf(const std::string& sCommand);

// Adds every command to app as a subcommand, their values going into r.
void AddCommands(CLI::App& app, Request& r);
// The name of the command app parsed, or "".
std::string ParsedCommand(const CLI::App& app);
// The commands, in the order the help lists them.
std::vector<std::string> CommandNames(const CLI::App& app);
// "unknown command 'X'; the commands are: read, watch, ..."
std::string UnknownCommandText(const std::string& sWord, const std::vector<std::string>& names);
// The commands with a line each ("  read PORT/ELEMENT...  read elements: ...").
std::vector<std::string> CommandList(const CLI::App& app);

// A PORT/ELEMENT checked against the setup's elements (its form alone when the table is
// empty).
Status CheckRef(const std::string& sRef, const ElementTable& setup);
// What can be checked without the device handler: the arguments among themselves, and
// names against the setup's elements and the files of the application directory (an
// empty table checks no names).
Status PreCheck(const Request& r, const ElementTable& setup, const std::string& sAppDir);
// Runs the command on a session that has started as NeedsOf asks; decode and scan need
// none.
Result Execute(Session& session, const Request& r);

}  // namespace mvcli
