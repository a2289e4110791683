// Scripts inside the device handler: the requests a script's commands make, the replies
// that release them (each its own element), the tare check that ends a CHECKTARE pause,
// ScriptComplete, the load worker, and the calls that have no worker yet.
#include "ops_fixture.h"
#include "platform/mvtesthooks.h"

#include <cstring>
#include <filesystem>

using namespace mvdh;

namespace {

class ScriptRepliesTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    MVSetPauseDivisorForTests(100);  // the weigh time before a tare check is sent
  }
  void TearDown() override {
    MVSetPauseDivisorForTests(1);
    OpsTest::TearDown();
  }
  const ScriptCommand& First() const { return dh.m_Script.Command(dh.m_Script.ScriptHead()); }
  const ScriptCommand& Current() const {
    return dh.m_Script.Command(dh.m_Script.CurrentCommand());
  }
  // The reply to the request sent last: the analog data of these letters.
  int DataReply(const std::string& sLetters, const std::vector<float>& values) {
    return Answer(PTYPE_ANALOG_DATA, DataPayload(sLetters, values));
  }
};

}  // namespace

TEST_F(ScriptRepliesTest, AReadRepliedByTheUnitCompletesTheScript) {
  const int nPlot = E("PLOTWEIGHT", "CURWEIGHT");
  StartScript("READ,PLOTWEIGHT,CURWEIGHT\n");
  EXPECT_EQ(dh.ScriptStep(), 0);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(dh.m_Requests[Requests()[0]].nRSource, RSRC_SCRIPT);
  EXPECT_EQ(dh.ScriptStep(), 0);
  EXPECT_TRUE(NoteCodes().empty()) << "no value yet";

  Dispatch();
  EXPECT_EQ(DataReply("A", {3.25f}), 0);
  EXPECT_EQ(First().nStatus, CMD_DONE);
  EXPECT_EQ(dh.ScriptStep(), 0);
  EXPECT_EQ(NoteCodes(), (std::vector<int>{DH_NOTIFY_ANALOGDATA, DH_NOTIFY_SCRIPTCOMPLETE}));
  EXPECT_EQ(Notes()[0].payload.dataValue.nElement, nPlot);
  EXPECT_TRUE(Logged("Script sending ScriptComplete Message"));
  EXPECT_EQ(dh.m_Script.State(), SCRIPT_READY);
}

// The application has not taken its notifications and the queue is full: the script's
// completion is told once there is room, and the thread goes on meanwhile.
TEST_F(ScriptRepliesTest, ACompletionFindingTheNotificationQueueFullIsToldOnceThereIsRoom) {
  StartScript("DELAY,0\n");
  EXPECT_EQ(dh.ScriptStep(), 0);
  int nQueued = 0;
  while (dms.QueueCode(DH_NOTIFY_REMOTEENTER) == 0) ++nQueued;
  ASSERT_EQ(nQueued, MAX_DEVICE_MESSAGES);
  EXPECT_EQ(dh.ScriptStep(), 0) << "the last command is done; the queue has no room";
  EXPECT_EQ(dh.m_Script.State(), SCRIPT_READY);
  EXPECT_EQ(dh.ScriptStep(), 0);
  dms.InitDMS(0, WM_DH_NOTIFY);  // the application took them all
  EXPECT_EQ(dh.ScriptStep(), 0);
  EXPECT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_SCRIPTCOMPLETE});
  EXPECT_EQ(dh.ScriptStep(), 0);
  EXPECT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_SCRIPTCOMPLETE}) << "told once";
}

