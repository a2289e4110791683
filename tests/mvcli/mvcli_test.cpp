// The mvcli program as a user runs it against the bundled simulator: the main job, what
// stays of a run, and the device commands (a test script, the bulk density setup written
// and read back, a unit that never answers, the remaining device operations side by side,
// and bad input refused before anything starts). Standard output is a pipe here, so it
// carries the notifications and the results and standard error the progress. Each full
// start-up costs the designed pauses (about 10 s), so few tests run one, and the device
// operations run theirs side by side.
#include "mvcli_run.h"

#include <chrono>
#include <future>
#include <memory>

using namespace mvdh;

namespace {

TEST(MvcliMainJob, RunsTheWholeRoundAgainstTheSimulatorAndReportsEveryNotification) {
  TestDir tmp;
  Outcome o = RunMvcli({"--keep"}, tmp);
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;

  // Start-up is shown step by step while it waits (progress, on standard error), then
  // its notification.
  EXPECT_TRUE(Has(o.sErr, {"start-up: asking the unit for its FOS version"})) << o.sErr;
  EXPECT_TRUE(Has(o.sErr, {"start-up: 6-second pause before the setup download"})) << o.sErr;
  EXPECT_TRUE(Has(o.sErr, {"start-up: starting the unit (RL0)"})) << o.sErr;
  EXPECT_TRUE(Has(o.sOut, {"<- StartupComplete"})) << o.sOut;
  EXPECT_FALSE(HasProgress(o.sOut)) << o.sOut;

  // Each notification in plain words: name, element, value and unit.
  EXPECT_TRUE(Has(o.sOut, {"<- AnalogData", "PLOTWEIGHT/CURWEIGHT", "= 12.460 lb"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"<- AnalogData", "MOISTURESENSOR/MOISTURE", "= 14.200%"})) << o.sOut;
  std::size_t nOpen = PositionOf(o.sOut, {"<- GateStatus", "PLOTBUCKETGATE open"});
  std::size_t nClosed = PositionOf(o.sOut, {"<- GateStatus", "PLOTBUCKETGATE closed"});
  ASSERT_NE(nOpen, std::string::npos) << o.sOut;
  ASSERT_NE(nClosed, std::string::npos) << o.sOut;
  EXPECT_LT(nOpen, nClosed);
  EXPECT_TRUE(Has(o.sOut, {"<- RetareComplete"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"<- TareCheck", "in tare"})) << o.sOut;
  EXPECT_LT(PositionOf(o.sOut, {"<- RetareComplete"}), PositionOf(o.sOut, {"<- TareCheck"}));

  // The summary, and a clean end of the device handler and the simulator.
  EXPECT_TRUE(Has(o.sErr, {"the device handler has shut down"})) << o.sErr;
  EXPECT_TRUE(Has(o.sErr, {"the simulator has stopped"})) << o.sErr;
  for (const char* szStep : {"start-up", "plot weight", "moisture", "open gate", "close gate",
                             "retare", "tare check", "shutdown"})
    EXPECT_TRUE(Has(o.sOut, {"  " + std::string(szStep) + " ", " ok "})) << szStep << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"Result: every step succeeded"})) << o.sOut;
  EXPECT_TRUE(Failures(o).empty()) << o.sErr;

  // The run happened in a fresh copy under TMPDIR, where the retare saved the setup; with
  // --keep the run directory stays and its path is the last line.
  std::vector<std::filesystem::path> dirs = RunDirs(tmp);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dirs[0] / "app" / "Active.dhs"));
  EXPECT_TRUE(Has(o.sErr, {"run directory kept: " + dirs[0].string() + " (mvcli.log, app/"}))
      << o.sErr;
}

