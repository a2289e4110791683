// Line editing for the shell on a terminal, by libedit: the prompt, emacs-style keys
// (Left, Right, Home, End, Ctrl-A, Ctrl-E, Backspace, Delete, Ctrl-U and Ctrl-K cut
// before and after the cursor, Up and Down walk the history), the history kept in a file
// between runs, Tab completion from the shell's words, Ctrl-C drops the line and Ctrl-D
// on an empty line ends the input. What arrives while a line is being typed is written
// above it (InputLine).
#pragma once

#include "console.h"

#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

struct editline;
struct history;

namespace mvcli {

// What Tab does with the word before the cursor: the text to add to it, or, when it
// fits several candidates and nothing can be added, those candidates to show.
struct Completion {
  std::string sAdd;
  std::vector<std::string> candidates;
};
// The completion of sWord from the candidates for it: the rest of the one that fits and
// a blank (none after a '/': a port's elements follow), or as far as all that fit agree,
// or else the list of those that fit.
Completion CompleteWord(const std::string& sWord, const std::vector<std::string>& candidates);

// What Tab does, given the line up to the cursor.
using Completer = std::function<Completion(const std::string& sBefore)>;

// The history file: $XDG_STATE_HOME/mvcli/history, or ~/.local/state/mvcli/history;
// empty when neither variable is set.
std::string HistoryFile();

class LineEditor : public InputLine {
 public:
  // Edits lines read from pIn (a terminal) on pOut; the history is loaded from
  // sHistoryFile (empty: none) and each line is saved there as it is entered.
  LineEditor(std::FILE* pIn, std::FILE* pOut, const char* szPrompt, Completer completer,
             std::string sHistoryFile);
  ~LineEditor() override;
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // The next line, calling idle() while no key comes; false at the end of the input
  // (Ctrl-D on an empty line, a terminal that went away, SIGTERM).
  bool Read(std::string& sLine, const std::function<void()>& idle);
  // Why the history cannot be kept (empty while all is well).
  const std::string& HistoryProblem() const { return m_sHistoryProblem; }

  void Hide() override;
  void Show() override;

 private:
  static int ReadChar(editline* pEl, wchar_t* pc);
  static unsigned char OnTab(editline* pEl, int nKey);
  static unsigned char OnCancel(editline* pEl, int nKey);
  static const char* Prompt(editline* pEl);
  static LineEditor& Of(editline* pEl);
  void Remember(const std::string& sLine);

  std::FILE* m_pIn;
  std::FILE* m_pOut;
  std::string m_sPrompt;
  Completer m_completer;
  std::string m_sHistoryFile;
  std::string m_sHistoryProblem;
  editline* m_pEl = nullptr;
  history* m_pHistory = nullptr;
  std::function<void()> m_idle;
  std::mbstate_t m_mbState{};
  bool m_bEnd = false;
};

}  // namespace mvcli