// A completion still owed when the application starts another run (again, or after a
// clear and a new load) belongs to the run that ended: the new run is told of its own end
// alone, once its read is answered.
TEST_F(ScriptRepliesTest, ACompletionStillOwedIsNotToldForTheNextRun) {
  for (int nNext : {DHC_EXECUTESCRIPT, DHC_CLEARSCRIPT}) {
    SCOPED_TRACE(nNext == DHC_EXECUTESCRIPT ? "run again" : "cleared and loaded again");
    dms.InitDMS(0, WM_DH_NOTIFY);
    StartScript("READ,PLOTWEIGHT,CURWEIGHT\n");
    EXPECT_EQ(dh.ScriptStep(), 0);
    Dispatch();
    EXPECT_EQ(DataReply("A", {3.25f}), 0);
    while (dms.QueueCode(DH_NOTIFY_REMOTEENTER) == 0) {
    }
    EXPECT_EQ(dh.ScriptStep(), 0) << "done, its completion owed";
    ASSERT_EQ(dh.m_Script.State(), SCRIPT_READY);
    if (nNext == DHC_CLEARSCRIPT) {
      ASSERT_EQ(Command(DHC_CLEARSCRIPT), 0);
      StartScript("READ,PLOTWEIGHT,CURWEIGHT\n");
    } else {
      ASSERT_EQ(Command(DHC_EXECUTESCRIPT), 0);
    }
    dms.InitDMS(0, WM_DH_NOTIFY);  // the application took its notifications
    EXPECT_EQ(dh.ScriptStep(), 0);
    EXPECT_EQ(dh.ScriptStep(), 0);
    EXPECT_TRUE(NoteCodes().empty()) << "the new run's read waits for its answer";
    Dispatch();
    EXPECT_EQ(DataReply("A", {3.5f}), 0);
    EXPECT_EQ(dh.ScriptStep(), 0);
    EXPECT_EQ(dh.ScriptStep(), 0);
    EXPECT_EQ(NoteCodes(), (std::vector<int>{DH_NOTIFY_ANALOGDATA, DH_NOTIFY_SCRIPTCOMPLETE}));
    ASSERT_EQ(Command(DHC_CLEARSCRIPT), 0);
  }
}

TEST_F(ScriptRepliesTest, AValueTheSetupHoldsCompletesAScriptEndingWithItsRead) {
  StartScript("READ,GENERAL,WGTRETAREWARN\n");
  EXPECT_EQ(dh.ScriptStep(), 0);
  EXPECT_TRUE(Requests().empty()) << "answered at once";
  EXPECT_EQ(dh.ScriptStep(), 0);
  EXPECT_EQ(NoteCodes(), (std::vector<int>{DH_NOTIFY_ANALOGDATA, DH_NOTIFY_SCRIPTCOMPLETE}));
}

TEST_F(ScriptRepliesTest, AGateStatusReleasesOnlyTheCommandWaitingOnItsActuator) {
  const int nPlotGate = E("PLOTBUCKETGATE", "ACTSTATUS");
  // The application closes the plot gate; the script opens the hopper.
  DHCommand close{};
  close.nCommand = DHC_CLOSEACTUATOR;
  close.Params.data.nElement = nPlotGate;
  ASSERT_EQ(dh.RunCommand(close), 0);
  StartScript("OPEN,HOPPERGATE,X\nSAVEDATA\n");
  EXPECT_EQ(dh.ScriptStep(), 0);
  EXPECT_EQ(First().nStatus, CMD_WAITING_REPLY);

  Dispatch();
  EXPECT_EQ(Answer(PTYPE_ERROR_MESSAGE, "315"), 0);  // the plot gate has closed
  EXPECT_EQ(First().nStatus, CMD_WAITING_REPLY) << "another actuator's reply";
  Dispatch();
  EXPECT_EQ(Answer(PTYPE_ERROR_MESSAGE, "312"), 0);  // the hopper has opened
  EXPECT_EQ(First().nStatus, CMD_DONE);
}

