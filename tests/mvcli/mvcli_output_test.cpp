// What mvcli writes to standard output: the JSON records (of every command, checked against
// the records' schema) and the quiet output.
#include "mvcli_run.h"

// g++ 12 with the sanitizers' instrumentation takes members of libstdc++'s regex automaton
// for uninitialised (a known false report inside <regex>); nothing of this file is meant.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <future>
#include <regex>

using namespace mvdh;

namespace {

// --json: every line of standard output a JSON record, the notifications with their
// names, elements, values and units, every line's result with its outcome; --quiet: the
// result alone.
TEST(MvcliOutput, JsonRecordsForScriptsAndTheResultAlone) {
  TestDir tmpJson, tmpQuiet;
  auto json = std::async(std::launch::async, [&] {
    return RunMvcli({"--json", "shell"}, tmpJson, 120000,
                    WithInput("read PLOTWEIGHT/CURWEIGHT MOISTURESENSOR/MOISTURE\n"
                              "close PLOTBUCKETGATE\n"
                              "read PLOTWEIGHT/NOSUCH\n"));
  });
  Outcome quiet = RunMvcli({"--quiet", "read", "PLOTWEIGHT/CURWEIGHT"}, tmpQuiet);
  EXPECT_EQ(quiet.nExit, 0) << quiet.sErr;
  EXPECT_EQ(quiet.sOut, "PLOTWEIGHT/CURWEIGHT = 12.460 lb\n");
  EXPECT_EQ(quiet.sErr, "");

  Outcome o = json.get();
  EXPECT_EQ(o.nExit, 2) << o.sOut << o.sErr;
  std::vector<std::string> lines = LinesWith(o.sOut, {""});
  ASSERT_FALSE(lines.empty());
  // The stream record first, once, with the versions.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\{"record":"stream","time":0\.0,"wall_time":")" +
                                                   kWallTime + R"(","schema_version":1,)"
                                                   R"("mvcli_version":"\d+\.\d+\.\d+","library_version":"\d+\.\d+\.\d+"\})")))
      << lines[0];
  EXPECT_EQ(LinesWith(o.sOut, {"\"record\":\"stream\""}).size(), 1u);
  // Every record: its kind, the seconds since the start and the wall clock next to them.
  const std::regex head(R"(\{"record":"[a-z_]+","time":\d+\.\d{1,3},"wall_time":")" + kWallTime + R"(",.*\})");
  for (const std::string& sLine : lines) EXPECT_TRUE(std::regex_match(sLine, head)) << sLine;
  EXPECT_TRUE(Has(o.sOut, {"{\"record\":\"notification\",\"time\":", "\"code\":3065,\"name\":\"StartupComplete\""}));
  EXPECT_TRUE(Has(o.sOut, {"\"name\":\"AnalogData\"",
                           "\"element\":\"PLOTWEIGHT/CURWEIGHT\",\"number\":55,\"type\":\"real\",\"value\":12.46,\"unit\":\"lb\"}"}))
      << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"\"name\":\"GateStatus\"", "{\"port\":\"PLOTBUCKETGATE\",\"number\":39,\"value\":1,\"state\":\"closed\"}"}))
      << o.sOut;
  // One result a line, in order, the common keys first.
  std::vector<std::string> results = LinesWith(o.sOut, {"{\"record\":\"result\""});
  ASSERT_EQ(results.size(), 3u) << o.sOut;
  EXPECT_TRUE(Has(results[0], {"\"command\":\"read\",\"ok\":true,\"exit\":0,\"error\":null,\"error_kind\":null,\"code\":null,\"code_name\":null,\"values\":[",
                               "{\"element\":\"MOISTURESENSOR/MOISTURE\",\"number\":105,\"type\":\"real\",\"value\":14.2,\"unit\":\"%\"}]}"}))
      << results[0];
  EXPECT_TRUE(Has(results[1], {"\"command\":\"close\",\"ok\":true", "\"gate\":\"PLOTBUCKETGATE\",\"state\":\"closed\"}"}))
      << results[1];
  EXPECT_TRUE(Has(results[2], {"\"command\":\"read\",\"ok\":false,\"exit\":2,\"error\":\"unknown element 'NOSUCH'",
                               "\",\"error_kind\":\"usage\",\"code\":null,"}))
      << results[2];
  // The progress went to standard error, and the failure's line too.
  EXPECT_TRUE(Has(o.sErr, {"start-up: starting the unit (RL0)"})) << o.sErr;
  EXPECT_EQ(Failures(o).size(), 1u) << o.sErr;
}

