// The measurement and actuation workers, the version query, the set-tare hand-over,
// ApplySetup and a start of communication that fails.
#include "config/dhconfigedit.h"
#include "ops_fixture.h"
#include "platform/mvtesthooks.h"

#include <thread>

using namespace mvdh;

namespace {

// Drives the workers of CDHContext directly, without the main loop in all but one test, and judges
// them by what they leave behind: the result code, the queued request records, the notifications
// and the log. A worker takes its arguments from a DHCommand, so Run builds one and passes it on.
// Requests() gives indices into dh.m_Requests in queue order, and the helpers here look records up
// through it. Records pile up within a test, so a test that wants to judge a call alone first
// calls ResetRequestTable. SetTareTest at the end does without this fixture and handles the shared
// context itself.
class MeasureTest : public OpsTest {
 protected:
  // The pause divisor outlives a single test, so it goes back to 1 here even when an ASSERT ended
  // the test early. Otherwise the 100 set by the ApplySetup test would carry over into the next
  // one.
  void TearDown() override {
    MVSetPauseDivisorForTests(1);
    OpsTest::TearDown();
  }
  // The command is a local copy, so whatever a worker writes back into it is lost. Tests that need
  // such output, like the load cell one, build their own command.
  int Run(int (CDHContext::*worker)(DHCommand&), int nElement = 0, int nValue = 0) {
    DHCommand cmd{};
    cmd.Params.data.nElement = nElement;
    cmd.Params.data.nValue = nValue;
    return (dh.*worker)(cmd);
  }
  // The size check does not stop the test, hence the fallback to slot 0: an empty queue then gives
  // a failed expectation and not an index past the end of the vector. The reference points into
  // the table, so it shows later changes to the record.
  const RequestRecord& Only() {
    EXPECT_EQ(Requests().size(), 1u);
    return dh.m_Requests[Requests().empty() ? 0 : Requests()[0]];
  }
  // Copies just the first nElementCount entries, in list order, so leftovers further up the array
  // don't disturb a comparison.
  std::vector<int> Listed(const RequestRecord& r) {
    return std::vector<int>(r.nElements, r.nElements + r.nElementCount);
  }
};

// Both coefficients start at -1.0, a value none of the good cases yields, so a refused calibration
// can be seen to leave them untouched.
DH_Weight_Calibration_Data_Structure Calibration(double a1, double a2, double b1, double b2, double cal) {
  DH_Weight_Calibration_Data_Structure c{};
  c.dACoef = -1.0;
  c.dBCoef = -1.0;
  c.dA1 = a1, c.dA2 = a2, c.dB1 = b1, c.dB2 = b2, c.dCal = cal;
  return c;
}

}  // namespace

