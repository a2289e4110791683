// Scripts as an application runs them, against the control-unit simulator: the sample plot
// cycle to ScriptComplete with the gate moves, reads and tare check the unit saw, in
// order; a tare check out of tare that holds the script until ContinueScript; a delayed
// open that waits for its gate; a step that fails and ends the device-handler thread.
#include "e2e_fixture.h"

#include <fstream>
#include <sstream>

using namespace mvdh;

namespace {

using Clock = std::chrono::steady_clock;

class ScriptEndToEndTest : public EndToEndTest {
 protected:
  ScriptEndToEndTest() : EndToEndTest(24) {}

  // The sample script, without the lines of the keywords given.
  void CopySample(const std::string& sName, const std::vector<std::string>& without = {}) {
    std::ifstream in(std::filesystem::path(MVDH_DATA_DIR) / "scripts" / sName);
    std::ostringstream out;
    for (std::string sLine; std::getline(in, sLine);) {
      bool bDrop = false;
      for (const std::string& s : without) bDrop = bDrop || sLine.rfind(s + ",", 0) == 0;
      if (!bDrop) out << sLine << "\n";
    }
    app.Write(sName, out.str());
  }
  // The gate commands the unit received, as their payloads ("HO", "PC", ...).
  std::vector<std::string> GateMoves() {
    std::vector<std::string> v;
    for (const auto& f : sim->ReceivedOfType(134)) v.push_back(Text(f.frame.payload));
    return v;
  }
  std::vector<int> Codes() {
    std::vector<int> v;
    for (const auto& m : window.Received())
      if (m.nMsgCode != DH_NOTIFY_SWITCHES && m.nMsgCode != DH_NOTIFY_STARTUPCOMPLETE)
        v.push_back(m.nMsgCode);
    return v;
  }
  BDS_READINGS_STRUCT readings{};
};

}  // namespace

TEST_F(ScriptEndToEndTest, TheSamplePlotCycleRunsToScriptComplete) {
  CopySample("PlotCycle.txt");
  sim->SetChannel('A', 12.5f);
  const std::size_t nAnalogBefore = sim->ReceivedOfType(131).size();
  ASSERT_EQ(dh.VQMVH_LoadScript(u"PlotCycle.txt", &readings), 0);
  EXPECT_EQ(dh.VQMVH_LoadScript(u"PlotCycle.txt", &readings), 641) << "loaded already";
  ASSERT_EQ(dh.VQMVH_ExecuteScript(), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_SCRIPTCOMPLETE, nullptr, 30000)) << log.Read("dh.log");

  EXPECT_EQ(GateMoves(), (std::vector<std::string>{"HO", "HC", "PO", "PC", "TO", "TC"}));
  // The two reads went out as one request, then the tare check.
  auto analog = sim->ReceivedOfType(131);
  ASSERT_EQ(analog.size(), nAnalogBefore + 2);
  EXPECT_EQ(Text(analog[nAnalogBefore + 1].frame.payload), std::string("PM\0", 3));
  auto moves = sim->ReceivedOfType(134);
  ASSERT_EQ(moves.size(), 6u);
  EXPECT_LT(analog[nAnalogBefore].tWhen, moves[1].tWhen) << "the hopper closes after the reads";
  // The hopper's open time (2 s, less 800 ms) and the weigh time (0.8 s) were waited.
  EXPECT_GE(analog[nAnalogBefore].tWhen - moves[0].tWhen, std::chrono::milliseconds(2000));
  // The line printed after the reads, before the hopper closed.
  EXPECT_EQ(sim->PrintedTexts(), std::vector<std::string>{"Plot weighed\n"});
  auto prints = sim->ReceivedOfType(10);
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_LT(analog[nAnalogBefore].tWhen, prints[0].tWhen);
  EXPECT_LT(prints[0].tWhen, moves[1].tWhen);

  const std::vector<int> codes = Codes();
  EXPECT_EQ(codes, (std::vector<int>{DH_NOTIFY_GATESTATUS, DH_NOTIFY_ANALOGDATA,
                                     DH_NOTIFY_ANALOGDATA, DH_NOTIFY_GATESTATUS,
                                     DH_NOTIFY_GATESTATUS, DH_NOTIFY_GATESTATUS,
                                     DH_NOTIFY_GATESTATUS, DH_NOTIFY_GATESTATUS,
                                     DH_NOTIFY_TARERESULT, DH_NOTIFY_SAVEDATA,
                                     DH_NOTIFY_SCRIPTCOMPLETE}));
  DH_Windows_Msg_Structure tare{};
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_TARERESULT, &tare, 0));
  EXPECT_EQ(tare.payload.tareResult.nOutOfTare, 0) << "the buckets were emptied";
  EXPECT_EQ(LastValue(Element("PLOTWEIGHT", "CURWEIGHT")), 12.5f);
  EXPECT_TRUE(Logged("Script sending ScriptComplete Message"));

  // Ready again: it runs once more from its first command.
  ASSERT_EQ(dh.VQMVH_ExecuteScript(), 0);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_SCRIPTCOMPLETE, 2, 30000));
  EXPECT_EQ(GateMoves().size(), 12u);
  EXPECT_EQ(dh.VQMVH_ClearScript(), 0);
  EXPECT_EQ(dh.VQMVH_LoadScript(u"PlotCycle.txt", &readings), 0);
}

