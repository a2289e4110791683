// mvcli shell: the device handler started once, then the program's commands taken line by
// line from standard input. On a terminal with a prompt and line editing; from a pipe or
// a file silently, one result for each line.
#pragma once

#include "console.h"
#include "session.h"

#include <string>
#include <vector>

namespace mvcli {

// Splits a line into words as a shell does: blanks separate them, double quotes and
// single quotes keep blanks in a word, a backslash keeps the next character (outside
// single quotes), a word that begins with # starts a comment to the end of the line.
// False, with the reason, for an unterminated quote.
bool SplitWords(const std::string& sLine, std::vector<std::string>& words, std::string& sError);

// Starts the session, runs the lines until the end of the input, quit or exit, and gives
// the exit status: 0 when every command succeeded, else that of the first that failed.
int RunShell(Session& session, Console& console);

}  // namespace mvcli