// The coefficients solve dA1*A + dB1*B = dCal and dA2*A + dB2*B = dCal. With readings 1, 2, 3, 1
// and weight 10 that is A = 4, B = 2: 4 + 6 = 10 and 8 + 2 = 10. The second case swaps the two
// measurements and must give the same pair.
TEST_F(MeasureTest, LoadCellCoefficients) {
  struct Case {
    const char* szWhat;
    DH_Weight_Calibration_Data_Structure in;
    int nResult;
    double dA, dB;
  };
  const Case cases[] = {
      {"A rises", Calibration(1.0, 2.0, 3.0, 1.0, 10.0), 0, 4.0, 2.0},
      {"A falls", Calibration(2.0, 1.0, 1.0, 3.0, 10.0), 0, 4.0, 2.0},
      {"A readings too small", Calibration(0.1, 0.25, 3.0, 1.0, 10.0), 645, -1.0, -1.0},
      {"A readings too close", Calibration(1.0, 1.1, 3.0, 1.0, 10.0), 646, -1.0, -1.0},
      {"B readings too small", Calibration(1.0, 2.0, 0.1, 0.2, 10.0), 647, -1.0, -1.0},
      {"B readings too close", Calibration(1.0, 2.0, 3.0, 2.9, 10.0), 648, -1.0, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    DHCommand cmd{};
    cmd.Params.calibration = c.in;
    EXPECT_EQ(dh.Worker_CalculateLoadCellCoef(cmd), c.nResult);
    EXPECT_EQ(cmd.Params.calibration.dACoef, c.dA);
    EXPECT_EQ(cmd.Params.calibration.dBCoef, c.dB);
    EXPECT_EQ(cmd.Params.calibration.dCal, c.in.dCal);
  }
  // The weight counts at single precision, in the order of the steps.
  DHCommand cmd{};
  cmd.Params.calibration = Calibration(1.0, 2.0, 3.0, 1.0, 0.1);
  ASSERT_EQ(dh.Worker_CalculateLoadCellCoef(cmd), 0);
  const double dCal = static_cast<float>(0.1);
  // The 0.5 is dA1 / dA2 = 1.0 / 2.0. The expectation repeats the worker's order of operations
  // because the results are compared for exact equality, where another order could differ in the
  // last bit.
  const double dB = ((1.0 - 0.5) * dCal) / (3.0 - 1.0 * 0.5);
  EXPECT_EQ(cmd.Params.calibration.dBCoef, dB);
  EXPECT_EQ(cmd.Params.calibration.dACoef, (dCal - 1.0 * dB) * 0.5);
  // The same formula with 0.1 kept at double precision must give a different number, which proves
  // that the narrowing to float really shows in the result.
  EXPECT_NE(cmd.Params.calibration.dBCoef, 0.5 * 0.1 / 2.5);
}

TEST_F(MeasureTest, CheckTareQueuesOneRequestJudgedByTheLatestType) {
  EXPECT_EQ(Run(&CDHContext::Worker_CheckTare, 0, 1), 0);
  EXPECT_EQ(Run(&CDHContext::Worker_CheckTare, 0, 2), 0);
  EXPECT_EQ(Only().nRType, RT_CHECK_TARE);
  // Still the value from the first call, type 1. The second call adds no bits (type 2 alone gives
  // 0x10, type 3 gives 0x210) and changes only m_nCheckTareType.
  EXPECT_EQ(Only().dwActionValue, 0x200u);
  EXPECT_EQ(dh.m_nCheckTareType, 2);
  ASSERT_EQ(dh.ResetRequestTable(), 0);
  EXPECT_EQ(dh.CheckTare(3, RSRC_SCRIPT), 0);
  EXPECT_EQ(Only().dwActionValue, 0x210u);
  EXPECT_EQ(Only().nRSource, RSRC_SCRIPT);
  ASSERT_EQ(dh.ResetRequestTable(), 0);
  EXPECT_EQ(Run(&CDHContext::Worker_CheckTare, 0, 2), 0);
  EXPECT_EQ(Only().dwActionValue, 0x10u);

  ASSERT_EQ(dh.ResetRequestTable(), 0);
  EXPECT_EQ(Run(&CDHContext::Worker_CheckTare, 0, 4), 650);
  // The type is stored before it is checked, so a refused value replaces the earlier one even
  // though no request is queued.
  EXPECT_EQ(dh.m_nCheckTareType, 4);
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(Logged("Unknown CheckTareType Value. Do not know what to check for."));
}

// Unlike reads or tare checks, actuator calls are not merged or dropped as duplicates: open,
// close, open must stay three requests in that order, or the gate would end in the wrong position.
TEST_F(MeasureTest, ActuatorsQueueARequestForEveryCall) {
  const int nGate = E("TESTBUCKETGATE", "ACTSTATUS");
  EXPECT_EQ(Run(&CDHContext::Worker_OpenActuator, nGate), 0);
  EXPECT_EQ(Run(&CDHContext::Worker_CloseActuator, nGate), 0);
  EXPECT_EQ(Run(&CDHContext::Worker_OpenActuator, nGate), 0);
  ASSERT_EQ(Requests().size(), 3u);
  const RequestRecord& open = dh.m_Requests[Requests()[0]];
  const RequestRecord& close = dh.m_Requests[Requests()[1]];
  EXPECT_EQ(open.nRType, RT_OPEN_ACTUATOR);
  EXPECT_EQ(open.dwActionValue, 1u);
  EXPECT_EQ(close.nRType, RT_CLOSE_ACTUATOR);
  EXPECT_EQ(close.dwActionValue, 2u);
  EXPECT_EQ(close.nPortNumber, dh.m_Config.Elements()[nGate].nPortNumber);
  EXPECT_EQ(close.nElement, nGate);
  EXPECT_EQ(close.nSendRetries, SEND_RETRIES_START);
  EXPECT_EQ(close.dwTimeStamp, 0xFFFFFFFFu);

  EXPECT_EQ(Run(&CDHContext::Worker_OpenActuator, 250), DH_OUT_OF_RANGE);
  EXPECT_EQ(Run(&CDHContext::Worker_CloseActuator, -1), DH_OUT_OF_RANGE);
  EXPECT_TRUE(Logged("Value '250' is out of range for 'Element Number'."));
  EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(MeasureTest, AnElementThatNamesNoGateOrValueIsRefusedAndNothingIsQueued) {
  const int nUnused = MAX_ELEMENTS - 1;
  // Guards the premise of the "not in use" cases: if the configuration ever filled the last slot,
  // they would test something else.
  ASSERT_NE(dh.m_Config.Elements()[nUnused].nInUse, IN_USE);
  // In use, but on a port whose control-unit name is no bucket letter.
  const int nGeneral = E("GENERAL", "WGTRETAREWARN");
  using Worker = int (CDHContext::*)(DHCommand&);
  struct Case {
    const char* szWhat;
    Worker worker;
    int nElement;
    int nResult;
    const char* szLogged;
  };
  const Case cases[] = {
      {"open, not in use", &CDHContext::Worker_OpenActuator, nUnused, DH_OUT_OF_RANGE,
       "is out of range for 'Element Number'."},
      {"close, not in use", &CDHContext::Worker_CloseActuator, nUnused, DH_OUT_OF_RANGE,
       "is out of range for 'Element Number'."},
      {"read, not in use", &CDHContext::Worker_ReadData, nUnused, DH_OUT_OF_RANGE,
       "is out of range for 'Element Number'."},
      {"open, no bucket letter", &CDHContext::Worker_OpenActuator, nGeneral, 621,
       "Unrecognized bucket name 'GENERAL' for port 'GENERAL'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    EXPECT_EQ(Run(c.worker, c.nElement), c.nResult);
    EXPECT_TRUE(Logged(c.szLogged));
    // The table is not reset between cases, so a request queued wrongly by one case also fails
    // those after it.
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(Notes().empty());
  }
}

TEST_F(MeasureTest, RetareSelectionsAndOneAtATime) {
  struct Case {
    int nCycle, nDeviceType;
    std::uint32_t dwSelection;
  };
  // Cycle 2 selects 0xFF here, while for cycle 1 the selection depends on the device type: 0xF1
  // for DEV_BINTRAK, 0xF7 for DEV_TWINHCAP.
  for (const Case& c : {Case{2, DEV_TWINHCAP, 0xFF}, Case{1, DEV_BINTRAK, 0xF1}, Case{1, DEV_TWINHCAP, 0xF7}}) {
    SCOPED_TRACE(c.dwSelection);
    ASSERT_EQ(dh.ResetRequestTable(), 0);
    CConfigurationEdit(dh.m_Config).General().nDeviceType = c.nDeviceType;
    EXPECT_EQ(Run(&CDHContext::Worker_DoRetare, 0, c.nCycle), 0);
    // A second retare while one waits returns 0 but is dropped. In the cycle 1 cases the kept
    // selection, 0xF1 or 0xF7, also shows that the first call wins.
    EXPECT_EQ(Run(&CDHContext::Worker_DoRetare, 0, 2), 0);
    EXPECT_EQ(Only().nRType, RT_RETARE);
    EXPECT_EQ(Only().dwActionValue, c.dwSelection);
  }
}

TEST_F(MeasureTest, ReadsMergeIntoTheFirstWaitingReadUnlessItHasTheBit) {
  const int nPlot = E("PLOTWEIGHT", "CURWEIGHT"), nTest = E("TESTWEIGHT", "CURWEIGHT"),
            nPlotVolts = E("PLOTWEIGHT", "CURVOLTS");
  // Merging depends on the element's mask bit not being in the request yet. With equal masks the
  // second read would get its own request and the checks below would mean nothing.
  ASSERT_NE(dh.m_Config.Elements()[nPlot].dwDataMask, dh.m_Config.Elements()[nTest].dwDataMask);
  EXPECT_EQ(Run(&CDHContext::Worker_ReadData, nPlot), 0);
  EXPECT_EQ(Run(&CDHContext::Worker_ReadData, nTest), 0);
  EXPECT_EQ(Only().dwActionValue, dh.m_Config.Elements()[nPlot].dwDataMask | dh.m_Config.Elements()[nTest].dwDataMask);
  EXPECT_EQ(Listed(Only()), (std::vector<int>{nPlot, nTest}));
  EXPECT_EQ(Only().nElement, nPlot);

  // The bit is there already: the element gets a request of its own.
  EXPECT_EQ(Run(&CDHContext::Worker_ReadData, nTest), 0);
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(Listed(dh.m_Requests[Requests()[1]]), std::vector<int>{nTest});

  // A read already sent is never extended; a script's read marks the merged request.
  Dispatch();
  // After the dispatch the read for nTest alone is the one still waiting, so nPlotVolts joins that
  // one, and the sent read keeps its list of nPlot and nTest.
  EXPECT_EQ(dh.ReadData(nPlotVolts, RSRC_SCRIPT), 0);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Listed(dh.m_Requests[Requests()[0]]), (std::vector<int>{nTest, nPlotVolts}));
  EXPECT_EQ(dh.m_Requests[Requests()[0]].nRSource, RSRC_SCRIPT);
  EXPECT_EQ(Listed(dh.m_Requests[Replies()[0]]), (std::vector<int>{nPlot, nTest}));
}

// A read holds at most twenty elements: one more could not be reported by its answer,
// so it gets a read of its own.
TEST_F(MeasureTest, AReadWithAFullListLeavesTheNextElementAReadOfItsOwn) {
  int i = Queue(RT_READ_ANALOG, 0x1);
  dh.m_Requests[i].nElementCount = MAX_REQUEST_ELEMENTS;
  // Fills the list by hand, so the record is full without queueing that many real reads.
  for (int j = 0; j < MAX_REQUEST_ELEMENTS; ++j) dh.m_Requests[i].nElements[j] = 200 + j;
  const int nTest = E("TESTWEIGHT", "CURWEIGHT");
  EXPECT_EQ(Run(&CDHContext::Worker_ReadData, nTest), 0);
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(dh.m_Requests[i].nElementCount, MAX_REQUEST_ELEMENTS);
  // The mask must stay as it was along with the list: a bit added without its element would fetch
  // a value that no listed element stands for.
  EXPECT_EQ(dh.m_Requests[i].dwActionValue, 0x1u) << "the full read is left as it was";
  const RequestRecord& own = dh.m_Requests[Requests()[1]];
  EXPECT_EQ(own.nElementCount, 1);
  EXPECT_EQ(own.nElements[0], nTest);
  EXPECT_EQ(own.dwActionValue, dh.m_Config.Elements()[nTest].dwDataMask);
}

TEST_F(MeasureTest, ASetupHeldElementIsAnsweredAtOnce) {
  struct Case {
    const char* szPort;
    const char* szName;
    int nDataType;
  };
  const Case cases[] = {{"GENERAL", "WGTRETAREWARN", DT_REAL}, {"GENERAL", "UNITOFMEASURE", DT_TEXT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    // Starts each case with no notifications, so that exactly one is expected and Notes()[0]
    // belongs to the current element.
    dms.InitDMS(0, WM_DH_NOTIFY);
    const int e = E(c.szPort, c.szName);
    ASSERT_EQ(dh.m_Config.Elements()[e].nSource, SRC_SETUP);
    ASSERT_EQ(dh.m_Config.Elements()[e].nDataType, c.nDataType);
    EXPECT_EQ(Run(&CDHContext::Worker_ReadData, e), 0);
    ASSERT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_ANALOGDATA});
    const DH_Msg_DataValue v = Notes()[0].payload.dataValue;
    EXPECT_EQ(v.nElement, e);
    EXPECT_EQ(v.nDataType, c.nDataType);
    // The data type decides which payload member carries the value: fValue for DT_REAL, szValue
    // for DT_TEXT.
    if (c.nDataType == DT_REAL) {
      EXPECT_EQ(v.fValue, 0.3f);
    } else {
      EXPECT_STREQ(v.szValue, "ENGLISH");
    }
    EXPECT_TRUE(Requests().empty());
  }
  EXPECT_EQ(Run(&CDHContext::Worker_ReadData, 250), DH_OUT_OF_RANGE);
}

TEST_F(MeasureTest, ReadSwitchesQueuesOnePerCall) {
  EXPECT_EQ(Run(&CDHContext::Worker_ReadSwitches), 0);
  EXPECT_EQ(Run(&CDHContext::Worker_ReadSwitches), 0);
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(dh.m_Requests[Requests()[0]].nRType, RT_READ_SWITCHES);
  EXPECT_EQ(dh.m_Requests[Requests()[0]].dwActionValue, 0xFFFFFFFFu);
}

// Duplicates are judged per version type: type 2 asked twice makes one request, type 1 adds a
// second, and type 3 is refused with 625.
TEST_F(MeasureTest, VersionQueries) {
  EXPECT_EQ(Run(&CDHContext::Worker_GetVersionInfo, 0, 2), 0);
  EXPECT_EQ(Run(&CDHContext::Worker_GetVersionInfo, 0, 2), 0);
  EXPECT_EQ(Only().nRType, RT_QUERY_VERSION);
  EXPECT_EQ(Only().nRSource, RSRC_APPLICATION);
  EXPECT_EQ(Run(&CDHContext::Worker_GetVersionInfo, 0, 1), 0);
  EXPECT_EQ(Requests().size(), 2u);
  EXPECT_EQ(Run(&CDHContext::Worker_GetVersionInfo, 0, 3), 625);
  EXPECT_TRUE(Logged("Unrecognized value '3' when looking for 'Version Type'."));
}

TEST_F(MeasureTest, AFullRequestTableIs601AndNothingIsQueued) {
  int i = -1;
  // Takes every free record without queueing any, so the workers find none to use while Requests()
  // stays empty. With no waiting read to merge into, ReadData needs a record of its own too.
  while (dh.AllocRequest(&i) == 0) {
  }
  const int nPlot = E("PLOTWEIGHT", "CURWEIGHT");
  EXPECT_EQ(Run(&CDHContext::Worker_ReadData, nPlot), DH_TABLE_FULL);
  EXPECT_EQ(Run(&CDHContext::Worker_DoRetare, 0, 1), DH_TABLE_FULL);
  EXPECT_EQ(Run(&CDHContext::Worker_ReadSwitches), DH_TABLE_FULL);
  EXPECT_TRUE(Logged("All of the 'Request' tracking structures are in use."));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(MeasureTest, ApplySetupThatTheDriverCannotWriteIsReported) {
  // No template for the unit's setup file in the driver directory.
  ASSERT_EQ(pdd.PLMX_SetDirPath(app.Str().c_str()), 0);
  MVSetPauseDivisorForTests(100);
  const std::string before = app.Read("Active.dhs");
  // A script must be under way for its discard to be visible below.
  StartScript("DELAY,100\n");
  EXPECT_EQ(Run(&CDHContext::Worker_ApplySetup), 615);
  EXPECT_TRUE(Logged("Error initializing PDD. Error = "));
  EXPECT_TRUE(Logged(", 'Error updating setup file'."));
  EXPECT_EQ(app.Read("Active.dhs"), before) << "the active setup stays as it was";
  EXPECT_FALSE(app.Exists("Active.dhm"));
  EXPECT_EQ(dh.m_Script.State(), SCRIPT_NONE);
  EXPECT_EQ(dh.m_Script.ScriptHead(), -1) << "the script is discarded";
  ASSERT_TRUE(comms.WaitForType(145, 0, 2000)) << "the NOVRAM values go all the same";
}

TEST_F(MeasureTest, AUnitThatDoesNotComeUpIsReportedAndStartUpGoesOn) {
  dh.m_nPacketsReceived = 0;
  MVWcsCopy(dh.m_szPortName, DH_PORTNAME_CHARS, u"/dev/mvdh-none");
  int bFailed = 0;
  // The return value stays 0 although the link failed; the failure comes back through bFailed, the
  // state and the notification.
  EXPECT_EQ(dh.StartDeviceComms(-1, 1, &bFailed), 0);
  EXPECT_EQ(bFailed, 1);
  EXPECT_EQ(dh.m_nState, COMM_DOWN);
  ASSERT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_CCUNOTSTARTED});
  EXPECT_TRUE(Logged("Error initializing PDD. Error = 2, 'Windows error return code'."));
  // The port could not be opened: the driver's code says so, and no link error.
  const DH_Msg_LinkDown cause = Notes()[0].payload.linkDown;
  EXPECT_EQ(cause.nDriverError, 2);
  EXPECT_EQ(cause.nLinkError, 0);
  EXPECT_EQ(cause.nSystemError, 0);
  // Its own version query waits for the unit to be heard from.
  const RequestRecord& query = Only();
  EXPECT_EQ(query.nRType, RT_QUERY_VERSION);
  EXPECT_EQ(query.dwActionValue, 2u);
  EXPECT_EQ(query.nRSource, RSRC_DEVICE_HANDLER);
  EXPECT_EQ(dh.StartDeviceComms(-1, 1, &bFailed), 0);
  EXPECT_EQ(Requests().size(), 1u) << "one version query at a time";
  // The NOVRAM element table is filled in although the port never opened: its first entry holds an
  // index, not a negative value.
  EXPECT_GE(dh.m_nNovramElements[0], 0);
}

