// The setup's names read for the checks before start-up, and those checks themselves.
#include "commands.h"
#include "result.h"
#include "setupnames.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace mvdh;

namespace {

using namespace mvcli;

// A setup text with what the device handler's reader passes over.
const char* const kSetup =
    "// comment\n"
    "<Start:General>\nDeviceType : TwinDIza\n<End:General>\n"
    "<Start:Port>\r\n"
    "Type : Actuator\nPortNumber : 3\nCCUName : PLOT\n"
    "ACTSTATUS : 0   // the gate\n"
    "<Start:Ignored>\n"           // a start marker inside a block is passed over
    "open ls enabled : YES\n"     // blanks inside words count for nothing
    "Name : Plot Bucket Gate\n"   // the name may follow the data lines
    "/ACTTYPE : PNEUMATIC\n"      // a comment line
    "OPEN/TIMER : 2\n"            // a slash before the colon: no item
    "<End:Port>\n"
    "WEIGHT : 3\n"                // outside a block
    "<Start:Port>\nName:PLOTWEIGHT\nCURWEIGHT:0\nEMCALTEMP : 20\n<End:Port>\n";

TEST(SetupNames, ThePortsAndElementsOfASetupFile) {
  ElementTable table = SetupNamesIn(kSetup);
  std::vector<std::string> names;
  for (const ElementInfo& e : table.All()) names.push_back(e.sPort + "/" + e.sName);
  EXPECT_EQ(names, (std::vector<std::string>{"PLOTBUCKETGATE/ACTSTATUS",
                                             "PLOTBUCKETGATE/OPENLSENABLED",
                                             "PLOTWEIGHT/CURWEIGHT"}));
  EXPECT_TRUE(table.Check("plot bucket gate/actstatus").Ok());
  EXPECT_TRUE(table.CheckActuator("PlotBucketGate").Ok());
  EXPECT_TRUE(SetupNamesIn("").All().empty());
  EXPECT_TRUE(SetupNamesIn("this is not a setup file\n").All().empty());
}

TEST(SetupNames, TheActiveSetupOrElseTheDefault) {
  TestDir dir;
  EXPECT_TRUE(SetupNamesOf(dir.Str()).All().empty());
  dir.Write("Default.dhs", "<Start:Port>\nName:A\nX:1\n<End:Port>\n");
  ASSERT_EQ(SetupNamesOf(dir.Str()).All().size(), 1u);
  EXPECT_EQ(SetupNamesOf(dir.Str()).All()[0].sPort, "A");
  dir.Write("Active.dhs", "<Start:Port>\nName:B\nX:1\n<End:Port>\n");
  EXPECT_EQ(SetupNamesOf(dir.Str()).All()[0].sPort, "B");
}

// The checks made before start-up, against the sample application directory.
TEST(PreCheck, NamesAreCheckedAgainstTheSetupBeforeAnythingStarts) {
  const ElementTable setup = SetupNamesOf(MVDH_DATA_DIR);
  ASSERT_FALSE(setup.All().empty());
  struct Case {
    std::vector<std::string> args;
    std::string sRefused;  // empty: accepted
  };
  const Case cases[] = {
      {{"read", "PLOTWEIGHT/CURWEIGHT", "moisture sensor/moisture"}, ""},
      {{"read"}, "read needs at least one PORT/ELEMENT"},
      {{"read", "PLOTWEIGHT/NOSUCH"}, "unknown element 'NOSUCH' on port PLOTWEIGHT (its elements: TOTALWEIGHT, CURWEIGHT"},
      {{"read", "NOPORT/CURWEIGHT"}, "unknown port 'NOPORT' (ports: GENERAL, HOPPERGATE"},
      {{"read", "PLOTWEIGHT"}, "'PLOTWEIGHT' is not PORT/ELEMENT"},
      {{"watch", "PLOTWEIGHT/NOSUCH", "500"}, "unknown element 'NOSUCH'"},
      {{"write", "GENERAL/NOSUCH", "1"}, "unknown element 'NOSUCH' on port GENERAL"},
      {{"open", "PLOTBUCKETGATE"}, ""},
      {{"close", "PLOTWEIGHT"}, "'PLOTWEIGHT' is not an actuator port (actuators: HOPPERGATE"},
      {{"activate", "Default.dhs"}, ""},
      {{"activate", "WHEAT.dhs"}, "no setup file 'WHEAT.dhs' in " MVDH_DATA_DIR " (setup files: Default.dhs)"},
      {{"activate", "../Default.dhs"}, "bare name"},
      {{"run-script", MVDH_DATA_DIR "/scripts/PlotCycle.txt"}, ""},
      {{"run-script", "/no/such.txt"}, "no script file /no/such.txt"},
      {{"bds", "put-setup"}, "takes FIELD=VALUE items"},
      {{"bds", "read", "f1=2"}, "takes no FIELD=VALUE items"},
      {{"bds", "put-setup", "n1=70000"}, "'n1=70000' is not FIELD=VALUE"},
      // Values against the element's type in the setup.
      {{"write", "GENERAL/WGTRETAREWARN", "0.5"}, ""},
      {{"write", "GENERAL/WGTRETAREWARN", "-2e-3"}, ""},
      {{"write", "GENERAL/WGTRETAREWARN", "half"}, "'half' is not a number, which GENERAL/WGTRETAREWARN holds"},
      {{"write", "GENERAL/WGTRETAREWARN", "0.5kg"}, "'0.5kg' is not a number"},
      {{"write", "PLOTBUCKETGATE/ACTSTATUS", "1"}, ""},
      {{"write", "PLOTBUCKETGATE/ACTSTATUS", "1.0"}, "'1.0' is not an integer, which PLOTBUCKETGATE/ACTSTATUS holds"},
      {{"write", "PLOTBUCKETGATE/ACTSTATUS", "99999999999"}, "is not an integer"},
      {{"write", "GENERAL/UNITOFMEASURE", "METRIC"}, ""},
      {{"write", "GENERAL/UNITOFMEASURE", std::string(88, 'M')}, "is not a text of at most 87 characters"},
  };
  for (const Case& c : cases) {
    CLI::App app;
    Request r;
    AddCommands(app, r);
    std::vector<std::string> args(c.args.rbegin(), c.args.rend());
    ASSERT_NO_THROW(app.parse(args)) << c.args[0];
    r.sCommand = ParsedCommand(app);
    Status s = PreCheck(r, setup, MVDH_DATA_DIR);
    if (c.sRefused.empty()) {
      EXPECT_TRUE(s.Ok()) << c.args[0] << ": " << s.sMessage;
    } else {
      EXPECT_EQ(s.nExit, kExitBadInput) << c.args[0] << " " << c.args.back().substr(0, 20);
      EXPECT_NE(s.sMessage.find(c.sRefused), std::string::npos) << s.sMessage;
    }
  }
  // Without a setup to read the names are left to the device handler; their form is not.
  Request r;
  r.sCommand = "read";
  r.refs = {"ANY/NAME"};
  EXPECT_TRUE(PreCheck(r, ElementTable(), MVDH_DATA_DIR).Ok());
  r.refs = {"NOSLASH"};
  EXPECT_FALSE(PreCheck(r, ElementTable(), MVDH_DATA_DIR).Ok());
  // The main job's names too.
  Request job;
  job.names.sGate = "PLOTWEIGHT";
  EXPECT_NE(PreCheck(job, setup, MVDH_DATA_DIR).sMessage.find("not an actuator port"), std::string::npos);
}

}  // namespace
