// Reading several elements at once and the definitions of continuous reads: which
// requests a multiple read leaves on the queue, its refusals, and how a continuous read is
// started, changed and stopped.
#include "ops_fixture.h"

#include <algorithm>
#include <climits>

using namespace mvdh;

namespace {

class ReadsTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    nPlot = E("PLOTWEIGHT", "CURWEIGHT");
    nPlotVolts = E("PLOTWEIGHT", "CURVOLTS");
    nTest = E("TESTWEIGHT", "CURWEIGHT");
    nWarn = E("GENERAL", "WGTRETAREWARN");  // held in the setup
    nUnused = MAX_ELEMENTS - 1;
    ASSERT_NE(dh.m_Config.Elements()[nUnused].nInUse, IN_USE);
  }
  int ReadMult(std::vector<int> elements) { return ReadMult(static_cast<int>(elements.size()), elements); }
  int ReadMult(int nCount, std::vector<int> elements) {
    DHCommand cmd{};
    cmd.Params.array.nCount = nCount;
    for (std::size_t i = 0; i < elements.size() && i < DH_MAX_ARRAY_ELEMENTS; ++i)
      cmd.Params.array.nElements[i] = elements[i];
    return dh.Worker_ReadMultData(cmd);
  }
  // The element lists of the requests waiting, in queue order.
  std::vector<std::vector<int>> Lists() const {
    std::vector<std::vector<int>> v;
    for (int i : Requests()) {
      const RequestRecord& r = dh.m_Requests[i];
      v.emplace_back(r.nElements, r.nElements + r.nElementCount);
    }
    return v;
  }
  std::vector<int> Continuous() const { return Walk(dh.m_General.nContinuousHead); }
  std::uint32_t Mask(int e) const { return dh.m_Config.Elements()[e].dwDataMask; }

  int nPlot = -1, nPlotVolts = -1, nTest = -1, nWarn = -1, nUnused = -1;
};

}  // namespace

