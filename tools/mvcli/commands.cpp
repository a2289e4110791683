#include "commands.h"

#include "bds.h"
#include "scan.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace mvcli {

namespace {

// Texts the device handler would cut are refused here.
CLI::Validator AtMost(std::size_t nChars) {
  return CLI::Validator(
      [nChars](std::string& s) {
        return s.size() > nChars ? "longer than " + std::to_string(nChars) + " characters" : std::string();
      },
      "at most " + std::to_string(nChars) + " characters");
}

void AddDeviceCommands(CLI::App& app, Request& r) {
  CLI::App* p = app.add_subcommand("watch",
                                   "read an element every PERIOD_MS (ReadDataContinuous) and show "
                                   "each value until Ctrl-C (watch PLOTWEIGHT/CURWEIGHT 500)");
  p->add_option("element", r.sElement, "PORT/ELEMENT")->required()->type_name("PORT/ELEMENT");
  p->add_option("period", r.nPeriodMs, "milliseconds between readings")
      ->required()
      ->type_name("PERIOD_MS")
      ->check(CLI::Range(1, INT_MAX));
  p->add_option("--count", r.nCount, "stop after N readings (--count 10)")
      ->type_name("N")
      ->check(CLI::Range(1, INT_MAX));
  p = app.add_subcommand("write",
                         "write a value into an element, as the element's type, in the "
                         "device handler's memory (write GENERAL/WGTRETAREWARN 0.5)");
  p->add_option("element", r.sElement, "PORT/ELEMENT")->required()->type_name("PORT/ELEMENT");
  p->add_option("value", r.sValue, "an integer, a number or a text")->required();
  p = app.add_subcommand("print", "print a line on the front panel's printer (print \"PLOT 12\")");
  p->add_option("text", r.sText, "the line")->required()->type_name("TEXT")->check(AtMost(DH_PRINT_CHARS));
  p = app.add_subcommand("display", "show a text on the front panel's display (display WEIGH)");
  p->add_option("text", r.sText, "the text")->required()->type_name("TEXT")->check(AtMost(DH_PRINT_CHARS));
  p = app.add_subcommand("print-calibrations",
                         "print the calibration sheet (print-calibrations \"NORTH FIELD\")");
  p->add_option("heading", r.sHeading, "the sheet's heading")
      ->capture_default_str()
      ->type_name("TEXT")
      ->check(AtMost(DH_CALSHEET_CHARS));
  p = app.add_subcommand("restart",
                         "restart the control-unit driver: the unit is brought up again "
                         "(mode 1), or the link answers in emulation (restart 2)");
  p->add_option("mode", r.nMode, "1 the unit, 2 emulation")->capture_default_str();
}

// The commands with the arguments each takes.
void AddUnitCommands(CLI::App& app, Request& r) {
  CLI::App* p = app.add_subcommand("read",
                                   "read elements: one (ReadData) or up to 20 at once "
                                   "(ReadMultData) (read PLOTWEIGHT/CURWEIGHT)");
  p->add_option("elements", r.refs, "PORT/ELEMENT, as the elements command lists them")
      ->type_name("PORT/ELEMENT...");
  for (const char* szVerb : {"open", "close"}) {
    p = app.add_subcommand(szVerb,
                           std::string(szVerb) + " an actuator (" + szVerb + " PLOTBUCKETGATE)");
    p->add_option("actuator", r.sActuator, "the actuator's port")->required()->type_name("PORT");
  }
  p = app.add_subcommand("retare", "retare the buckets and wait for RetareComplete (retare)");
  p->add_option("cycle", r.nCycle, "cycle value; 2 retares every channel (retare 2)")
      ->capture_default_str();
  p = app.add_subcommand("check-tare", "check the tare (check-tare weight)");
  p->add_option("what", r.sCheckType, "moisture, weight or both")
      ->capture_default_str()
      ->check(CLI::IsMember({"moisture", "weight", "both"}));
  p = app.add_subcommand("set-tare",
                         "take the present readings as the tare and wait "
                         "until they are saved (set-tare weight moisture)");
  p->add_option("what", r.setTareParts, "moisture, weight, left, right (level detectors)")
      ->required()
      ->check(CLI::IsMember({"moisture", "weight", "left", "right"}));
  app.add_subcommand("setups", "list the setup and moisture-curve files (setups)");
  p = app.add_subcommand("activate",
                         "make a setup file the running one; the device "
                         "handler restarts with it (activate WHEAT.dhs)");
  p->add_option("file", r.sFile, "a setup file of the application directory")
      ->required()
      ->type_name("FILE");
  app.add_subcommand("elements", "list the setup's elements (elements)");
  p = app.add_subcommand("bds", "the bulk density cup: one action, then what the cup "
                                "reads or its setup (bds read)");
  p->add_option("action", r.sBdsAction, "what to do with the cup")
      ->required()
      ->check(CLI::IsMember(BdsActions()));
  p->add_option("fields", r.bdsFields,
                "put-setup: the fields to change, f1 to f5 and n1 to n7 (bds put-setup "
                "f1=812.5 n3=7)")
      ->type_name("FIELD=VALUE...");
  p = app.add_subcommand("run-script",
                         "load a test script, run it and show its notifications "
                         "until ScriptComplete (run-script data/scripts/PlotCycle.txt)");
  p->add_option("file", r.sFile, "the script file; it is copied into the application directory")
      ->required()
      ->type_name("FILE");
  p->add_flag("--continue-after-tare", r.bContinueAfterTare,
              "go on after a tare check out of tare (ContinueScript) instead of "
              "stopping there (--continue-after-tare)");
}

unsigned SetTareBits(const std::vector<std::string>& parts) {
  static const std::map<std::string, unsigned> kBits = {
      {"moisture", 1}, {"weight", 2}, {"left", 4}, {"right", 8}};
  unsigned nBits = 0;
  for (const std::string& s : parts) nBits |= kBits.at(s);
  return nBits;
}

bool IsSetupFileName(const std::string& sName) {
  if (sName.size() < 4) return false;
  std::string sEnd = sName.substr(sName.size() - 4);
  for (char& c : sEnd) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return sEnd == ".dhs";
}

// The setup file to activate must be one of the application directory's.
Status CheckSetupFile(const std::string& sName, const std::string& sAppDir) {
  if (sName.find('/') != std::string::npos || sName == "." || sName == "..")
    return Failure(kExitBadInput,
                   "activate takes the bare name of a setup file in the application "
                   "directory, not a path");
  std::error_code ec;
  if (sAppDir.empty() || fs::is_regular_file(fs::path(sAppDir) / sName, ec)) return {};
  std::vector<std::string> setups;
  for (fs::directory_iterator it(sAppDir, ec), end; !ec && it != end; it.increment(ec))
    if (IsSetupFileName(it->path().filename().string()))
      setups.push_back(it->path().filename().string());
  std::sort(setups.begin(), setups.end());
  return Failure(kExitBadInput, "no setup file '" + sName + "' in " + sAppDir +
                                    " (setup files: " + JoinNames(setups) + ")");
}

}  // namespace

