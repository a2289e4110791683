// mvcli: the device handler driven as an application drives it. Without a command it runs
// the main job against the bundled control-unit simulator on a fresh copy of the sample
// application directory; the commands do one thing each, against the simulator or a real
// unit (--port); the shell starts the device handler once and takes the commands line by
// line.
#include "commands.h"
#include "monitor.h"
#include "settings.h"
#include "setupnames.h"
#include "shell.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// Shown by --help under the options. It ends in the colon that introduces the exit statuses: main
// appends ExitStatusText() right behind it, so text added here belongs above that last sentence.
const char* const kFooter = R"(
The main job (no command): copies the sample application directory to a fresh run
directory under $TMPDIR (or /tmp), starts the control-unit simulator on a
pseudo-terminal, starts the device handler and shows every start-up step and every
notification, reads the plot weight and the moisture, opens and closes the plot bucket
gate, retares, checks the tare, shuts down and prints a summary.

Examples:
  mvcli                                    the main job against the simulator
  mvcli --trace 127                        the same, with the whole communication trace
  mvcli read PLOTWEIGHT/CURWEIGHT          read one element
  mvcli read PLOTWEIGHT/CURWEIGHT MOISTURESENSOR/MOISTURE TESTWEIGHT/CURWEIGHT
                                           read several at once
  mvcli watch PLOTWEIGHT/CURWEIGHT 500 --count 10
                                           read every 500 ms, ten readings (Ctrl-C ends)
  mvcli write GENERAL/WGTRETAREWARN 0.5    change a value in the device handler's memory
  mvcli print "PLOT 12  4.25 kg"           a line on the front panel's printer
  mvcli display WEIGH                      a text on the front panel's display
  mvcli print-calibrations "NORTH FIELD"   print the calibration sheet
  mvcli restart                            bring the unit up again (restart 2: emulation)
  mvcli open PLOTBUCKETGATE                open an actuator
  mvcli close PLOTBUCKETGATE               close it
  mvcli retare                             retare the buckets (retare 2: every channel)
  mvcli check-tare weight                  check the tare (moisture, weight or both)
  mvcli set-tare weight moisture           take the present readings as the tare
  mvcli elements                           the element list of the setup
  mvcli run-script data/scripts/PlotCycle.txt
                                           run a test script to ScriptComplete
  mvcli run-script --continue-after-tare data/scripts/PlotCycle.txt
                                           and let it go on after a tare check out of tare
  mvcli --dir ~/plots setups               the setup and moisture-curve files
  mvcli --dir ~/plots activate WHEAT.dhs   make WHEAT.dhs the running setup
  mvcli scan                               the serial ports, to find the unit's (--port)
  mvcli --port /dev/ttyUSB0 --dir ~/plots  the main job with a real control unit
  mvcli bds read                           the bulk density cup's readings (bds cycle:
                                           those of the last dump cycle)
  mvcli bds setup                          the cup's setup, field by field
  mvcli bds put-setup f1=812.5 n3=7        change setup fields, read the setup back
  mvcli bds open                           open the cup (also close, dump, level,
                                           tare-acc, tare-lc, reset-setup), then show
                                           what the cup reads
  mvcli decode run/mvcli.log               the frames of a trace (--trace 48) in words
  mvcli decode --raw --json line.cap       a byte capture as JSON lines
  mvcli --keep read PLOTWEIGHT/CURWEIGHT   keep the run directory (log, files) afterwards
  mvcli shell                              one start-up, then commands typed line by line
  mvcli monitor                            the unit live on the whole terminal (q quits)
  mvcli monitor --watch PLOTWEIGHT/CURWEIGHT --period 1000
                                           one value, read every second
  printf 'read PLOTWEIGHT/CURWEIGHT\nopen PLOTBUCKETGATE\n' | mvcli shell
                                           the same from a pipe: one result a line
  mvcli --json read PLOTWEIGHT/CURWEIGHT   JSON lines: each notification and the result
  mvcli --quiet read PLOTWEIGHT/CURWEIGHT  the result alone

The run directory holds the log, the simulator's output and, without --dir, the copy of
the sample; it is removed at the end of a successful run unless --keep is given, and kept
(its path printed) when the run fails.

Names of elements, ports and files are checked against the directory's setup file
before anything starts. Progress lines go to standard error when standard output is not
a terminal. Every code of the library is shown with its meaning (docs/codes.md).

Settings: the port and the application directory come from the command line (--port,
--dir), else from the environment (MVCLI_PORT, MVCLI_DIR), else from the settings file
$XDG_CONFIG_HOME/mvcli/config (default $HOME/.config/mvcli/config), whose lines are
"port = DEVICE" and "dir = DIRECTORY" ('#' starts a comment line), else the simulator and
a copy of the bundled sample. --port "" takes the simulator whatever they say. The log's
lowest level is --log-level, else MVDH_LOG_LEVEL, else 1.

