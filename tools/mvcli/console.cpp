#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace mvcli {

namespace {

// Without a terminal the status is repeated this often, so a log shows the wait going on.
constexpr double kPipeReportSeconds = 5.0;
// A terminal's status line is redrawn at most this often.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

std::string Format(const char* szFormat, ...) {
  char szBuffer[1024];
  va_list args;
  va_start(args, szFormat);
  std::vsnprintf(szBuffer, sizeof szBuffer, szFormat, args);
  va_end(args);
  return szBuffer;
}

Console::Console()
    : m_tStart(std::chrono::steady_clock::now()), m_bTerminal(isatty(STDOUT_FILENO) == 1) {}

double Console::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_tStart).count();
}

void Console::ClearStatus() {
  if (m_bStatusShown) std::fputs("\r\033[K", stdout);
  m_bStatusShown = false;
}

void Console::Line(const std::string& sText) {
  ClearStatus();
  std::printf("[%7.2f s] %s\n", Elapsed(), sText.c_str());
  std::fflush(stdout);
}

void Console::Plain(const std::string& sText) {
  ClearStatus();
  std::printf("%s\n", sText.c_str());
  std::fflush(stdout);
}

void Console::Status(const std::string& sStep, double dSeconds) {
  if (sStep != m_sLastStep) {
    m_sLastStep = sStep;
    m_dLastReport = dSeconds;  // a new step is reported again only if it lasts
  }
  if (!m_bTerminal) {
    if (dSeconds - m_dLastReport < kPipeReportSeconds) return;
    m_dLastReport = dSeconds;
    Line(Format("  ... still %s (%.0f s so far)", sStep.c_str(), dSeconds));
    return;
  }
  auto tNow = std::chrono::steady_clock::now();
  if (m_bStatusShown && tNow - m_tLastDraw < kRedrawInterval) return;
  m_tLastDraw = tNow;
  // Kept to one terminal line, or the redraw in place would leave the wrapped part behind.
  std::string sLine = Format("            ... %s  %.1f s", sStep.c_str(), dSeconds);
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && sLine.size() >= ws.ws_col)
    sLine.resize(ws.ws_col - 1u);
  std::printf("\r\033[K%s", sLine.c_str());
  std::fflush(stdout);
  m_bStatusShown = true;
}

}  // namespace mvcli