Status CheckRef(const std::string& sRef, const ElementTable& setup) {
  return setup.All().empty() ? CheckElementRef(sRef) : setup.Check(sRef);
}

Needs NeedsOf(const std::string& sCommand) {
  if (sCommand == "decode" || sCommand == "scan") return Needs::Nothing;
  if (sCommand == "setups" || sCommand == "activate" || sCommand == "elements" ||
      sCommand == "restart")
    return Needs::Handler;
  return Needs::Unit;
}

void AddCommands(CLI::App& app, Request& r) {
  AddUnitCommands(app, r);
  AddDeviceCommands(app, r);
  AddDecodeCommand(app, r.decode);
  AddScanCommand(app);
}

std::string ParsedCommand(const CLI::App& app) {
  std::vector<CLI::App*> parsed = app.get_subcommands();
  return parsed.empty() ? "" : parsed.front()->get_name();
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* p : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(p->get_name());
  return names;
}

std::string UnknownCommandText(const std::string& sWord, const std::vector<std::string>& names) {
  return "unknown command '" + sWord + "'; the commands are: " + JoinNames(names);
}

std::vector<std::string> CommandList(const CLI::App& app) {
  std::vector<std::string> lines;
  for (const CLI::App* p : app.get_subcommands([](const CLI::App*) { return true; }))
    lines.push_back(Format("  %-19s %s", p->get_name().c_str(), p->get_description().c_str()));
  return lines;
}

