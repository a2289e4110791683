#include "lineedit.h"

#include "session.h"

#include <histedit.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <unistd.h>

namespace mvcli {

namespace {

constexpr int kPollMs = 50;  // how often what arrives is shown while a line is awaited
constexpr int kHistoryEntries = 500;
constexpr wchar_t kCtrlC = 0x03;

// Keys beyond libedit's emacs bindings: Ctrl-U cuts before the cursor (as the old line
// of a terminal does), and the Home, End and Delete keys in the forms terminals send.
const char* const kBindings[][2] = {
    {"^U", "vi-kill-line-prev"},      {"\033[H", "ed-move-to-beg"},  {"\033OH", "ed-move-to-beg"},
    {"\033[1~", "ed-move-to-beg"},    {"\033[7~", "ed-move-to-beg"}, {"\033[F", "ed-move-to-end"},
    {"\033OF", "ed-move-to-end"},     {"\033[4~", "ed-move-to-end"}, {"\033[8~", "ed-move-to-end"},
    {"\033[3~", "ed-delete-next-char"},
};

// The candidates shown in columns under the line, as wide as the longest.
std::string Columns(const std::vector<std::string>& candidates, int nWidth) {
  std::size_t nLongest = 0;
  for (const std::string& s : candidates) nLongest = std::max(nLongest, s.size());
  const std::size_t nColumn = nLongest + 2;
  const std::size_t nPerRow = std::max<std::size_t>(1, static_cast<std::size_t>(nWidth) / nColumn);
  std::string sOut;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const bool bLast = (i + 1) % nPerRow == 0 || i + 1 == candidates.size();
    sOut += candidates[i];
    if (!bLast) sOut += std::string(nColumn - candidates[i].size(), ' ');
    if (bLast) sOut += "\n";
  }
  return sOut;
}

}  // namespace

Completion CompleteWord(const std::string& sWord, const std::vector<std::string>& candidates) {
  std::vector<std::string> fits;
  for (const std::string& s : candidates)
    if (s.rfind(sWord, 0) == 0 && std::find(fits.begin(), fits.end(), s) == fits.end())
      fits.push_back(s);
  if (fits.empty()) return {};
  if (fits.size() == 1) {
    const std::string& s = fits.front();
    return {s.substr(sWord.size()) + (s.back() == '/' ? "" : " "), {}};
  }
  std::string sCommon = fits.front();
  for (const std::string& s : fits)
    sCommon.resize(static_cast<std::size_t>(
        std::mismatch(sCommon.begin(), sCommon.end(), s.begin(), s.end()).first - sCommon.begin()));
  if (sCommon.size() > sWord.size()) return {sCommon.substr(sWord.size()), {}};
  std::sort(fits.begin(), fits.end());
  return {"", fits};
}

std::string HistoryFile() {
  const char* szState = std::getenv("XDG_STATE_HOME");
  if (szState && *szState == '/') return std::string(szState) + "/mvcli/history";
  const char* szHome = std::getenv("HOME");
  if (szHome && *szHome) return std::string(szHome) + "/.local/state/mvcli/history";
  return "";
}

LineEditor::LineEditor(std::FILE* pIn, std::FILE* pOut, const char* szPrompt,
                       Completer completer, std::string sHistoryFile)
    : m_pIn(pIn),
      m_pOut(pOut),
      m_sPrompt(szPrompt),
      m_completer(std::move(completer)),
      m_sHistoryFile(std::move(sHistoryFile)) {
  m_pHistory = history_init();
  HistEvent ev;
  history(m_pHistory, &ev, H_SETSIZE, kHistoryEntries);
  history(m_pHistory, &ev, H_SETUNIQUE, 1);
  if (!m_sHistoryFile.empty()) {
    std::error_code ec;
    // The history is the user's own: its folder is made for them alone.
    const std::filesystem::path folder = std::filesystem::path(m_sHistoryFile).parent_path();
    if (std::filesystem::create_directories(folder, ec))
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    if (access(m_sHistoryFile.c_str(), F_OK) == 0 &&
        history(m_pHistory, &ev, H_LOAD, m_sHistoryFile.c_str()) < 0)
      m_sHistoryProblem = "cannot read the history file " + m_sHistoryFile;
  }
  m_pEl = el_init("mvcli", m_pIn, m_pOut, stderr);
  if (!m_pEl) return;  // then Read ends the input at once
  el_set(m_pEl, EL_CLIENTDATA, this);
  el_set(m_pEl, EL_EDITOR, "emacs");
  el_set(m_pEl, EL_PROMPT, &LineEditor::Prompt);
  el_set(m_pEl, EL_HIST, history, m_pHistory);
  el_set(m_pEl, EL_GETCFN, &LineEditor::ReadChar);
  // Added in their wide form: the narrow one keeps copies of the names that it never frees.
  el_wset(m_pEl, EL_ADDFN, L"mvcli-complete", L"complete the word before the cursor", &LineEditor::OnTab);
  el_wset(m_pEl, EL_ADDFN, L"mvcli-cancel", L"drop the line", &LineEditor::OnCancel);
  el_set(m_pEl, EL_BIND, "^I", "mvcli-complete", nullptr);
  el_set(m_pEl, EL_BIND, "^C", "mvcli-cancel", nullptr);
  for (const auto& binding : kBindings) el_set(m_pEl, EL_BIND, binding[0], binding[1], nullptr);
}

