// mvcli: the device handler driven as an application drives it. Without a command it runs
// the main job against the bundled control-unit simulator on a fresh copy of the sample
// application directory; the commands do one thing each, against the simulator or a real
// unit (--port).
#include "bds.h"
#include "decode.h"
#include "jobs.h"
#include "session.h"

#include <CLI/CLI.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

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

The run directory holds the log, the simulator's output and, without --dir, the copy of
the sample; it is removed at the end of a successful run unless --keep is given, and kept
(its path printed) when the run fails.

Exit status: 0 success, 1 a step failed (the unit or the device handler), 2 bad input
(unknown element or port, missing directory, bad option).
)";

struct Commands {
  CLI::App* pRead = nullptr;
  CLI::App* pOpen = nullptr;
  CLI::App* pClose = nullptr;
  CLI::App* pRetare = nullptr;
  CLI::App* pCheckTare = nullptr;
  CLI::App* pSetTare = nullptr;
  CLI::App* pSetups = nullptr;
  CLI::App* pActivate = nullptr;
  CLI::App* pElements = nullptr;
  CLI::App* pBds = nullptr;
  std::string sBdsAction;
  std::vector<std::string> bdsFields;
  CLI::App* pRunScript = nullptr;
  CLI::App* pWatch = nullptr;
  CLI::App* pWrite = nullptr;
  CLI::App* pPrint = nullptr;
  CLI::App* pDisplay = nullptr;
  CLI::App* pPrintCalibrations = nullptr;
  CLI::App* pRestart = nullptr;
  std::vector<std::string> readRefs;
  std::string sElement;
  int nPeriodMs = 0;
  int nCount = 0;
  std::string sValue;
  std::string sText;
  std::string sHeading = "mvcli";
  int nMode = 1;
  std::string sActuator;
  int nCycle = 1;
  std::string sCheckType = "both";
  std::vector<std::string> setTareParts;
  std::string sSetupName;
  std::string sScriptFile;
  bool bContinueAfterTare = false;
};

