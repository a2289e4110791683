#include "console.h"

#include <atomic>
#include <cstdarg>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace mvcli {

namespace {

// Without a terminal the status is repeated this often, so a log shows the wait going on.
constexpr double kPipeReportSeconds = 5.0;
// A terminal's status line is redrawn at most this often.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::atomic<bool> g_bOutputClosed{false};

}  // namespace

bool OutputClosed() {
  if (!g_bOutputClosed) {
    // A pipe whose reader has gone says so before anything is written to it (POLLERR),
    // so a command that writes little learns it at its next wait, not at its next write.
    pollfd out{STDOUT_FILENO, 0, 0};
    if (poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0) g_bOutputClosed = true;
  }
  return g_bOutputClosed;
}

std::string Format(const char* szFormat, ...) {
  char szBuffer[1024];
  va_list args;
  va_start(args, szFormat);
  std::vsnprintf(szBuffer, sizeof szBuffer, szFormat, args);
  va_end(args);
  return szBuffer;
}

Console::Console(OutputMode mode)
    : m_mode(mode),
      m_tStart(std::chrono::steady_clock::now()),
      m_wallStart(std::chrono::system_clock::now()),
      m_bTerminalOut(isatty(STDOUT_FILENO) == 1) {
  m_bProgressTerminal = isatty(fileno(ProgressStream())) == 1;
}

double Console::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_tStart).count();
}

mvcli::Stamp Console::Now() const { return {Elapsed(), std::chrono::system_clock::now()}; }

void Console::Record(const std::string& sJson) {
  if (!m_bStreamStarted) Write(stdout, StreamJson({0.0, m_wallStart}) + "\n");
  m_bStreamStarted = true;
  Write(stdout, sJson + "\n");
}

std::FILE* Console::ProgressStream() const {
  return m_bTerminalOut && !m_mode.bJson ? stdout : stderr;
}

void Console::ClearStatus() {
  if (m_bStatusShown) {
    std::fputs("\r\033[K", ProgressStream());
    std::fflush(ProgressStream());
  }
  m_bStatusShown = false;
}

void Console::Write(std::FILE* pStream, const std::string& sText) {
  if (pStream == stdout && g_bOutputClosed) return;
  if (m_pInput) m_pInput->Hide();
  ClearStatus();
  std::fputs(sText.c_str(), pStream);
  std::fflush(pStream);
  // SIGPIPE is ignored, so a reader that went away shows here, as EPIPE.
  if (pStream == stdout && std::ferror(stdout)) g_bOutputClosed = true;
  if (m_pInput) m_pInput->Show();
}

void Console::Line(const std::string& sText) {
  if (m_mode.bQuiet) return;
  Write(ProgressStream(), Format("[%7.2f s] ", Elapsed()) + sText + "\n");
}

void Console::Notification(const std::string& sText, const std::string& sJson) {
  if (m_mode.bQuiet) return;
  if (m_mode.bJson)
    Record(sJson);
  else
    Write(stdout, Format("[%7.2f s] ", Elapsed()) + sText + "\n");
}

void Console::Reading(const std::string& sText) {
  if (m_mode.bQuiet && !m_mode.bJson) Write(stdout, sText + "\n");
}

void Console::Result(const mvcli::Result& result) {
  if (m_mode.bJson) {
    Record(ResultJson(result, Now()));
  } else {
    std::string sText;
    for (const std::string& s : result.lines) sText += s + "\n";
    if (!sText.empty()) Write(stdout, sText);
  }
  if (!result.status.Ok()) Write(stderr, "mvcli: " + result.status.sMessage + "\n");
}

void Console::Status(const std::string& sStep, double dSeconds) {
  if (m_mode.bQuiet) return;
  if (sStep != m_sLastStep) {
    m_sLastStep = sStep;
    m_dLastReport = dSeconds;  // a new step is reported again only if it lasts
  }
  if (!m_bProgressTerminal) {
    if (dSeconds - m_dLastReport < kPipeReportSeconds) return;
    m_dLastReport = dSeconds;
    Line(Format("  ... still %s (%.0f s so far)", sStep.c_str(), dSeconds));
    return;
  }
  auto tNow = std::chrono::steady_clock::now();
  // A line being edited has the terminal's last line.
  if (m_pInput || (m_bStatusShown && tNow - m_tLastDraw < kRedrawInterval)) return;
  m_tLastDraw = tNow;
  std::FILE* pStream = ProgressStream();
  // Kept to one terminal line, or the redraw in place would leave the wrapped part behind.
  std::string sLine = Format("            ... %s  %.1f s", sStep.c_str(), dSeconds);
  winsize ws{};
  if (ioctl(fileno(pStream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && sLine.size() >= ws.ws_col)
    sLine.resize(ws.ws_col - 1u);
  std::fprintf(pStream, "\r\033[K%s", sLine.c_str());
  std::fflush(pStream);
  m_bStatusShown = true;
}

}  // namespace mvcli
