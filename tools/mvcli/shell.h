// mvcli shell: the device handler started once, then the program's commands taken line by
// line from standard input. On a terminal with a prompt and line editing; from a pipe or
// a file silently, one result for each line.
#pragma once

#include "console.h"
#include "lineedit.h"
#include "monitor.h"
#include "session.h"

#include <string>
#include <vector>

namespace mvcli {

// Splits a line into words as a shell does: blanks separate them, double quotes and
// single quotes keep blanks in a word, a backslash keeps the next character (outside
// single quotes), a word that begins with # starts a comment to the end of the line.
// False, with the reason, for an unterminated quote.
bool SplitWords(const std::string& sLine, std::vector<std::string>& words, std::string& sError);

// What Tab does with the line up to the cursor: the first word is completed to a command
// or a word of the shell (names), the words after it to what the command takes: its
// options, the actions of bds, PORT/ELEMENT names (read, watch, write, monitor), actuator
// ports (open, close), commands (help).
Completion CompleteShellLine(const std::string& sBefore, const std::vector<std::string>& names,
                             const ElementTable& elements);

// Starts the session, runs the lines until the end of the input, quit or exit, and gives
// the exit status: 0 when every command succeeded, else that of the first that failed.
// The console is the monitor's, so that monitor runs from the shell too.
int RunShell(Session& session, MonitorConsole& console);

}  // namespace mvcli