TEST_F(ScriptEndToEndTest, TwoGatesMoveWithOneRequest) {
  CopySample("TwoBuckets.txt");
  ASSERT_EQ(dh.VQMVH_LoadScript(u"TwoBuckets.txt", &readings), 0);
  ASSERT_EQ(dh.VQMVH_ExecuteScript(), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_SCRIPTCOMPLETE, nullptr, 30000)) << log.Read("dh.log");
  // The delayed hopper, then each pair of buckets in one gate command.
  EXPECT_EQ(GateMoves(), (std::vector<std::string>{"HO", "HC", "POTO", "PCTC"}));
  EXPECT_EQ(Codes().back(), DH_NOTIFY_SCRIPTCOMPLETE);
}

TEST_F(ScriptEndToEndTest, AHeldScriptGoesOnWithContinueScriptAndAMissingElementIsRefusedAtLoad) {
  app.Write("hold.scr", "CHECKTARE,WEIGHT\nDELAYEDOPEN,AUXGATE,300\nSAVEDATA\n");
  sim->SetChannel('P', 5.0f);  // the weigh bucket is not empty
  ASSERT_EQ(dh.VQMVH_LoadScript(u"hold.scr", nullptr), 0);
  ASSERT_EQ(dh.VQMVH_ExecuteScript(), 0);
  DH_Windows_Msg_Structure tare{};
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_TARERESULT, &tare));
  EXPECT_EQ(tare.payload.tareResult.nOutOfTare, 1);

  // Held: many script steps pass and nothing moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(GateMoves().empty());
  EXPECT_EQ(Codes(), std::vector<int>{DH_NOTIFY_TARERESULT});

  const Clock::time_point tContinue = Clock::now();
  ASSERT_EQ(dh.VQMVH_ContinueScript(), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_SCRIPTCOMPLETE));
  // The delayed open went out after its delay, and the script waited for its gate.
  ASSERT_EQ(GateMoves(), std::vector<std::string>{"AO"});
  EXPECT_GE(sim->ReceivedOfType(134)[0].tWhen - tContinue, std::chrono::milliseconds(300));
  EXPECT_EQ(Codes(), (std::vector<int>{DH_NOTIFY_TARERESULT, DH_NOTIFY_GATESTATUS,
                                       DH_NOTIFY_SAVEDATA, DH_NOTIFY_SCRIPTCOMPLETE}));

  // A read of an element the port lacks is refused at load; the script cannot run and
  // the device-handler thread goes on.
  ASSERT_EQ(dh.VQMVH_ClearScript(), 0);
  app.Write("bad.scr", "READ,PLOTWEIGHT,NOSUCH\n");
  EXPECT_EQ(dh.VQMVH_LoadScript(u"bad.scr", nullptr), DH_OUT_OF_RANGE);
  EXPECT_TRUE(Logged("Element 'NOSUCH' of port 'PLOTWEIGHT' not found in the system."));
  EXPECT_EQ(dh.VQMVH_ExecuteScript(), DH_SCRIPT_NOT_LOADED);
  EXPECT_FALSE(window.WaitFor(DH_NOTIFY_DHTHREADCLOSE, nullptr, 300));
  EXPECT_EQ(dh.VQMVH_GetModuleInfo(), DH_MODULE_INFO);
}
