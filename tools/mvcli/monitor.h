// mvcli monitor: the device handler started once and the unit shown live on the whole
// terminal (plain ANSI escapes): its versions, the link's state and frame counts, its
// last errors, the values watched under continuous reads with their last minute, the
// gates, the last notifications. Keys move the gates, retare and check the tare; q shuts
// down. The screen is drawn from a model (monitormodel.h) by a renderer
// (monitorscreen.h); this part owns the terminal and the loop.
#pragma once

#include "console.h"
#include "elements.h"
#include "session.h"

#include <CLI/CLI.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace mvcli {

struct MonitorOptions {
  std::vector<std::string> watch;  // PORT/ELEMENT; none: the setup's weights and moisture
  int nPeriodMs = 500;             // how often they are read
};

constexpr std::size_t kMaxWatched = 6;  // the rows an 80x24 screen has for them
// The trace flags the frame counts are read from: frames sent and received.
constexpr int kMonitorTraceFlags = 16 | 32;

// Adds the monitor to the program's commands, its options going into o.
CLI::App* AddMonitorCommand(CLI::App& app, MonitorOptions& o);

// A session's console under the monitor: while the screen covers the terminal nothing is
// written, and each round of a wait (the start-up, a key's action) is handed to the
// monitor; before and after, it writes as a Console does.
class MonitorConsole : public Console {
 public:
  using Tick = std::function<void(const std::string& sStep, double dSeconds)>;
  using Console::Console;

  void Cover(Tick tick) { m_tick = std::move(tick); }
  void Uncover() { m_tick = nullptr; }

  void Line(const std::string& sText) override;
  void Status(const std::string& sStep, double dSeconds) override;
  void Notification(const std::string& sText, const std::string& sJson) override;
  void Result(const mvcli::Result& result) override;

 private:
  Tick m_tick;
};

// What can be checked before anything starts: a terminal to draw on and to read keys
// from, and the elements to watch against the setup's names.
Status CheckMonitor(const MonitorOptions& options, const ElementTable& setup);
// Starts the session, shows the screen until q or Ctrl-C and gives the terminal back; the
// session is stopped by the caller.
Status RunMonitor(Session& session, MonitorConsole& console, const MonitorOptions& options);

}  // namespace mvcli