TEST(MvcliRunDirectory, ASuccessfulRunRemovesItAndASetupWithoutElementsIsWarnedOf) {
  TestDir tmp;
  // The user's directory, whose Active.dhs is no setup file: it loads as an empty setup.
  TestDir app;
  std::filesystem::copy(MVDH_DATA_DIR, app.Path(), std::filesystem::copy_options::recursive);
  app.Write("Active.dhs", "this is not a setup file\n");
  Outcome o = RunMvcli({"--dir", app.Str(), "elements"}, tmp);
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;

  std::size_t nWarning = PositionOf(o.sErr, {"warning:", app.Str() + "/Active.dhs", "no elements"});
  EXPECT_NE(nWarning, std::string::npos) << o.sErr;
  EXPECT_GT(nWarning, PositionOf(o.sErr, {"start-up finished"})) << o.sErr;
  // The run directory held the log and the simulator's files; the user's directory stays.
  EXPECT_TRUE(RunDirs(tmp).empty());
  EXPECT_TRUE(Has(o.sErr, {"run directory " + tmp.Str() + "/mvcli-", " removed"})) << o.sErr;
  EXPECT_TRUE(app.Exists("Default.dhs"));
}

TEST(MvcliCommands, AFailureAfterStartUpShutsTheHandlerDownAndKeepsTheRunDirectory) {
  TestDir tmp;
  // With the trace of calls and replies, written into the log the user named. The units
  // of measure are told apart by their first letter, so the device handler refuses an
  // empty text, which is a text all the same.
  const std::string sLog = tmp.File("my.log").string();
  Outcome o =
      RunMvcli({"--trace", "3", "--log", sLog, "write", "GENERAL/UNITOFMEASURE", ""}, tmp);
  EXPECT_EQ(o.nExit, 1) << o.sOut << o.sErr;
  ASSERT_EQ(Failures(o).size(), 1u) << o.sErr;
  EXPECT_NE(Failures(o)[0].find("WriteData GENERAL/UNITOFMEASURE answered 612 (a value out of range"),
            std::string::npos) << o.sErr;
  EXPECT_TRUE(Has(o.sErr, {"the device handler has shut down"})) << o.sErr;
  // A failed run keeps its run directory and names it.
  std::vector<std::filesystem::path> dirs = RunDirs(tmp);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dirs[0] / "app" / "Active.dhs"));
  EXPECT_TRUE(Has(o.sErr, {"run directory kept: " + dirs[0].string()})) << o.sErr;

  // The lookup's trace lines are shown as they come and stand in the log.
  EXPECT_TRUE(Has(o.sErr, {"trace [App->Dev]", "GetElementNumber", "UNITOFMEASURE"})) << o.sErr;
  EXPECT_TRUE(Has(o.sErr, {"trace [App<-Dev]", "GetElementName", "DataType=3"})) << o.sErr;
  EXPECT_TRUE(Has(tmp.Read("my.log"), {"cat=2 lvl=3", "GetElementNumber"}));
}

TEST(MvcliCommands, RunScriptShowsTheScriptsNotificationsUntilScriptComplete) {
  TestDir tmp;
  // The simulator's moisture channel reads 14.2: the tare check finds it out of tare.
  tmp.Write("dump.scr",
            "OPEN,PLOTBUCKETGATE,OPENSTATETIMER\nCLOSE,PLOTBUCKETGATE,NOTIME\n"
            "READ,PLOTWEIGHT,CURWEIGHT\nCHECKTARE,ALL\nSAVEDATA\n");
  // Progress and notifications in one stream, to see their order.
  Outcome o = RunMvcli({"run-script", "--continue-after-tare", tmp.File("dump.scr").string()}, tmp,
                       120000, Merged());
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;
  ExpectInOrder(o.sOut, {
      {"copied ", "dump.scr into the application directory"},
      {"-> LoadScript dump.scr"},
      {"-> ExecuteScript"},
      {"<- GateStatus", "PLOTBUCKETGATE open"},
      {"<- GateStatus", "PLOTBUCKETGATE closed"},
      {"<- AnalogData", "PLOTWEIGHT/CURWEIGHT", "= 12.460 lb"},
      {"<- TareCheck", "OUT OF TARE"},
      {"-> ContinueScript"},
      {"<- SaveData"},
      {"<- ScriptComplete"},
      {"the script dump.scr ran to ScriptComplete"},
  });
  EXPECT_FALSE(Has(o.sOut, {"mvcli: "})) << o.sOut;
}