Status PreCheck(const Request& r, const ElementTable& setup, const std::string& sAppDir) {
  const std::string& c = r.sCommand;
  if (c == "read") {
    if (r.refs.empty()) return Failure(kExitBadInput, "read needs at least one PORT/ELEMENT");
    if (r.refs.size() > DH_MAX_ARRAY_ELEMENTS)
      return Failure(kExitBadInput, "read takes at most 20 PORT/ELEMENT at once");
    for (const std::string& sRef : r.refs)
      if (Status s = CheckRef(sRef, setup); !s.Ok()) return s;
  } else if (c == "watch") {
    return CheckRef(r.sElement, setup);
  } else if (c == "write") {
    if (Status s = CheckRef(r.sElement, setup); !s.Ok()) return s;
    std::string sPort, sName;
    SplitElementRef(r.sElement, sPort, sName);
    const ElementInfo* pInfo = setup.FindOn(NormalisedName(sPort), NormalisedName(sName));
    DH_Message_Data_Structure data{};
    if (pInfo && pInfo->nDataType != 0)
      return ParsedValue(pInfo->nDataType, r.sValue, pInfo->sPort + "/" + pInfo->sName, data);
  } else if (c == "open" || c == "close") {
    return setup.All().empty() ? Status{} : setup.CheckActuator(r.sActuator);
  } else if (c == "activate") {
    return CheckSetupFile(r.sFile, sAppDir);
  } else if (c == "run-script") {
    std::error_code ec;
    if (!fs::is_regular_file(r.sFile, ec))
      return Failure(kExitBadInput,
                     "no script file " + r.sFile + " (for example data/scripts/PlotCycle.txt)");
  } else if (c == "bds") {
    return CheckBdsItems(r.sBdsAction, r.bdsFields);
  } else if (c.empty()) {
    for (const std::string& sRef : {r.names.sWeight, r.names.sMoisture})
      if (Status s = CheckRef(sRef, setup); !s.Ok()) return s;
    return setup.All().empty() ? Status{} : setup.CheckActuator(r.names.sGate);
  }
  return {};
}

Result Execute(Session& session, const Request& r) {
  Result res{r.sCommand, {}, {}, {}};
  const std::string& c = r.sCommand;
  if (NeedsOf(c) == Needs::Unit && !session.UnitUp()) {
    res.status = Failure(kExitFailed, c + " needs the control unit, which is not up: " +
                                          session.UnitDownReason() +
                                          "; restart brings it up again");
    return res;
  }
  Status& s = res.status;
  if (c == "read") s = ReadElements(session, r.refs, res);
  else if (c == "open" || c == "close") s = MoveActuator(session, r.sActuator, c == "open", res);
  else if (c == "retare") s = RetareBuckets(session, r.nCycle, res);
  else if (c == "check-tare")
    s = CheckTareOf(session, r.sCheckType == "moisture" ? 1 : r.sCheckType == "weight" ? 2 : 3, res);
  else if (c == "set-tare") s = SetTareOf(session, SetTareBits(r.setTareParts), res);
  else if (c == "setups") s = ListSetups(session, res);
  else if (c == "activate") s = ActivateSetupFile(session, r.sFile, res);
  else if (c == "elements") s = ListElements(session, res);
  else if (c == "bds") s = BulkDensity(session, r.sBdsAction, r.bdsFields, res);
  else if (c == "run-script") s = RunScriptFile(session, r.sFile, r.bContinueAfterTare, res);
  else if (c == "watch") s = WatchElement(session, r.sElement, r.nPeriodMs, r.nCount, res);
  else if (c == "write") s = WriteElement(session, r.sElement, r.sValue, res);
  else if (c == "print") s = PrintText(session, r.sText, res);
  else if (c == "display") s = DisplayText(session, r.sText, res);
  else if (c == "print-calibrations") s = PrintCalibrationSheet(session, r.sHeading, res);
  else if (c == "restart") s = RestartDriver(session, r.nMode, res);
  else if (c == "scan") s = ScanPorts(session.Out(), res);
  else s = Failure(kExitBadInput, "unknown command '" + c + "'");
  return res;
}

}  // namespace mvcli