TEST_F(ScriptRepliesTest, OnlyATareCheckInTareEndsTheTareCheckPause) {
  StartScript("READ,PLOTWEIGHT,CURWEIGHT\nCHECKTARE,ALL\nSAVEDATA\n");
  EXPECT_EQ(dh.ScriptStep(), 0);  // the read
  EXPECT_EQ(dh.ScriptStep(), 0);  // the tare check
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(dh.m_Requests[Requests()[1]].nRType, RT_CHECK_TARE);
  EXPECT_EQ(dh.m_Requests[Requests()[1]].nRSource, RSRC_SCRIPT);
  EXPECT_TRUE(dh.m_Script.Paused());

  // The read's value arrives while the script waits on the tare check.
  Dispatch();
  EXPECT_EQ(DataReply("A", {1.0f}), 0);
  EXPECT_TRUE(dh.m_Script.Paused()) << "a read reply is no tare check";
  EXPECT_EQ(First().nStatus, CMD_DONE);

  Dispatch();
  EXPECT_EQ(DataReply("PM", {0.0f, 0.0f}), 0);  // in tare
  EXPECT_FALSE(dh.m_Script.Paused());
  EXPECT_EQ(dh.ScriptStep(), 0);
  EXPECT_EQ(NoteCodes(), (std::vector<int>{DH_NOTIFY_ANALOGDATA, DH_NOTIFY_TARERESULT,
                                           DH_NOTIFY_SAVEDATA, DH_NOTIFY_SCRIPTCOMPLETE}));
}

TEST_F(ScriptRepliesTest, TheLoadWorkerTakesTheWholeContextAddress) {
  BDS_READINGS_STRUCT readings{};
  app.Write("plot.scr", "DELAY,WEIGHTIME\nOPEN,HOPPERGATE,OPENSTATETIMER\n");
  DHCommand load{};
  load.nCommand = DHC_LOADSCRIPT;
  MVWcsCopy(load.Params.data.szFileName, DH_FILENAME_CHARS, u"plot.scr");
  void* pReadings = &readings;
  std::memcpy(load.Params.byRaw + DH_PARAMS_ADDRESS_OFFSET, &pReadings, sizeof pReadings);
  ASSERT_EQ(dh.RunCommand(load), 0);
  EXPECT_EQ(dh.m_Script.Readings(), pReadings);

  // The sample setup's weigh time (0.8 s) and the hopper's open time (2 s, less 800 ms).
  const ScriptCommand& delay = First();
  EXPECT_EQ(delay.nParam, 800);
  const ScriptCommand& open = dh.m_Script.Command(delay.nNext);
  EXPECT_EQ(open.nElement, E("HOPPERGATE", "ACTSTATUS"));
  EXPECT_EQ(dh.m_Script.Command(open.nNext).nParam, 1200);

  // Clearing it, and a name the worker refuses.
  EXPECT_EQ(Command(DHC_CLEARSCRIPT), 0);
  MVWcsCopy(load.Params.data.szFileName, DH_FILENAME_CHARS, u"../plot.scr");
  EXPECT_EQ(dh.RunCommand(load), 636);
}

TEST_F(ScriptRepliesTest, APrintGoesOutWithItsTextAndDoesNotHoldTheScript) {
  StartScript("PRINT,GENERAL,\"Plot 12\"\nSAVEDATA\n");
  ASSERT_EQ(dh.ScriptStep(), 0) << Log();
  ASSERT_EQ(Requests().size(), 1u);
  const RequestRecord& r = dh.m_Requests[Requests()[0]];
  EXPECT_EQ(r.nRType, RT_PRINT);
  ASSERT_GE(r.nValueIndex, 0);
  EXPECT_STREQ(dh.m_Config.DataValues()[r.nValueIndex].szValue, "Plot 12");
  EXPECT_EQ(First().nStatus, CMD_DONE) << "a print is done once queued";
}