A port given is checked before anything starts (it exists, opens for read and write, is
a terminal, no other program holds it) and held until the device handler opens it.

Exit status (error kind: the "error_kind" of the JSON result record); the shell's is
that of the first line that failed:
)";

// Binds the options to fields of o, names and mode, which CLI11 fills in app.parse, so all three
// have to live until then. capture_default_str puts a field's present value into the help; a
// default set later would not appear there.
void AddOptions(CLI::App& app, mvcli::SessionOptions& o, mvcli::MainJobNames& names,
                mvcli::OutputMode& mode) {
  app.add_flag("--json", mode.bJson,
               "JSON lines on standard output: one object for each notification and each "
               "result (README: mvcli --json); progress on standard error (--json)");
  app.add_flag("-q,--quiet", mode.bQuiet,
               "only the results, no progress and no notifications (--quiet)");
  app.add_option("--port", o.sPort,
                 "serial port of a real control unit instead of the simulator; COMn: means "
                 "/dev/ttyS<n-1> (--port /dev/ttyUSB0)")
      ->type_name("DEVICE");
  app.add_option("--dir", o.sAppDir,
                 "your application directory, used in place: setup files, moisture curves and "
                 "the unit's program files (--dir ~/plots)")
      ->type_name("DIRECTORY");
  // The sum is a bit mask: 48 is 16 + 32, the frames in both directions, and 127 sets all seven.
  // For the monitor, main ORs further flags into the same field.
  app.add_option("--trace", o.nTraceFlags,
                 "communication trace, a sum of 1 calls, 2 replies, 4 driver commands, 8 router "
                 "traffic, 16 frames sent, 32 frames received, 64 notifications; written to the "
                 "log and shown (--trace 127)")
      ->type_name("FLAGS")
      ->check(CLI::Range(0, 127));
  app.add_option("--log", o.sLogFile,
                 "the diagnostic log file, appended to; default mvcli.log in the run directory "
                 "(--log /tmp/mvdh.log)")
      ->type_name("FILE");
  app.add_flag("-v,--verbose", o.bVerbose, "show every line of the diagnostic log (--verbose)");
  app.add_option("--log-level", o.nLogLevel,
                 "lowest level the diagnostic log holds, 1 everything to 5 errors only; "
                 "default MVDH_LOG_LEVEL, else 1 (the progress shown needs 1) (--log-level 5)")
      ->type_name("LEVEL")
      ->check(CLI::Range(1, 5));
  app.add_option("--startup-timeout", o.dStartupSeconds,
                 "longest wait in seconds for start-up to end (--startup-timeout 120)")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 3600.0));
  app.add_option("--wait", o.dWaitSeconds,
                 "longest wait in seconds for an answer of the unit (--wait 60)")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 3600.0));
  app.add_flag("--keep", o.bKeep,
               "keep the run directory after a successful run too (--keep)");
  app.add_option("--simulator", o.sSimulator,
                 "the control-unit simulator program; default the ccusim beside this program "
                 "(--simulator ~/bin/ccusim)")
      ->capture_default_str()
      ->type_name("PROGRAM");
  app.add_option("--weight", names.sWeight,
                 "main job: the plot weight element (--weight PLOTWEIGHT/CURWEIGHT)")
      ->capture_default_str()
      ->type_name("PORT/ELEMENT");
  app.add_option("--moisture", names.sMoisture,
                 "main job: the moisture element (--moisture MOISTURESENSOR/MOISTURE)")
      ->capture_default_str()
      ->type_name("PORT/ELEMENT");
  app.add_option("--gate", names.sGate, "main job: the gate to open and close (--gate HOPPERGATE)")
      ->capture_default_str()
      ->type_name("PORT");
}

// The application directory whose setup names are checked before start-up.
std::string SetupDir(const mvcli::SessionOptions& options) {
  // Ask after ApplySettings: sAppDir may still come from the environment or the settings file, and
  // before that the sample's names would be checked instead.
  return options.sAppDir.empty() ? options.sSampleDir : options.sAppDir;
}