// ---------------------------------------------------------------------------------------
// Set tare from the application's thread
// ---------------------------------------------------------------------------------------

TEST_F(MeasureTest, AShutdownEndsThePassBeforeASetTareIsTakenIn) {
  // A selection handed over and the shutdown wait for the same pass of the main loop.
  dh.OpenSetTareHandOff();
  // Written straight into the hand-off, without VQMVH_SetTare. No other thread takes part here, as
  // MainLoop runs on the test's own thread.
  dh.m_SetTareHandOff.nSelections[dh.m_SetTareHandOff.nCount++] = 2;
  int nApp = -1, nSeq = 0;
  ASSERT_EQ(CVQMsgRouter::MRConnect(0, 30, &nApp, 0), 0);
  DHCommand shutdown{};
  shutdown.nCommand = DHC_SHUTDOWN;
  // Sent before MainLoop is entered, so the message and the selection are both waiting when the
  // first pass begins.
  ASSERT_EQ(CVQMsgRouter::MRSendMessage(nApp, DH_ROUTER_SLOT, &shutdown, &nSeq), 0);
  dh.m_hRouterEvent = CVQMsgRouter::MRGetEventHandle(dh.m_nRouterConn);

  EXPECT_EQ(dh.MainLoop(), 0);
  EXPECT_EQ(CVQMsgRouter::MRReadReply(nApp, nSeq, 0), 0) << "the shutdown was answered";
  EXPECT_TRUE(Requests().empty()) << "no step of the pass ran after the stop";
  EXPECT_EQ(dh.m_SetTareHandOff.nCount, 1);
  dh.CloseSetTareHandOff();
  CVQMsgRouter::MRDisconnect(nApp);
}

