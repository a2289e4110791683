// What the user sees, and where it goes. Three kinds of output:
// - progress: time-stamped lines of what is going on (start-up steps, calls, the log's
//   errors) and, while the program waits, a status line that names the step under way
//   and how long it has taken. On standard output when that is a terminal, otherwise on
//   standard error, so that a pipe or a file gets the results alone; none with --quiet;
//   on standard error with --json;
// - notifications: a time-stamped line each, or a JSON record; none with --quiet;
// - results: the lines of a command's result, or its JSON record; always.
// The JSON records on standard output begin with the stream record (StreamJson).
// A failure is also one line on standard error. The status line is redrawn in place on a
// terminal and written as a line every few seconds elsewhere. Only the main thread
// writes.
#pragma once

#include "result.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace mvcli {

struct OutputMode {
  bool bJson = false;   // JSON records on standard output, progress on standard error
  bool bQuiet = false;  // results only
};

// A line being edited on the terminal, which other output must not overwrite: it is
// taken away before anything is written and drawn again after.
class InputLine {
 public:
  virtual ~InputLine() = default;
  virtual void Hide() = 0;
  virtual void Show() = 0;
};

class Console {
 public:
  explicit Console(OutputMode mode = {});
  virtual ~Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Progress: a time-stamped line.
  virtual void Line(const std::string& sText);
  // Progress: the status line, the step under way and the seconds it has run.
  virtual void Status(const std::string& sStep, double dSeconds);
  // A notification as it arrives, in words and as a JSON record.
  virtual void Notification(const std::string& sText, const std::string& sJson);
  // One reading of a watch as it comes: with --quiet a bare line on standard output, so
  // that a script reads one value a line (otherwise its notification shows it).
  virtual void Reading(const std::string& sText);
  // A command's result; a failure also as one line "mvcli: ..." on standard error.
  virtual void Result(const mvcli::Result& result);
  // A JSON record on standard output (a notification, a result, a record of a command's
  // own before its result, such as scan's ports); the stream record goes before the first.
  void Record(const std::string& sJson);
  // Seconds since the program started.
  double Elapsed() const;
  // Now, for a record: the seconds since the program started and the wall clock.
  mvcli::Stamp Now() const;
  const OutputMode& Mode() const { return m_mode; }
  // Standard output is a terminal.
  bool Terminal() const { return m_bTerminalOut; }
  // While a line is being edited (null: none).
  void SetInputLine(InputLine* pInput) { m_pInput = pInput; }

 private:
  // Writes text (lines) to the stream, with the status line and the input line out of
  // the way.
  void Write(std::FILE* pStream, const std::string& sText);
  void ClearStatus();
  std::FILE* ProgressStream() const;

  OutputMode m_mode;
  std::chrono::steady_clock::time_point m_tStart;
  std::chrono::system_clock::time_point m_wallStart;
  bool m_bStreamStarted = false;
  bool m_bTerminalOut;
  bool m_bProgressTerminal;  // the progress stream is a terminal
  bool m_bStatusShown = false;
  std::string m_sLastStep;
  double m_dLastReport = -1.0;
  std::chrono::steady_clock::time_point m_tLastDraw;
  InputLine* m_pInput = nullptr;
};

// True once a write to standard output failed or its pipe's reader has gone (as after
// | head): nothing more is written there, and the program ends in order with status 141.
bool OutputClosed();

// printf-style formatting into a std::string.
std::string Format(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mvcli
