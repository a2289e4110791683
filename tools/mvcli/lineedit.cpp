#include "lineedit.h"

#include <algorithm>

namespace mvcli {

namespace {

constexpr char kEscape = 0x1B;
constexpr std::size_t kMaxHistory = 500;
// A line longer than this is not taken further: nothing a command takes is that long.
constexpr std::size_t kMaxLineBytes = 4096;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How many characters the text shows (UTF-8 continuation bytes take no column).
std::size_t Columns(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += IsContinuation(c) ? 0 : 1;
  return n;
}

char Control(char c) { return static_cast<char>(c & 0x1F); }

}  // namespace

LineEditor::LineEditor(std::string sPrompt, std::vector<std::string> words)
    : m_sPrompt(std::move(sPrompt)), m_words(std::move(words)) {}

std::size_t LineEditor::CharBefore(std::size_t n) const {
  if (n == 0) return 0;
  --n;
  while (n > 0 && IsContinuation(m_sText[n])) --n;
  return n;
}

std::size_t LineEditor::CharAfter(std::size_t n) const {
  if (n >= m_sText.size()) return m_sText.size();
  ++n;
  while (n < m_sText.size() && IsContinuation(m_sText[n])) ++n;
  return n;
}

void LineEditor::Insert(const std::string& s) {
  if (m_sText.size() + s.size() > kMaxLineBytes) return;
  m_sText.insert(m_nCursor, s);
  m_nCursor += s.size();
}

void LineEditor::Erase(std::size_t nFrom, std::size_t nTo) {
  m_sText.erase(nFrom, nTo - nFrom);
  m_nCursor = nFrom;
}

void LineEditor::Recall(std::size_t nEntry) {
  if (nEntry > m_history.size()) return;
  if (m_nEntry == m_history.size()) m_sNewLine = m_sText;
  m_nEntry = nEntry;
  m_sText = nEntry == m_history.size() ? m_sNewLine : m_history[nEntry];
  m_nCursor = m_sText.size();
}

void LineEditor::Complete() {
  // Only the first word, typed up to the cursor, is completed: to the one command it
  // begins (and a blank), or as far as all the commands it begins agree.
  if (m_nCursor != m_sText.size() || m_sText.find(' ') != std::string::npos) return;
  std::vector<std::string> matches;
  for (const std::string& w : m_words)
    if (w.rfind(m_sText, 0) == 0) matches.push_back(w);
  if (matches.empty()) return;
  std::string sCommon = matches.front();
  for (const std::string& w : matches) {
    std::size_t n = 0;
    while (n < sCommon.size() && n < w.size() && sCommon[n] == w[n]) ++n;
    sCommon.resize(n);
  }
  Insert(sCommon.substr(m_sText.size()));
  if (matches.size() == 1) Insert(" ");
}

LineEditor::Event LineEditor::Escape(char c) {
  m_sEscape += c;
  // ESC [ ... final or ESC O final; anything else after ESC is dropped.
  if (m_sEscape.size() == 2 && c != '[' && c != 'O') {
    m_sEscape.clear();
    return Event::None;
  }
  if (m_sEscape.size() < 3 || (c >= '0' && c <= '9') || c == ';') {
    if (m_sEscape.size() > 8) m_sEscape.clear();
    return Event::None;
  }
  const std::string s = m_sEscape.substr(2);
  m_sEscape.clear();
  if (s == "A") Recall(m_nEntry == 0 ? 0 : m_nEntry - 1);
  else if (s == "B") Recall(m_nEntry + 1);
  else if (s == "C") m_nCursor = CharAfter(m_nCursor);
  else if (s == "D") m_nCursor = CharBefore(m_nCursor);
  else if (s == "H" || s == "1~" || s == "7~") m_nCursor = 0;
  else if (s == "F" || s == "4~" || s == "8~") m_nCursor = m_sText.size();
  else if (s == "3~" && m_nCursor < m_sText.size()) Erase(m_nCursor, CharAfter(m_nCursor));
  return Event::None;
}

LineEditor::Event LineEditor::Feed(char c) {
  if (!m_sEscape.empty()) return Escape(c);
  if (c == kEscape) {
    m_sEscape = c;
    return Event::None;
  }
  if (c == '\r' || c == '\n') {
    // The line stays shown whole until it is taken.
    m_nCursor = m_sText.size();
    return Event::Line;
  }
  if (c == Control('C')) {
    m_sText.clear();
    m_nCursor = 0;
    m_nEntry = m_history.size();
    return Event::Cancel;
  }
  if (c == Control('D')) {
    if (m_sText.empty()) return Event::End;
    if (m_nCursor < m_sText.size()) Erase(m_nCursor, CharAfter(m_nCursor));
  } else if (c == 0x7F || c == Control('H')) {
    if (m_nCursor > 0) Erase(CharBefore(m_nCursor), m_nCursor);
  } else if (c == Control('A')) {
    m_nCursor = 0;
  } else if (c == Control('E')) {
    m_nCursor = m_sText.size();
  } else if (c == Control('B')) {
    m_nCursor = CharBefore(m_nCursor);
  } else if (c == Control('F')) {
    m_nCursor = CharAfter(m_nCursor);
  } else if (c == Control('U')) {
    Erase(0, m_nCursor);
  } else if (c == Control('K')) {
    m_sText.resize(m_nCursor);
  } else if (c == '\t') {
    Complete();
  } else if (static_cast<unsigned char>(c) >= 0x20) {
    Insert(std::string(1, c));
  }
  return Event::None;
}

std::string LineEditor::TakeLine() {
  std::string sLine;
  sLine.swap(m_sText);
  if (!sLine.empty() && (m_history.empty() || m_history.back() != sLine)) {
    m_history.push_back(sLine);
    if (m_history.size() > kMaxHistory) m_history.erase(m_history.begin());
  }
  m_sNewLine.clear();
  m_nCursor = 0;
  m_nEntry = m_history.size();
  return sLine;
}

std::string LineEditor::Render() const {
  std::string s = "\r\033[K" + m_sPrompt + m_sText;
  const std::size_t nBack = Columns(m_sText.substr(m_nCursor));
  if (nBack > 0) s += "\033[" + std::to_string(nBack) + "D";
  return s;
}

}  // namespace mvcli