TEST_F(ReadsTest, AMultipleReadMergesWhatLacksTheBitsAndGivesTheRestRequestsOfTheirOwn) {
  ASSERT_NE(Mask(nPlot), Mask(nTest));
  ASSERT_NE(Mask(nPlot), Mask(nPlotVolts));
  using Lists_ = std::vector<std::vector<int>>;
  struct Case {
    const char* szWhat;
    std::vector<int> waiting;  // a read already on the queue for these elements
    std::vector<int> elements;
    Lists_ expected;
  };
  const Case cases[] = {
      {"different bits share one request", {}, {nPlot, nTest}, {{nPlot, nTest}}},
      {"the same bit twice: two requests", {}, {nPlot, nPlot}, {{nPlot}, {nPlot}}},
      {"a bit the target has: a request of its own", {}, {nPlot, nTest, nPlot},
       {{nPlot, nTest}, {nPlot}}},
      {"a waiting read without the bits takes them", {nPlotVolts}, {nPlot, nTest},
       {{nPlotVolts, nPlot, nTest}}},
      {"a waiting read with the bit: a new target", {nPlot}, {nPlot, nTest},
       {{nPlot}, {nPlot, nTest}}},
      {"merged into the waiting read, then its bit again", {nPlot}, {nTest, nPlot},
       {{nPlot, nTest}, {nPlot}}},
      {"a setup-held element is answered, not requested", {}, {nWarn, nPlot}, {{nPlot}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    ASSERT_EQ(dh.ResetRequestTable(), 0);
    dms.InitDMS(0, WM_DH_NOTIFY);
    if (!c.waiting.empty()) {
      std::uint32_t dwMask = 0;
      for (int e : c.waiting) dwMask |= Mask(e);
      Queue(RT_READ_ANALOG, dwMask, c.waiting);
    }
    EXPECT_EQ(ReadMult(c.elements), 0);
    EXPECT_EQ(Lists(), c.expected);
    for (int i : Requests()) {
      const RequestRecord& r = dh.m_Requests[i];
      std::uint32_t dwMask = 0;
      for (int j = 0; j < r.nElementCount; ++j) dwMask |= Mask(r.nElements[j]);
      EXPECT_EQ(r.dwActionValue, dwMask) << "each request asks for what its elements need";
      EXPECT_EQ(r.nRType, RT_READ_ANALOG);
      EXPECT_EQ(r.nRSource, RSRC_APPLICATION);
    }
    const bool bSetupHeld = c.elements[0] == nWarn;
    EXPECT_EQ(NoteCodes(), bSetupHeld ? std::vector<int>{DH_NOTIFY_ANALOGDATA} : std::vector<int>{});
  }
}

TEST_F(ReadsTest, AMultipleReadRefusesBadCountsAndStopsAtTheFirstBadElement) {
  for (int nCount : {0, -1, 21}) {
    SCOPED_TRACE(nCount);
    EXPECT_EQ(ReadMult(nCount, {nPlot}), DH_OUT_OF_RANGE);
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(Logged("Value '" + std::to_string(nCount) + "' is out of range for 'Element Count'."));
  }
  // The elements before a bad one stay handled; none after it is.
  for (int nBad : {250, -3, nUnused}) {
    SCOPED_TRACE(nBad);
    ASSERT_EQ(dh.ResetRequestTable(), 0);
    EXPECT_EQ(ReadMult({nPlot, nTest, nBad, nPlotVolts}), DH_OUT_OF_RANGE);
    EXPECT_EQ(Lists(), (std::vector<std::vector<int>>{{nPlot, nTest}}));
    EXPECT_TRUE(Logged("Value '" + std::to_string(nBad) + "' is out of range for 'Element Number'."));
  }
  // A full table ends the read with 601.
  ASSERT_EQ(dh.ResetRequestTable(), 0);
  int i = -1;
  while (dh.AllocRequest(&i) == 0) {
  }
  EXPECT_EQ(ReadMult({nPlot}), DH_TABLE_FULL);
}

TEST_F(ReadsTest, AContinuousReadIsStartedChangedAndStopped) {
  const std::uint32_t dwBefore = MVGetTickCount();
  EXPECT_EQ(dh.ReadDataContinuous(nPlot, 1000), 0);
  ASSERT_EQ(Continuous().size(), 1u);
  const int d = Continuous()[0];
  const RequestRecord& r = dh.m_Requests[d];
  EXPECT_EQ(r.nRType, RT_READ_ANALOG);
  EXPECT_EQ(r.nMsgType, MSG_CONTINUOUS);
  EXPECT_EQ(r.nElement, nPlot);
  EXPECT_EQ(r.nElementCount, 1);
  EXPECT_EQ(r.nElements[0], nPlot);
  EXPECT_EQ(r.dwActionValue, Mask(nPlot));
  EXPECT_EQ(r.nPeriod, 1000);
  EXPECT_EQ(r.nRSource, RSRC_APPLICATION);
  EXPECT_EQ(r.nValueIndex, -1);
  EXPECT_LE(MVTickElapsed(r.dwTimeStamp, dwBefore), 1000u) << "stamped with the call's tick";
  EXPECT_TRUE(Requests().empty());

  // A new period replaces the old one; when it was last served stays.
  const std::uint32_t dwStamp = r.dwTimeStamp;
  EXPECT_EQ(dh.ReadDataContinuous(nPlot, 500), 0);
  EXPECT_EQ(Continuous(), std::vector<int>{d});
  EXPECT_EQ(r.nPeriod, 500);
  EXPECT_EQ(r.dwTimeStamp, dwStamp);

  // Stopping drops what is pending for the element, and only that.
  EXPECT_EQ(dh.ReadDataContinuous(nTest, 700), 0);
  ASSERT_EQ(dh.QueueElementValue(DH_NOTIFY_ANALOGDATA, nPlot), 0);
  ASSERT_EQ(dh.QueueElementValue(DH_NOTIFY_ANALOGDATA, nTest), 0);
  ASSERT_EQ(dh.QueueElementValue(DH_NOTIFY_ANALOGDATA, nPlot), 0);
  int nReply = -1;
  ASSERT_EQ(dh.NewRequest(RT_READ_ANALOG, Mask(nPlot), RSRC_APPLICATION, &nReply), 0);
  dh.m_Requests[nReply].nElement = nPlot;
  ListContinuousElement(dh.m_Requests[nReply], nPlot);  // the continuous read's, sent
  ASSERT_EQ(dh.QueueReply(nReply, POS_TAIL), 0);
  EXPECT_EQ(dh.ReadDataContinuous(nPlot, 0), 0);
  ASSERT_EQ(Continuous().size(), 1u);
  EXPECT_EQ(dh.m_Requests[Continuous()[0]].nElement, nTest);
  EXPECT_TRUE(Replies().empty());
  ASSERT_EQ(Notes().size(), 1u);
  EXPECT_EQ(Notes()[0].payload.dataValue.nElement, nTest);
  EXPECT_TRUE(Logged("Deleting Msg From Msg Queue, Element Number: " + std::to_string(nPlot)));
  EXPECT_TRUE(Logged("Deleting Reply From Reply Queue, Element Number: " + std::to_string(nPlot)));

  // A negative period stops too; stopping what does not run is no error.
  EXPECT_EQ(dh.ReadDataContinuous(nTest, -5), 0);
  EXPECT_TRUE(Continuous().empty());
  EXPECT_EQ(dh.ReadDataContinuous(nTest, 0), 0);
  EXPECT_EQ(dh.ReadDataContinuous(nTest, INT_MIN), 0);
  EXPECT_TRUE(Continuous().empty());
}

TEST_F(ReadsTest, TheFirstContinuousReadingIsDueOnePeriodAfterTheCall) {
  EXPECT_EQ(dh.ReadDataContinuous(nWarn, 1000), 0);
  EXPECT_EQ(dh.ReadDataContinuous(nPlot, INT_MAX), 0) << "a huge period is a period";
  ASSERT_EQ(dh.ContinuousReadStep(), 0);
  EXPECT_TRUE(Notes().empty());
  EXPECT_TRUE(Requests().empty());

  // Once its period has passed the setup-held element is answered from its value, each
  // period, and never asked of the unit; the huge period is still far off.
  for (int n = 1; n <= 3; ++n) {
    for (int d : Continuous())
      if (dh.m_Requests[d].nElement == nWarn) dh.m_Requests[d].dwTimeStamp -= 1000;
    ASSERT_EQ(dh.ContinuousReadStep(), 0);
    EXPECT_EQ(Notes().size(), static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(Notes().back().payload.dataValue.nElement, nWarn);
}

TEST_F(ReadsTest, AContinuousReadRefusesElementsThatNameNothing) {
  for (int nBad : {250, -1, nUnused}) {
    SCOPED_TRACE(nBad);
    EXPECT_EQ(dh.ReadDataContinuous(nBad, 1000), DH_OUT_OF_RANGE);
    EXPECT_EQ(dh.ReadDataContinuous(nBad, 0), DH_OUT_OF_RANGE);
  }
  EXPECT_TRUE(Continuous().empty());
  int i = -1;
  while (dh.AllocRequest(&i) == 0) {
  }
  EXPECT_EQ(dh.ReadDataContinuous(nPlot, 1000), DH_TABLE_FULL);
}

// A stop takes away only what the continuous read put on the queues. The application's
// own read of the element, waiting to go or waiting for its answer, is answered.
TEST_F(ReadsTest, AStoppedContinuousReadLeavesTheApplicationsOwnReadOfItsElement) {
  ASSERT_EQ(dh.ReadData(nPlot, RSRC_APPLICATION), 0);
  const int nOwn = Requests().at(0);
  for (bool bSent : {false, true}) {
    SCOPED_TRACE(bSent ? "sent" : "waiting");
    if (bSent) Dispatch();
    ASSERT_EQ(dh.ReadDataContinuous(nPlot, 60000), 0);
    ASSERT_EQ(dh.ReadDataContinuous(nPlot, 0), 0);
    EXPECT_TRUE(Continuous().empty());
    EXPECT_EQ(bSent ? Replies() : Requests(), std::vector<int>{nOwn});
    EXPECT_EQ(dh.m_Requests[nOwn].nElementCount, 1);
    EXPECT_EQ(dh.m_Requests[nOwn].nElements[0], nPlot);
  }
  ASSERT_EQ(Answer(132, DataPayload("A", {2.5f})), 0);
  ASSERT_EQ(Notes().size(), 1u);
  EXPECT_EQ(Notes()[0].payload.dataValue.nElement, nPlot);
  EXPECT_EQ(Notes()[0].payload.dataValue.fValue, 2.5f);
}

// Reads that carry an element for a continuous read and others for the application: the
// stop takes its element out of the read and leaves the rest to be answered.
TEST_F(ReadsTest, AStoppedContinuousReadTakesOutOnlyTheElementsItListed) {
  ASSERT_EQ(dh.ReadDataContinuous(nPlot, 100), 0);
  ASSERT_EQ(dh.ReadDataContinuous(nTest, 100), 0);
  for (int d : Continuous()) dh.m_Requests[d].dwTimeStamp -= 100;
  ASSERT_EQ(dh.ContinuousReadStep(), 0);
  ASSERT_EQ(Lists(), (std::vector<std::vector<int>>{{nPlot, nTest}}));
  ASSERT_EQ(dh.ReadData(nPlotVolts, RSRC_APPLICATION), 0);  // joins: its bit is not asked yet
  ASSERT_EQ(dh.ReadData(nTest, RSRC_APPLICATION), 0);       // its bit is: a read of its own
  ASSERT_EQ(Lists(), (std::vector<std::vector<int>>{{nPlot, nTest, nPlotVolts}, {nTest}}));

  ASSERT_EQ(dh.ReadDataContinuous(nTest, 0), 0);
  EXPECT_EQ(Lists(), (std::vector<std::vector<int>>{{nPlot, nPlotVolts}, {nTest}}));
  ASSERT_EQ(dh.ReadDataContinuous(nPlot, 0), 0);
  EXPECT_EQ(Lists(), (std::vector<std::vector<int>>{{nPlotVolts}, {nTest}}));
  EXPECT_EQ(dh.m_Requests[Requests()[0]].nElement, nPlotVolts);

  // The continuous read's own request, with nothing left to read, leaves.
  ASSERT_EQ(dh.ResetRequestTable(), 0);
  ASSERT_EQ(dh.ReadDataContinuous(nPlot, 100), 0);
  dh.m_Requests[Continuous()[0]].dwTimeStamp -= 100;
  ASSERT_EQ(dh.ContinuousReadStep(), 0);
  ASSERT_EQ(Requests().size(), 1u);
  ASSERT_EQ(dh.ReadDataContinuous(nPlot, 0), 0);
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(Logged("Deleting Request From Request Queue, Element Number: " + std::to_string(nPlot)));
}

// Definitions never take the records that reads and commands need: once the continuous
// queue holds what it may, a new definition is refused at the call with 601 (a new period
// for one held is still taken), while single reads, gate commands and prints still get a
// record, and the continuous step still finds records for its reads.
TEST_F(ReadsTest, ContinuousDefinitionsLeaveRecordsForReadsAndCommands) {
  std::vector<int> held;
  int nRefused = 0;
  for (int e = 0; e < MAX_ELEMENTS; ++e) {
    const int nResult = dh.ReadDataContinuous(e, 1000);
    if (nResult == 0) held.push_back(e);
    if (nResult == DH_TABLE_FULL) ++nRefused;
    EXPECT_TRUE(nResult == 0 || nResult == DH_TABLE_FULL || nResult == DH_OUT_OF_RANGE) << nResult;
  }
  ASSERT_GT(nRefused, 0) << "the sample has more elements than may be read continuously";
  EXPECT_TRUE(Logged("All of the 'Request' tracking structures are in use."));
  EXPECT_EQ(dh.ReadDataContinuous(held.front(), 500), 0);
  EXPECT_EQ(Continuous().size(), held.size());

  for (int d : Continuous()) dh.m_Requests[d].dwTimeStamp -= 1000;
  ASSERT_EQ(dh.ContinuousReadStep(), 0);
  std::vector<int> listed;
  for (const auto& list : Lists()) {
    EXPECT_LE(list.size(), static_cast<std::size_t>(MAX_REQUEST_ELEMENTS));
    listed.insert(listed.end(), list.begin(), list.end());
  }
  std::vector<int> measured;
  for (int e : held)
    if (dh.m_Config.Elements()[e].nSource == SRC_DEVICE) measured.push_back(e);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, measured) << "every measured element read once, none lost";

  const std::size_t nWaiting = Requests().size();
  EXPECT_EQ(dh.ReadData(nPlot, RSRC_APPLICATION), 0);
  DHCommand gate{};
  gate.Params.data.nElement = E("HOPPERGATE", "ACTSTATUS");
  EXPECT_EQ(dh.Worker_OpenActuator(gate), 0);
  EXPECT_EQ(dh.QueuePrint(0, "still room"), 0);
  EXPECT_EQ(Requests().size(), nWaiting + 3);
}