TEST(MvcliCommands, AUnitThatNeverAnswersFailsStartUpWithinItsBounds) {
  TestDir tmp;
  // A simulator that reads every frame and answers none.
  Simulator sim(tmp, {"--silent", "--no-stdin"});
  const std::string sDevicePath = sim.DevicePath();
  ASSERT_FALSE(sDevicePath.empty());

  auto tStart = std::chrono::steady_clock::now();
  Outcome o = RunMvcli({"--port", sDevicePath, "read", "PLOTWEIGHT/CURWEIGHT"}, tmp, 60000);
  double dSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();

  EXPECT_EQ(o.nExit, 1) << o.sOut << o.sErr;
  ASSERT_EQ(Failures(o).size(), 1u) << o.sErr;
  EXPECT_NE(Failures(o)[0].find("never answered"), std::string::npos) << o.sErr;
  EXPECT_NE(Failures(o)[0].find(sDevicePath), std::string::npos) << o.sErr;
  EXPECT_TRUE(Has(o.sOut, {"<- CCUNotStarted", "the control unit did not come up: no answer from the unit"}))
      << o.sOut;
  // The driver's code in the log's line comes with its meaning.
  EXPECT_TRUE(Has(o.sErr, {"!! device handler", "Error initializing PDD. Error = ",
                           "[driver code ", "the unit did not answer"}))
      << o.sErr;
  EXPECT_TRUE(Has(o.sErr, {"the device handler has shut down"})) << o.sErr;
  EXPECT_LT(dSeconds, 40.0);
}

TEST(MvcliCommands, BulkDensitySetupIsWrittenAndReadBackFieldByField) {
  TestDir tmp;
  Outcome o = RunMvcli({"bds", "put-setup", "f1=812.5", "N3=7"}, tmp);
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;
  // The setup as it was, the write, and the setup read back from the unit.
  std::size_t nRead = PositionOf(o.sErr, {"-> BDS_GetSetup"});
  std::size_t nPut = PositionOf(o.sErr, {"-> BDS_PutSetup f1=812.5 N3=7"});
  ASSERT_NE(nRead, std::string::npos) << o.sErr;
  ASSERT_NE(nPut, std::string::npos) << o.sErr;
  EXPECT_LT(nRead, nPut);
  EXPECT_EQ(LinesWith(o.sErr, {"<- the bulk density setup message (0x8192)"}).size(), 2u) << o.sErr;
  EXPECT_TRUE(Has(o.sOut, {"the bulk density setup the unit keeps now:"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"f1  float  at  0  812.5", "(was 500)"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"n3  16-bit at 16  7", "(was 30)"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"f5  float  at 30  2.5"})) << o.sOut;
  EXPECT_FALSE(Has(o.sErr, {"!! device handler"})) << "the unit's echo of the write is routine";
  EXPECT_TRUE(Has(o.sOut, {"bds put-setup: done"})) << o.sOut;
  EXPECT_TRUE(Failures(o).empty()) << o.sErr;
}