TEST_F(ScriptRepliesTest, TwoActuatorsMoveWithOneRequestInTheirOwnDirections) {
  const int nHopper = E("HOPPERGATE", "ACTSTATUS");
  const int nPlot = E("PLOTBUCKETGATE", "ACTSTATUS");
  struct Case {
    const char* szLine;
    std::uint32_t dwFirst;  // 1 open, 2 close
    int nSecond;
  };
  const Case cases[] = {
      {"ACTUATETWO,OPEN,HOPPERGATE,OPEN,PLOTBUCKETGATE,NOTIME\n", 1, 1},
      {"ACTUATETWO,OPEN,HOPPERGATE,CLOSE,PLOTBUCKETGATE,NOTIME\n", 1, 2},
      {"ACTUATETWO,CLOSE,HOPPERGATE,CLOSE,PLOTBUCKETGATE,NOTIME\n", 2, 2},
      {"ACTUATETWO,CLOSE,HOPPERGATE,OPEN,PLOTBUCKETGATE,NOTIME\n", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szLine);
    ASSERT_EQ(Command(DHC_CLEARSCRIPT), 0);
    StartScript(c.szLine);
    ASSERT_EQ(dh.ScriptStep(), 0) << Log();
    ASSERT_EQ(Requests().size(), 1u);
    const RequestRecord& r = dh.m_Requests[Requests()[0]];
    EXPECT_EQ(r.nRType, RT_CYCLE_TWO_BUCKETS);
    EXPECT_EQ(r.nRSource, RSRC_SCRIPT);
    EXPECT_EQ(r.dwActionValue, c.dwFirst);
    EXPECT_EQ(r.nAction2, c.nSecond);
    EXPECT_EQ(r.nPortNumber, dh.m_Config.Elements()[nHopper].nPortNumber);
    EXPECT_EQ(r.nPortNumber2, dh.m_Config.Elements()[nPlot].nPortNumber);
    EXPECT_EQ(r.nElement, nHopper);
    EXPECT_EQ(Current().nStatus, CMD_WAITING_REPLY) << "it waits for the gates";
    dh.FreeRequest(Requests()[0]);
  }
}

TEST_F(ScriptRepliesTest, ABulkDensityReadingIsTheScriptsRequestForTheApplicationsWindow) {
  StartScript("BDS,TESTWEIGHT\n");
  ASSERT_EQ(dh.ScriptStep(), 0) << Log();
  ASSERT_EQ(Requests().size(), 1u);
  const RequestRecord& r = dh.m_Requests[Requests()[0]];
  EXPECT_EQ(r.nRType, RT_BDS_READ_DATA);
  EXPECT_EQ(r.nRSource, RSRC_SCRIPT);
  EXPECT_EQ(r.hBDSWindow, dh.m_hWnd);
  EXPECT_EQ(r.nElement, dh.m_nHarvestTestWeight);
}

TEST_F(ScriptRepliesTest, TheSampleScriptsNameElementsOfTheSampleSetup) {
  for (const char* szName : {"PlotCycle.txt", "TwoBuckets.txt"}) {
    SCOPED_TRACE(szName);
    std::filesystem::copy_file(std::filesystem::path(MVDH_DATA_DIR) / "scripts" / szName,
                               app.File(szName));
    ASSERT_EQ(Command(DHC_CLEARSCRIPT), 0);
    DHCommand load{};
    load.nCommand = DHC_LOADSCRIPT;
    MVUtf8ToWideField(load.Params.data.szFileName, DH_FILENAME_CHARS, szName);
    ASSERT_EQ(dh.RunCommand(load), 0) << Log();
    int nCount = 0;
    for (int i = dh.m_Script.ScriptHead(); i >= 0; i = dh.m_Script.Command(i).nNext, ++nCount) {
      const ScriptCommand& c = dh.m_Script.Command(i);
      const bool bActuators = c.nKind >= SK_OPEN_OPEN && c.nKind <= SK_CLOSE_OPEN;
      const bool bElement = c.nKind == SK_READ || c.nKind == SK_OPEN || c.nKind == SK_CLOSE ||
                            c.nKind == SK_DELAYED_OPEN || bActuators;
      EXPECT_TRUE(!bElement || c.nElement >= 0) << "command " << nCount;
      EXPECT_TRUE(!bActuators || c.nElement2 >= 0) << "command " << nCount;
    }
    EXPECT_GE(nCount, 9);
  }
}
