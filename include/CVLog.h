// Diagnostic log.
//
// Every message of the library has a category and a level:
//   category 1 level 5  errors of the device handler, the driver and the link
//   category 1 level 1  progress and information
//   category 1 level 2  actuator status lines (while trace flag 4 is set)
//   category 2 level 1  one line per packet read from the control unit
//   category 2 level 3  communication trace lines (trace output mode 4)
//
// A message is written only when CheckPriorityLevel accepts its pair: when a log file is
// set and the level is at least the minimum level. Each accepted message becomes one line
//   2026-12-18 14:03:06.123 cat=1 lvl=5 mvdevicehandler:412 file not found '/x/Default.dhs'
// appended to the log file (line ends inside a text are written as "\n").
//
// Where messages go, chosen by the application or by the environment:
//   CVLog::SetLogFile(path)       or  MVDH_LOG_FILE=path   ("-" means standard error)
//   CVLog::SetMinimumLevel(level) or  MVDH_LOG_LEVEL=level (default 1: everything)
// The environment is read once, at the first message; a later call of the setters wins.
// Without a file nothing is written.
#pragma once

class CVLog {
 public:
  // 1 when a message of this category and level is to be written, else 0.
  static int CheckPriorityLevel(const int& nCategory, const int& nLevel);

  // Writes one message. Call it only after CheckPriorityLevel gave 1.
  static void WriteLog(const int& nCategory, const int& nLevel, const char* szModule, int nLine,
                       const char* szText);

  // Sets the log file (appended to; "-" = standard error; null or "" = no log).
  // Returns 0, or the system error number when the file cannot be opened.
  static int SetLogFile(const char* szPath);

  // Messages below this level are not written.
  static void SetMinimumLevel(int nLevel);
};