// The commands of the remaining device operations, each a run of its own against its own
// simulator, all at once.
TEST(MvcliCommands, DeviceOperationsAgainstTheSimulator) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::vector<std::string>> results;   // each must stand in standard output
    std::vector<std::vector<std::string>> progress;  // and these in standard error
  };
  const std::vector<Case> cases = {
      {{"watch", "PLOTWEIGHT/CURWEIGHT", "200", "--count", "3"},
       {{"PLOTWEIGHT/CURWEIGHT: 3 reading(s), last 12.460 lb"}},
       {{"-> ReadDataContinuous PLOTWEIGHT/CURWEIGHT", "every 200 ms"},
        {"-> ReadDataContinuous PLOTWEIGHT/CURWEIGHT", "0: stop"}}},
      {{"write", "GENERAL/WGTRETAREWARN", "0.5"},
       {{"GENERAL/WGTRETAREWARN = 0.500 (in the device handler's memory"}},
       {{"-> WriteData GENERAL/WGTRETAREWARN"}}},
      {{"print-calibrations", "NORTH FIELD"}, {{"calibration sheet: 23 text(s) sent to the unit"}}, {}},
      {{"display", "WEIGH"}, {{"display: 1 text(s) sent to the unit"}}, {}},
      {{"restart", "2"}, {{"<- EmulationRestart"}, {"restart: the driver runs in emulation"}}, {}},
  };
  std::vector<std::unique_ptr<TestDir>> dirs;
  std::vector<std::future<Outcome>> runs;
  for (const Case& c : cases) {
    dirs.push_back(std::make_unique<TestDir>());
    runs.push_back(std::async(std::launch::async, RunMvcli, c.args, std::cref(*dirs.back()), 120000,
                              RunOptions{}));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Outcome o = runs[i].get();
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(o.nExit, 0) << o.sOut << o.sErr;
    for (const auto& parts : c.results) EXPECT_TRUE(Has(o.sOut, parts)) << parts[0] << "\n" << o.sOut;
    for (const auto& parts : c.progress) EXPECT_TRUE(Has(o.sErr, parts)) << parts[0] << "\n" << o.sErr;
    EXPECT_TRUE(Has(o.sErr, {"the device handler has shut down"})) << o.sErr;
    EXPECT_FALSE(HasProgress(o.sOut)) << o.sOut;
  }
}