LineEditor::~LineEditor() {
  if (m_pEl) el_end(m_pEl);
  history_end(m_pHistory);
}

LineEditor& LineEditor::Of(editline* pEl) {
  void* p = nullptr;
  el_get(pEl, EL_CLIENTDATA, &p);
  return *static_cast<LineEditor*>(p);
}

const char* LineEditor::Prompt(editline* pEl) { return Of(pEl).m_sPrompt.c_str(); }

bool LineEditor::Read(std::string& sLine, const std::function<void()>& idle) {
  if (m_bEnd || !m_pEl) return false;
  m_idle = idle;
  int nCount = 0;
  const char* sz = el_gets(m_pEl, &nCount);
  m_idle = nullptr;
  if (!sz || nCount <= 0) {
    m_bEnd = true;
    std::fputs("\n", m_pOut);
    std::fflush(m_pOut);
    return false;
  }
  sLine.assign(sz, static_cast<std::size_t>(nCount));
  while (!sLine.empty() && (sLine.back() == '\n' || sLine.back() == '\r')) sLine.pop_back();
  Remember(sLine);
  return true;
}

void LineEditor::Remember(const std::string& sLine) {
  // Kept without the blank Tab leaves after a completed word.
  const std::size_t nEnd = sLine.find_last_not_of(" \t");
  if (nEnd == std::string::npos) return;
  HistEvent ev;
  history(m_pHistory, &ev, H_ENTER, sLine.substr(0, nEnd + 1).c_str());
  if (m_sHistoryFile.empty()) return;
  if (history(m_pHistory, &ev, H_SAVE, m_sHistoryFile.c_str()) < 0)
    m_sHistoryProblem = "cannot write the history file " + m_sHistoryFile;
}

// The terminal's next character, with what arrives meanwhile shown every kPollMs. A
// Ctrl-C that came as a signal comes back as the key, to drop the line.
int LineEditor::ReadChar(editline* pEl, wchar_t* pc) {
  LineEditor& self = Of(pEl);
  const int fd = fileno(self.m_pIn);
  for (;;) {
    if (Terminated()) return 0;
    if (Interrupted()) {
      ClearInterrupt();
      *pc = kCtrlC;
      return 1;
    }
    pollfd pfd{fd, POLLIN, 0};
    const int nReady = poll(&pfd, 1, kPollMs);
    if (nReady == 0 || (nReady < 0 && errno == EINTR)) {
      if (self.m_idle) self.m_idle();
      continue;
    }
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? 0 : -1;
    wchar_t wc = 0;
    const std::size_t nUsed = std::mbrtowc(&wc, &c, 1, &self.m_mbState);
    if (nUsed == static_cast<std::size_t>(-2)) continue;  // more bytes of the character to come
    if (nUsed == static_cast<std::size_t>(-1)) {
      // Not a character of the terminal's encoding: the byte as the character of its code.
      self.m_mbState = {};
      wc = static_cast<unsigned char>(c);
    }
    *pc = wc;
    return 1;
  }
}

unsigned char LineEditor::OnTab(editline* pEl, int) {
  LineEditor& self = Of(pEl);
  const LineInfo* pLine = el_line(pEl);
  if (!self.m_completer) return CC_REFRESH_BEEP;
  const Completion c = self.m_completer(std::string(pLine->buffer, pLine->cursor));
  if (!c.sAdd.empty()) {
    el_insertstr(pEl, c.sAdd.c_str());
    return CC_REFRESH;
  }
  if (c.candidates.empty()) return CC_REFRESH_BEEP;
  int nColumns = 80;
  el_get(pEl, EL_GETTC, "co", &nColumns, nullptr);
  std::fputs(("\n" + Columns(c.candidates, nColumns)).c_str(), self.m_pOut);
  std::fflush(self.m_pOut);
  return CC_REDISPLAY;
}

unsigned char LineEditor::OnCancel(editline* pEl, int) {
  LineEditor& self = Of(pEl);
  const LineInfoW* pLine = el_wline(pEl);
  const int nAfter = static_cast<int>(pLine->lastchar - pLine->cursor);
  const int nAll = static_cast<int>(pLine->lastchar - pLine->buffer);
  el_cursor(pEl, nAfter);
  el_deletestr(pEl, nAll);
  std::fputs("^C\n", self.m_pOut);
  std::fflush(self.m_pOut);
  return CC_REDISPLAY;
}

void LineEditor::Hide() {
  std::fputs("\r\033[K", m_pOut);
  std::fflush(m_pOut);
}

void LineEditor::Show() {
  if (m_pEl) el_set(m_pEl, EL_REFRESH);
}

}  // namespace mvcli
