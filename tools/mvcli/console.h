// What the user sees. Every line carries the time since the program started. While the
// program waits for something (the unit's start-up, an answer), a status line names the
// step under way and how long it has taken: on a terminal it is redrawn in place, into a
// pipe or a file it is written as a line every few seconds. Only the main thread writes.
#pragma once

#include <chrono>
#include <string>

namespace mvcli {

class Console {
 public:
  Console();

  // A time-stamped line on standard output.
  void Line(const std::string& sText);
  // A line without a time stamp (summaries, lists).
  void Plain(const std::string& sText);
  // The status line: the step under way and the seconds it has run.
  void Status(const std::string& sStep, double dSeconds);
  // Seconds since the program started.
  double Elapsed() const;

 private:
  void ClearStatus();

  std::chrono::steady_clock::time_point m_tStart;
  bool m_bTerminal;
  bool m_bStatusShown = false;
  std::string m_sLastStep;
  double m_dLastReport = -1.0;
  std::chrono::steady_clock::time_point m_tLastDraw;
};

// printf-style formatting into a std::string.
std::string Format(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mvcli