// Input refused at once, before anything starts (no device handler, no simulator, no run
// directory), each with one line that names what was wrong.
TEST(MvcliCommands, BadInputIsRefusedBeforeAnythingStarts) {
  struct Case {
    std::vector<std::string> args;
    std::string sNamed;
  };
  const Case cases[] = {
      {{"--dir", "/no/such/folder"}, "/no/such/folder"},
      {{"frobnicate", "PLOTWEIGHT/CURWEIGHT"},
       "unknown command 'frobnicate'; the commands are: read, open, close"},
      {{"read"}, "read needs at least one PORT/ELEMENT"},
      {{"read", "PLOTWEIGHT"}, "'PLOTWEIGHT' is not PORT/ELEMENT"},
      {{"read", "PLOTWEIGHT/NOSUCHELEMENT"},
       "unknown element 'NOSUCHELEMENT' on port PLOTWEIGHT (its elements: TOTALWEIGHT, CURWEIGHT"},
      {{"read", "PLOTWEIGHT/CURWEIGHT", "PLOTWAIT/CURWEIGHT"}, "unknown port 'PLOTWAIT' (ports: GENERAL"},
      {{"open", "PLOTWEIGHT"}, "'PLOTWEIGHT' is not an actuator port (actuators: HOPPERGATE"},
      {{"--gate", "NOGATE"}, "'NOGATE' is not an actuator port"},
      {{"activate", "../Default.dhs"}, "bare name"},
      {{"activate", "WHEAT.dhs"}, "no setup file 'WHEAT.dhs'"},
      {{"--trace", "999"}, "--trace"},
      {{"check-tare", "sideways"}, "sideways"},
      {{"--port", "ttyUSB0", "shell"}, "the port 'ttyUSB0' is neither COMn: nor a device path"},
      {{"--port", "/dev/" + std::string(4091, 'x')},
       "port name of 4096 bytes is longer than the system's limit for a path (4095 bytes)"},
      {{"bds", "wobble"}, "wobble"},
      {{"bds", "put-setup"}, "FIELD=VALUE"},
      {{"bds", "put-setup", "f9=1"}, "'f9=1' is not FIELD=VALUE"},
      {{"bds", "put-setup", "n1=70000"}, "'n1=70000'"},
      {{"bds", "put-setup", "f1=fast"}, "'f1=fast'"},
      {{"bds", "read", "f1=1"}, "takes no FIELD=VALUE"},
      {{"run-script", "/no/such/script.scr"}, "no script file /no/such/script.scr"},
      {{"watch", "PLOTWEIGHT/CURWEIGHT", "0"}, "period"},
      {{"watch", "PLOTWEIGHT/CURWEIGHT", "500", "--count", "0"}, "--count"},
      {{"watch", "PLOTWEIGHT", "500"}, "'PLOTWEIGHT' is not PORT/ELEMENT"},
      {{"write", "GENERAL", "1"}, "'GENERAL' is not PORT/ELEMENT"},
      {{"write", "GENERAL/WGTRETAREWARN", "fast"},
       "'fast' is not a number, which GENERAL/WGTRETAREWARN holds"},
      {{"write", "PLOTBUCKETGATE/ACTSTATUS", "1.5"},
       "'1.5' is not an integer, which PLOTBUCKETGATE/ACTSTATUS holds"},
      {{"--log-level", "0"}, "--log-level"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"read", "--count", "2", "PLOTWEIGHT/CURWEIGHT"}, "--count"},
      {{"print", std::string(81, 'x')}, "longer than 80 characters"},
      {{"display", std::string(81, 'x')}, "longer than 80 characters"},
      {{"print-calibrations", std::string(25, 'x')}, "longer than 24 characters"},
      {{"restart", "fast"}, "fast"},
      {{"monitor", "--watch", "PLOTWEIGHT/NOSUCH"}, "unknown element 'NOSUCH' on port PLOTWEIGHT"},
      {{"monitor", "--watch", "A/B", "A/B", "A/B", "A/B", "A/B", "A/B", "A/B"},
       "monitor shows at most 6 elements; --watch named 7"},
      {{"monitor", "--period", "50"}, "--period"},
      {{"monitor"}, "monitor draws on a terminal and reads its keys there"},
  };
  for (const Case& c : cases) {
    TestDir tmp;
    Outcome o = RunMvcli(c.args, tmp, 30000);
    EXPECT_EQ(o.nExit, 2) << c.args[0] << "\n" << o.sOut << o.sErr;
    EXPECT_NE(o.sErr.find(c.sNamed), std::string::npos) << c.args[0] << "\n" << o.sErr;
    // In the program's own form, the option parser's findings too.
    ASSERT_EQ(Failures(o).size(), 1u) << c.args[0] << "\n" << o.sErr;
    EXPECT_NE(Failures(o)[0].find(c.sNamed), std::string::npos) << o.sErr;
    EXPECT_FALSE(Has(o.sErr, {"-> Init"})) << c.args[0] << ": the device handler was started";
    EXPECT_TRUE(RunDirs(tmp).empty()) << c.args[0];
    // Under --json the refusal is a result record of its own after the stream's record,
    // and nothing else.
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    o = RunMvcli(args, tmp, 30000);
    EXPECT_EQ(o.nExit, 2) << c.args[0] << "\n" << o.sErr;
    std::vector<std::string> lines = LinesWith(o.sOut, {""});
    ASSERT_EQ(lines.size(), 2u) << c.args[0] << "\n" << o.sOut;
    EXPECT_TRUE(Has(lines[0], {"{\"record\":\"stream\","})) << lines[0];
    EXPECT_TRUE(Has(lines[1], {"{\"record\":\"result\",", "\"ok\":false,\"exit\":2,\"error\":\"",
                               "\"error_kind\":\"usage\",\"code\":"}))
        << lines[1];
  }
}

}  // namespace