TEST(SetTareTest, SelectionsAreHandedOverAndBecomeRequestsInOrder) {
  TestDir log;
  ASSERT_EQ(CVLog::SetLogFile(log.File("dh.log").c_str()), 0);
  CDHContext& dh = TheDHContext();
  CMVDeviceHandler app;
  EXPECT_EQ(app.VQMVH_SetTare(3), VQ_ERR_STRUCT_NOT_FOUND) << "no device-handler thread";

  ASSERT_EQ(dh.ResetRequestTable(), 0);
  dh.OpenSetTareHandOff();
  // Several application threads at once, while the device-handler thread takes them in.
  std::thread callers[4];
  for (unsigned t = 0; t < 4; ++t)
    callers[t] = std::thread([&app, t] {
      for (unsigned n = 0; n < 10; ++n) EXPECT_EQ(app.VQMVH_SetTare(t * 100 + n), 0);
    });
  int nTaken = 0;
  // The test thread plays the device-handler thread. Nothing leaves the queue meanwhile, so the
  // count reaches 40, four callers with ten calls each, once every hand-over has become a request.
  while (nTaken < 40) {
    EXPECT_EQ(dh.TakeSetTareHandOffs(), 0);
    nTaken = dh.m_General.nRequestCount;
  }
  for (std::thread& t : callers) t.join();
  std::vector<int> seen(4, 0);
  for (int i = dh.m_General.nRequestHead; i >= 0; i = dh.m_Requests[i].nNext) {
    const RequestRecord& r = dh.m_Requests[i];
    EXPECT_EQ(r.nRType, RT_SET_TARE);
    EXPECT_EQ(r.nRSource, RSRC_APPLICATION);
    unsigned t = r.dwActionValue / 100, n = r.dwActionValue % 100;
    // Has to stop the test on failure, since t is used as an index into seen on the next line.
    ASSERT_LT(t, 4u);
    EXPECT_EQ(n, static_cast<unsigned>(seen[t])) << "each caller's calls stay in order";
    ++seen[t];
  }
  EXPECT_EQ(seen, std::vector<int>(4, 10));

  // Each hand-over is promised a record: once every free record is promised the call
  // fails with 601, and the device-handler thread lends no one a promised record.
  ASSERT_EQ(dh.ResetRequestTable(), 0);
  int i = -1;
  // Borrows one record without queueing it, which leaves MAX_REQUESTS - 1 to be promised.
  ASSERT_EQ(dh.AllocRequest(&i), 0);
  for (int n = 0; n < MAX_REQUESTS - 1; ++n) ASSERT_EQ(app.VQMVH_SetTare(1), 0);
  EXPECT_EQ(app.VQMVH_SetTare(1), DH_TABLE_FULL);
  std::string text = log.Read("dh.log");
  EXPECT_NE(text.find("All of the 'Request' tracking structures are in use."), std::string::npos);
  int j = -1;
  // Nothing is queued yet, but one record is lent and the others are promised, so the handler's
  // own allocation has to fail as well.
  EXPECT_EQ(dh.AllocRequest(&j), DH_TABLE_FULL);
  EXPECT_EQ(dh.TakeSetTareHandOffs(), 0);
  EXPECT_EQ(dh.m_General.nRequestCount, MAX_REQUESTS - 1) << "every promise kept";
  EXPECT_EQ(app.VQMVH_SetTare(2), DH_TABLE_FULL) << "the table is full now";
  // Returning the borrowed record frees exactly one place, so one more hand-over succeeds and the
  // queue ends at the full MAX_REQUESTS.
  dh.GiveBackRequest(i);
  EXPECT_EQ(app.VQMVH_SetTare(2), 0);
  EXPECT_EQ(dh.TakeSetTareHandOffs(), 0);
  EXPECT_EQ(dh.m_General.nRequestCount, MAX_REQUESTS);

  dh.CloseSetTareHandOff();
  EXPECT_EQ(app.VQMVH_SetTare(3), VQ_ERR_STRUCT_NOT_FOUND);
  // Detaches the log from its file before the test directory goes out of scope.
  CVLog::SetLogFile(nullptr);
}
