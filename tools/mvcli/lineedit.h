// Line editing for the shell on a terminal: the line being typed, its cursor and the
// lines typed before, fed one byte of the terminal's input at a time. Keys: printable
// characters insert; Backspace, Delete, Ctrl-D (on a character) delete; Left, Right,
// Home, End, Ctrl-A, Ctrl-E, Ctrl-B, Ctrl-F move; Up and Down walk the history; Ctrl-U
// and Ctrl-K cut before and after the cursor; Tab completes a command's name; Enter ends
// the line, Ctrl-C drops it, Ctrl-D on an empty line ends the input.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mvcli {

class LineEditor {
 public:
  enum class Event { None, Line, End, Cancel };

  LineEditor(std::string sPrompt, std::vector<std::string> words);

  // Takes one byte; Line when Enter ended a line, which stays shown until TakeLine takes
  // it (into the history too) and starts a new one.
  Event Feed(char c);
  std::string TakeLine();
  // What draws the line anew: to its start, clear it, prompt, text, the cursor back to
  // its place.
  std::string Render() const;
  const std::string& Text() const { return m_sText; }
  std::size_t Cursor() const { return m_nCursor; }

 private:
  void Insert(const std::string& s);
  void Erase(std::size_t nFrom, std::size_t nTo);
  std::size_t CharBefore(std::size_t n) const;
  std::size_t CharAfter(std::size_t n) const;
  void Recall(std::size_t nEntry);
  void Complete();
  Event Escape(char c);

  std::string m_sPrompt;
  std::vector<std::string> m_words;  // what Tab completes the first word to
  std::string m_sText;
  std::size_t m_nCursor = 0;
  std::vector<std::string> m_history;
  std::size_t m_nEntry = 0;  // the history entry shown; m_history.size(): the new line
  std::string m_sNewLine;    // the line being typed while the history is walked
  std::string m_sEscape;     // an escape sequence under way
};

}  // namespace mvcli