// One command (or the main job): checked, started, run, shut down; its result last.
int RunOne(mvcli::Session& session, mvcli::Console& console, const mvcli::Request& request,
           const mvcli::SessionOptions& options) {
  using namespace mvcli;
  const std::string sDir = SetupDir(options);
  // r has the command's name from the start, so a failure of the port, the names or the start-up
  // is reported under it. The steps up to Execute run only while r.status is Ok; Stop and
  // console.Result follow in either case.
  Result r{request.sCommand.empty() ? "main" : request.sCommand, {}, {}, {}};
  r.status = session.HoldPort();
  if (r.status.Ok()) r.status = PreCheck(request, SetupNamesOf(sDir), sDir);
  if (r.status.Ok() && request.sCommand.empty()) {
    r = RunMainJob(session, request.names);
  } else if (r.status.Ok()) {
    r.status = session.Start(NeedsOf(request.sCommand) == Needs::Unit);
    if (r.status.Ok()) r = Execute(session, request);
  }
  Status stop = session.Stop();
  // An error of Stop counts only when the command itself went well; otherwise it would hide the
  // first failure, the one that explains the rest.
  if (r.status.Ok() && !stop.Ok()) r.status = stop;
  console.Result(r);
  return r.status.nExit;
}

// The simulator stands beside this program and the sample application directory at
// MVCLI_SAMPLE_FROM_BIN from its folder, in an installed prefix as in the build tree.
void FindBundledFiles(mvcli::SessionOptions& o) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // /proc/self/exe links to the running program, so the folder is right whatever the working
  // directory and however mvcli was called. If the link cannot be read, both fields keep their
  // values.
  fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return;  // then --simulator and --dir say where they are
  o.sSimulator = (folder / "ccusim").string();
  // lexically_normal folds the path as text without looking at the disk: /opt/bin/../share/x
  // becomes /opt/share/x.
  o.sSampleDir = (folder / MVCLI_SAMPLE_FROM_BIN).lexically_normal().string();
}

// A usage error found before anything started (the option parser's too), in the
// program's own form: "mvcli: ..." on standard error, and a result record with --json.
int Refuse(const CLI::App& app, int argc, char** argv, const std::string& sMessage) {
  // The parser may have stopped before it reached --json, so argv is searched again: mvcli --bogus
  // --json still gets its JSON record. The search ends at "--", since what follows is an operand
  // even if spelled like the option.
  mvcli::OutputMode mode;
  for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
    mode.bJson = mode.bJson || std::string(argv[i]) == "--json";
  mvcli::Console console(mode);
  const std::string sCommand = mvcli::ParsedCommand(app);
  console.Result(mvcli::Result{sCommand.empty() ? "main" : sCommand,
                               mvcli::Failure(mvcli::kExitBadInput, sMessage), {}, {}});
  return mvcli::kExitBadInput;
}

}  // namespace