void AddOptions(CLI::App& app, mvcli::SessionOptions& o, mvcli::MainJobNames& names) {
  app.add_option("--port", o.sPort,
                 "serial port of a real control unit instead of the simulator; COMn: means "
                 "/dev/ttyS<n-1> (--port /dev/ttyUSB0)")
      ->type_name("DEVICE");
  app.add_option("--dir", o.sAppDir,
                 "your application directory, used in place: setup files, moisture curves and "
                 "the unit's program files (--dir ~/plots)")
      ->type_name("DIRECTORY");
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

// Texts the device handler would cut are refused here.
CLI::Validator AtMost(std::size_t nChars) {
  return CLI::Validator(
      [nChars](std::string& s) {
        return s.size() > nChars ? "longer than " + std::to_string(nChars) + " characters" : std::string();
      },
      "at most " + std::to_string(nChars) + " characters");
}

void AddDeviceCommands(CLI::App& app, Commands& c) {
  c.pWatch = app.add_subcommand("watch",
                                "read an element every PERIOD_MS (ReadDataContinuous) and show "
                                "each value until Ctrl-C (watch PLOTWEIGHT/CURWEIGHT 500)");
  c.pWatch->add_option("element", c.sElement, "PORT/ELEMENT")->required()->type_name("PORT/ELEMENT");
  c.pWatch->add_option("period", c.nPeriodMs, "milliseconds between readings")
      ->required()
      ->type_name("PERIOD_MS")
      ->check(CLI::Range(1, INT_MAX));
  c.pWatch->add_option("--count", c.nCount, "stop after N readings (--count 10)")
      ->type_name("N")
      ->check(CLI::Range(1, INT_MAX));
  c.pWrite = app.add_subcommand("write",
                                "write a value into an element, as the element's type, in the "
                                "device handler's memory (write GENERAL/WGTRETAREWARN 0.5)");
  c.pWrite->add_option("element", c.sElement, "PORT/ELEMENT")->required()->type_name("PORT/ELEMENT");
  c.pWrite->add_option("value", c.sValue, "an integer, a number or a text")->required();
  c.pPrint = app.add_subcommand("print", "print a line on the front panel's printer (print \"PLOT 12\")");
  c.pPrint->add_option("text", c.sText, "the line")->required()->type_name("TEXT")->check(AtMost(DH_PRINT_CHARS));
  c.pDisplay = app.add_subcommand("display", "show a text on the front panel's display (display WEIGH)");
  c.pDisplay->add_option("text", c.sText, "the text")->required()->type_name("TEXT")->check(AtMost(DH_PRINT_CHARS));
  c.pPrintCalibrations = app.add_subcommand(
      "print-calibrations", "print the calibration sheet (print-calibrations \"NORTH FIELD\")");
  c.pPrintCalibrations->add_option("heading", c.sHeading, "the sheet's heading")
      ->capture_default_str()
      ->type_name("TEXT")
      ->check(AtMost(DH_CALSHEET_CHARS));
  c.pRestart = app.add_subcommand("restart",
                                  "restart the control-unit driver: the unit is brought up again "
                                  "(mode 1), or the link answers in emulation (restart 2)");
  c.pRestart->add_option("mode", c.nMode, "1 the unit, 2 emulation")->capture_default_str();
}

void AddCommands(CLI::App& app, Commands& c) {
  c.pRead = app.add_subcommand("read",
                               "read elements: one (ReadData) or up to 20 at once "
                               "(ReadMultData) (read PLOTWEIGHT/CURWEIGHT)");
  c.pRead->add_option("elements", c.readRefs, "PORT/ELEMENT, as the elements command lists them")
      ->required()
      ->type_name("PORT/ELEMENT...");
  for (const char* szVerb : {"open", "close"}) {
    CLI::App* pCommand = app.add_subcommand(
        szVerb, std::string(szVerb) + " an actuator (" + szVerb + " PLOTBUCKETGATE)");
    pCommand->add_option("actuator", c.sActuator, "the actuator's port")
        ->required()
        ->type_name("PORT");
    (std::string(szVerb) == "open" ? c.pOpen : c.pClose) = pCommand;
  }
  c.pRetare =
      app.add_subcommand("retare", "retare the buckets and wait for RetareComplete (retare)");
  c.pRetare->add_option("cycle", c.nCycle, "cycle value; 2 retares every channel (retare 2)")
      ->capture_default_str();
  c.pCheckTare = app.add_subcommand("check-tare", "check the tare (check-tare weight)");
  c.pCheckTare->add_option("what", c.sCheckType, "moisture, weight or both")
      ->capture_default_str()
      ->check(CLI::IsMember({"moisture", "weight", "both"}));
  c.pSetTare = app.add_subcommand("set-tare",
                                  "take the present readings as the tare and wait "
                                  "until they are saved (set-tare weight moisture)");
  c.pSetTare->add_option("what", c.setTareParts, "moisture, weight, left, right (level detectors)")
      ->required()
      ->check(CLI::IsMember({"moisture", "weight", "left", "right"}));
  c.pSetups = app.add_subcommand("setups", "list the setup and moisture-curve files (setups)");
  c.pActivate = app.add_subcommand("activate",
                                   "make a setup file the running one; the device "
                                   "handler restarts with it (activate WHEAT.dhs)");
  c.pActivate->add_option("file", c.sSetupName, "a setup file of the application directory")
      ->required()
      ->type_name("FILE");
  c.pElements = app.add_subcommand("elements", "list the setup's elements (elements)");
  c.pBds = app.add_subcommand("bds", "the bulk density cup: one action, then what the cup "
                                     "reads or its setup (bds read)");
  c.pBds->add_option("action", c.sBdsAction, "what to do with the cup")
      ->required()
      ->check(CLI::IsMember(mvcli::BdsActions()));
  c.pBds->add_option("fields", c.bdsFields,
                     "put-setup: the fields to change, f1 to f5 and n1 to n7 (bds put-setup "
                     "f1=812.5 n3=7)")
      ->type_name("FIELD=VALUE...");
  c.pRunScript = app.add_subcommand("run-script",
                                    "load a test script, run it and show its notifications "
                                    "until ScriptComplete (run-script data/scripts/PlotCycle.txt)");
  c.pRunScript->add_option("file", c.sScriptFile,
                           "the script file; it is copied into the application directory")
      ->required()
      ->type_name("FILE");
  c.pRunScript->add_flag("--continue-after-tare", c.bContinueAfterTare,
                         "go on after a tare check out of tare (ContinueScript) instead of "
                         "stopping there (--continue-after-tare)");
  AddDeviceCommands(app, c);
  app.require_subcommand(0, 1);
}

unsigned SetTareBits(const std::vector<std::string>& parts) {
  static const std::map<std::string, unsigned> kBits = {
      {"moisture", 1}, {"weight", 2}, {"left", 4}, {"right", 8}};
  unsigned nBits = 0;
  for (const std::string& s : parts) nBits |= kBits.at(s);
  return nBits;
}

int Run(mvcli::Session& session, const Commands& c, const mvcli::MainJobNames& names) {
  using namespace mvcli;
  if (c.pRead->parsed()) return RunRead(session, c.readRefs);
  if (c.pOpen->parsed()) return RunActuator(session, c.sActuator, true);
  if (c.pClose->parsed()) return RunActuator(session, c.sActuator, false);
  if (c.pRetare->parsed()) return RunRetare(session, c.nCycle);
  if (c.pCheckTare->parsed())
    return RunCheckTare(session, c.sCheckType == "moisture" ? 1 : c.sCheckType == "weight" ? 2 : 3);
  if (c.pSetTare->parsed()) return RunSetTare(session, SetTareBits(c.setTareParts));
  if (c.pSetups->parsed()) return RunListSetups(session);
  if (c.pActivate->parsed()) return RunActivateSetup(session, c.sSetupName);
  if (c.pElements->parsed()) return RunListElements(session);
  if (c.pBds->parsed()) return RunBds(session, c.sBdsAction, c.bdsFields);
  if (c.pRunScript->parsed()) return RunScript(session, c.sScriptFile, c.bContinueAfterTare);
  if (c.pWatch->parsed()) return RunWatch(session, c.sElement, c.nPeriodMs, c.nCount);
  if (c.pWrite->parsed()) return RunWrite(session, c.sElement, c.sValue);
  if (c.pPrint->parsed()) return RunPrint(session, c.sText);
  if (c.pDisplay->parsed()) return RunDisplay(session, c.sText);
  if (c.pPrintCalibrations->parsed()) return RunPrintCalibrations(session, c.sHeading);
  if (c.pRestart->parsed()) return RunRestart(session, c.nMode);
  return RunMainJob(session, names);
}

// The simulator stands beside this program and the sample application directory at
// MVCLI_SAMPLE_FROM_BIN from its folder, in an installed prefix as in the build tree.
void FindBundledFiles(mvcli::SessionOptions& o) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return;  // then --simulator and --dir say where they are
  o.sSimulator = (folder / "ccusim").string();
  o.sSampleDir = (folder / MVCLI_SAMPLE_FROM_BIN).lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "mvcli: drives the plot harvester's device handler, against the bundled "
      "control-unit simulator or a real unit"};
  app.set_version_flag("--version", "mvcli " MVDH_VERSION_STRING, "print the version and exit");
  mvcli::SessionOptions options;
  FindBundledFiles(options);
  // A plot in the bucket: the plot weight (channel A) and the moisture (channel M); and a
  // sample in the bulk density cup.
  options.simulatorArgs = {"--set", "A=12.46", "--set", "M=14.2", "--cup-fill", "0.75"};
  mvcli::MainJobNames names;
  Commands commands;
  AddOptions(app, options, names);
  AddCommands(app, commands);
  mvcli::DecodeCommand decode;
  mvcli::AddDecodeCommand(app, decode);
  app.footer(kFooter);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int nExit = app.exit(e);
    return nExit == 0 ? 0 : mvcli::kExitBadInput;
  }
  if (decode.pCommand->parsed()) return mvcli::RunDecode(decode);

  mvcli::CatchInterrupts();
  mvcli::Console console;
  mvcli::Session session(console, options);
  int nExit = Run(session, commands, names);
  session.CloseRunDir(nExit == mvcli::kExitOk);
  if (session.HandlerStuck()) {
    std::fflush(nullptr);
    std::_Exit(nExit);
  }
  return nExit;
}