// Every command gives its JSON record, and so do failures before and after the start-up
// and the main job: these runs feed the check of all records against the records' schema
// (MvcliRecords.MatchTheSchema), which the program's own JSON must pass.
TEST(MvcliOutput, EveryCommandGivesItsRecord) {
  TestDir tmpShell, tmpMain, tmpEarly, app;
  std::filesystem::copy(MVDH_DATA_DIR, app.Path(), std::filesystem::copy_options::recursive);
  app.Write("cycle.txt", "OPEN,PLOTBUCKETGATE,NOTIME\nCLOSE,PLOTBUCKETGATE,NOTIME\n");
  app.Write("line.cap", kCapture);
  const std::vector<std::string> lines = {
      "read PLOTWEIGHT/CURWEIGHT GENERAL/UNITOFMEASURE",
      "watch PLOTWEIGHT/CURWEIGHT 200 --count 2",
      "write GENERAL/WGTRETAREWARN 0.5",
      "print \"PLOT 12\"",
      "display WEIGH",
      "open PLOTBUCKETGATE",
      "close PLOTBUCKETGATE",
      "retare",
      "check-tare weight",
      "set-tare weight",
      "setups",
      "elements",
      "bds read",
      "bds setup",
      "run-script " + app.File("cycle.txt").string(),
      "help",
      "help read",
      "decode --raw " + app.File("line.cap").string(),
      "restart 2",
      "read PLOTWEIGHT/NOSUCH",
      "frobnicate",
      "print \"open",
  };
  std::string sInput;
  for (const std::string& s : lines) sInput += s + "\n";
  auto main = std::async(std::launch::async, [&] { return RunMvcli({"--json"}, tmpMain); });
  Outcome early = RunMvcli({"--json", "read", "PLOTWEIGHT/NOSUCH"}, tmpEarly, 20000);
  EXPECT_EQ(early.nExit, 2) << early.sOut << early.sErr;
  EXPECT_TRUE(Has(early.sOut, {"{\"record\":\"result\",", "\"error_kind\":\"usage\""})) << early.sOut;
  // The main job's name stands in its result whether it failed before the start or after.
  early = RunMvcli({"--json", "--weight", "NOSUCH/CURWEIGHT"}, tmpEarly, 20000);
  EXPECT_TRUE(Has(early.sOut, {"{\"record\":\"result\",", "\"command\":\"main\",\"ok\":false,"}))
      << early.sOut;

  Outcome o = RunMvcli({"--json", "--dir", app.Str(), "shell"}, tmpShell, 120000, WithInput(sInput));
  EXPECT_EQ(o.nExit, 2) << o.sOut << o.sErr;
  // A result for each line but decode, whose records stand in its place.
  std::vector<std::string> results = LinesWith(o.sOut, {"{\"record\":\"result\""});
  EXPECT_EQ(results.size(), lines.size() - 1) << o.sOut;
  EXPECT_EQ(LinesWith(o.sOut, {"\"ok\":false"}).size(), 3u) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"{\"record\":\"summary\",\"input\":\"capture\""})) << o.sOut;
  for (const char* szCommand : {"watch", "write", "retare", "check-tare", "set-tare", "bds", "restart"})
    EXPECT_TRUE(Has(o.sOut, {"\"command\":\"" + std::string(szCommand) + "\",\"ok\":true"})) << szCommand;

  Outcome m = main.get();
  EXPECT_EQ(m.nExit, 0) << m.sErr;
  EXPECT_TRUE(Has(m.sOut, {"{\"record\":\"result\",", "\"command\":\"main\",\"ok\":true", "\"steps\":["}))
      << m.sOut;
}

// --quiet watch: each reading a bare line, for a shell script's read loop.
TEST(MvcliOutput, QuietWatchGivesEachReadingAsABareLine) {
  TestDir tmp;
  Outcome o = RunMvcli({"--quiet", "watch", "PLOTWEIGHT/CURWEIGHT", "200", "--count", "3"}, tmp);
  EXPECT_EQ(o.nExit, 0) << o.sErr;
  EXPECT_EQ(o.sOut, "12.460 lb\n12.460 lb\n12.460 lb\n");
  EXPECT_EQ(o.sErr, "");
}

}  // namespace