// Sets the defaults and parses, then deals with what needs no session: usage errors, --setup-names
// and decode return early. The rest shares one Session and leaves its status in nExit, so the run
// directory, a closed output and a stuck device handler are handled in one place at the end.
int main(int argc, char** argv) {
  CLI::App app{
      "mvcli: drives the plot harvester's device handler, against the bundled "
      "control-unit simulator or a real unit"};
  app.set_version_flag("--version", "mvcli " MVDH_VERSION_STRING, "print the version and exit");
  mvcli::SessionOptions options;
  // Has to come before AddOptions, which copies the simulator's path into the help as the default
  // of --simulator.
  FindBundledFiles(options);
  // A plot in the bucket: the plot weight (channel A) and the moisture (channel M); and a
  // sample in the bulk density cup.
  options.simulatorArgs = {"--set", "A=12.46", "--set", "M=14.2", "--cup-fill", "0.75"};
  mvcli::OutputMode mode;
  mvcli::Request request;
  AddOptions(app, options, request.names, mode);
  mvcli::AddCommands(app, request);
  CLI::App* pShell = app.add_subcommand(
      "shell",
      "start the device handler once, then take these commands line by line from standard "
      "input: with a prompt, line editing, Tab completion and a history "
      "($XDG_STATE_HOME/mvcli/history) on a terminal, one result a line from a pipe (shell)");
  mvcli::MonitorOptions monitorOptions;
  CLI::App* pMonitor = mvcli::AddMonitorCommand(app, monitorOptions);
  // For the shell's completion: the setup's PORT/ELEMENT names, one a line, at once.
  bool bSetupNames = false;
  // The empty group keeps this flag out of the help. It is answered only after ApplySettings,
  // because the names depend on the directory chosen.
  app.add_flag("--setup-names", bSetupNames)->group("");
  app.require_subcommand(0, 1);
  app.footer(std::string(kFooter) + mvcli::ExitStatusText());
  try {
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError& e) {
    // ExtrasError derives from ParseError, so its handler has to stand first. Without a parsed
    // command, a first leftover word that has no dash is taken for a mistyped command: mvcli raed
    // X is answered about raed, mvcli --bogus with the general text.
    std::vector<std::string> extras = app.remaining();
    if (app.get_subcommands().empty() && !extras.empty() && extras[0][0] != '-')
      return Refuse(app, argc, argv, mvcli::UnknownCommandText(extras[0], mvcli::CommandNames(app)));
    return Refuse(app, argc, argv, std::string(e.what()) + "; mvcli --help lists the options");
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too, with status 0.
    if (e.get_exit_code() == 0) return app.exit(e);
    return Refuse(app, argc, argv, std::string(e.what()) + "; mvcli --help lists the options");
  }
  // The counts tell an option given as empty from one left out, which the strings alone cannot:
  // --port "" has to win over the environment and the settings file.
  if (mvcli::Status s = mvcli::ApplySettings(app.count("--port") > 0, options.sPort,
                                             app.count("--dir") > 0, options.sAppDir);
      !s.Ok())
    return Refuse(app, argc, argv, s.sMessage);
  if (bSetupNames) return mvcli::PrintSetupNames(SetupDir(options));
  request.sCommand = mvcli::ParsedCommand(app);
  // Decoding needs neither a port nor the device handler, so it is done before a Session is made.
  // The output is JSON if either flag is set, the command's own or the program's.
  if (request.sCommand == "decode") {
    request.decode.bJson = request.decode.bJson || mode.bJson;
    mvcli::Console console(mode);
    return mvcli::RunDecode(request.decode, console);
  }

  // In place before the session exists: the monitor's loop tests Interrupted() and returns, which
  // leaves Stop and the clean-up below to run.
  mvcli::CatchInterrupts();
  // The monitor reads the frame counts from the communication trace.
  if (pMonitor->parsed()) options.nTraceFlags |= mvcli::kMonitorTraceFlags;
  // Both consoles are declared ahead of session and so destroyed after it. A MonitorConsole passes
  // its output on to Console while no monitor covers the screen, so the shell can use it for
  // ordinary commands too.
  mvcli::Console plainConsole(mode);
  mvcli::MonitorConsole monitorConsole(mode);
  mvcli::Console& console = pMonitor->parsed() || pShell->parsed() ? monitorConsole : plainConsole;
  mvcli::Session session(console, options);
  int nExit = 0;
  if (pMonitor->parsed()) {
    // The port, the names and the terminal are checked while the ordinary screen is still up;
    // RunMonitor takes the screen over only when they are in order, and starts the device handler
    // itself.
    mvcli::Status s = session.HoldPort();
    if (s.Ok()) s = mvcli::CheckMonitor(monitorOptions, mvcli::SetupNamesOf(SetupDir(options)));
    if (s.Ok()) s = mvcli::RunMonitor(session, monitorConsole, monitorOptions);
    mvcli::Status stop = session.Stop();
    if (s.Ok() && !stop.Ok()) s = stop;
    // By now RunMonitor has uncovered the console and given the terminal back. While covered,
    // MonitorConsole::Result prints nothing, so a result sent earlier would be lost.
    console.Result(mvcli::Result{"monitor", s, {}, {}});
    nExit = s.nExit;
  } else if (pShell->parsed()) {
    mvcli::Status s = session.HoldPort();
    // The status of the shell's lines comes back as a number, so s holds just the failures of
    // HoldPort and Stop, and a "shell" result is printed for those alone. Stop's status becomes
    // the exit status only if the lines left it at kExitOk.
    nExit = s.Ok() ? mvcli::RunShell(session, monitorConsole) : s.nExit;
    mvcli::Status stop = session.Stop();
    if (s.Ok() && !stop.Ok()) s = stop;
    if (!s.Ok()) console.Result(mvcli::Result{"shell", s, {}, {}});
    if (nExit == mvcli::kExitOk) nExit = s.nExit;
  } else if (request.sCommand == "scan") {
    // scan serves to find the port, so it goes without HoldPort, the name check and Start, where a
    // wrong --port or setup would keep it from listing anything.
    mvcli::Result r = mvcli::Execute(session, request);
    console.Result(r);
    nExit = r.status.nExit;
  } else {
    nExit = RunOne(session, console, request, options);
  }
  // Comes before the status is replaced below: a successful run whose reader went away, as with a
  // pipe to head, still closes its directory as a success.
  session.CloseRunDir(nExit == mvcli::kExitOk);
  // A reader that went away ends the program with its own status, whatever was under way.
  if (mvcli::OutputClosed()) nExit = mvcli::kExitOutputClosed;
  // A plain return would run the destructors and exit handlers with the device handler still
  // stuck. _Exit skips them, but it need not flush the standard streams either, so fflush(nullptr)
  // first writes out what they hold.
  if (session.HandlerStuck()) {
    std::fflush(nullptr);
    std::_Exit(nExit);
  }
  return nExit;
}
