// The bulk density operations: the requests they queue and the sub-commands those send,
// and the completion of the readings and setup replies in the caller's structure, the
// device handler's copy and the caller's window.
#include "bdswindow.h"
#include "ops_fixture.h"
#include "platform/mvtesthooks.h"

using namespace mvdh;

namespace {

// Copies by length, so zero bytes inside a structure are compared too. The pointer must have at
// least n readable bytes behind it.
std::string Bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

// Readings or setup bytes as the unit sends them: distinct values from nFirst on.
std::string Data(std::size_t n, int nFirst) {
  // Data(40, 1) gives the bytes 1 to 40. Start values are chosen so that nFirst + n stays below
  // 256, which keeps the bytes of one reply distinct and free of zeros.
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(nFirst + static_cast<int>(i));
  return s;
}

// A bulk density reply: the letter, its counter, the data.
std::string Reply(char cLetter, std::uint8_t byCounter, const std::string& data) {
  // The braces build a string of exactly two characters, so a counter of 0 stays in the reply as a
  // byte and does not end the string.
  return std::string{cLetter, static_cast<char>(byCounter)} + data;
}

// Sends bulk density commands the way a client does, through RunCommand with a filled parameter
// block, and reads the results from the caller's structure, the handler's copy and a test window.
class BdsTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    MVSetPauseDivisorForTests(100);  // the pause after a failed handler is not looked at
    // Reading requests carry the harvest test weight element, so it has to be looked up before a
    // command is queued. A null pointer is accepted when the gate override is of no interest.
    dh.FindHarvestElements(nullptr);
    ASSERT_EQ(dh.m_nHarvestTestWeight, E("MOISTURESENSOR", "TESTWEIGHT"));
  }
  void TearDown() override {
    MVSetPauseDivisorForTests(1);
    OpsTest::TearDown();
  }
  // A routed bulk density command as its stub fills the block.
  int Call(int nCommand, HWND hWnd, void* pData = nullptr) {
    DHCommand cmd{};
    cmd.nCommand = nCommand;
    cmd.hWindow = hWnd;
    // The block is raw bytes, so the address itself is copied into its slot. With the default
    // nullptr, the operation runs without a caller's structure.
    std::memcpy(cmd.Params.byRaw + DH_PARAMS_ADDRESS_OFFSET, &pData, sizeof pData);
    return dh.RunCommand(cmd);
  }
  // The sub-command letter and counter of the last packet sent.
  std::string SentCommand() { return PayloadOf(comms.Packets().back()).substr(0, 2); }

  BdsWindow window;
};

}  // namespace

TEST_F(BdsTest, EachOperationQueuesItsRequestAndSendsItsSubCommand) {
  struct Case {
    int nCommand;
    int nRType;
    char cLetter;
    bool bStructure;
    bool bAnswered;
  };
  const Case cases[] = {
      {DHC_BDS_CYCLEDATA, RT_BDS_CYCLE_DATA, 'z', true, true},
      {DHC_BDS_READDATA, RT_BDS_READ_DATA, '~', true, true},
      {DHC_BDS_GETSETUP, RT_BDS_GET_SETUP, 'x', true, true},
      {DHC_BDS_PUTSETUP, RT_BDS_PUT_SETUP, 'v', true, false},
      {DHC_BDS_DUMP, RT_BDS_DUMP, 'r', false, false},
      {DHC_BDS_LEVEL, RT_BDS_LEVEL, 't', false, false},
      {DHC_BDS_TAREACC, RT_BDS_TARE_ACC, 'l', false, false},
      {DHC_BDS_TARELC, RT_BDS_TARE_LC, 'n', false, false},
      {DHC_BDS_RESETSETUP, RT_BDS_RESET_SETUP, 'j', false, false},
      {DHC_BDS_OPENCUP, RT_BDS_OPEN_CUP, 'p', false, false},
      {DHC_BDS_CLOSECUP, RT_BDS_CLOSE_CUP, 'q', false, false},
  };
  // One structure serves all cases because just its address is compared; no answer comes in this
  // test, so nothing is written through it.
  BDS_SETUP_STRUCT structure{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cLetter);
    // A reading or setup request from the previous case still waits for its answer and would hold
    // up the next dispatch.
    ASSERT_EQ(dh.m_Requests.ResetRequestTable(), 0);
    // The commands without a structure take no address, whatever the block holds.
    ASSERT_EQ(Call(c.nCommand, 40 + c.cLetter, &structure), 0);
    ASSERT_EQ(Requests().size(), 1u);
    const RequestRecord& r = dh.m_Requests[Requests()[0]];
    EXPECT_EQ(r.nRType, c.nRType);
    EXPECT_EQ(r.nMsgType, MSG_ANSWER_ONCE);
    EXPECT_EQ(r.nRSource, RSRC_APPLICATION);
    // The handle is derived from the letter, for example 40 + 'z' = 162, so it differs from case
    // to case and a value left over from an earlier request would be noticed.
    EXPECT_EQ(r.hBDSWindow, static_cast<HWND>(40 + c.cLetter));
    EXPECT_EQ(r.pBDSData, c.bStructure ? &structure : nullptr);
    const bool bReadings = c.nRType == RT_BDS_CYCLE_DATA || c.nRType == RT_BDS_READ_DATA;
    EXPECT_EQ(r.nElement, bReadings ? dh.m_nHarvestTestWeight : -1);
    EXPECT_EQ(r.dwActionValue, 0xFFFFFFFFu);
    EXPECT_EQ(r.nPortNumber, -1);
    EXPECT_EQ(r.nElementCount, 0);
    EXPECT_EQ(r.nElements[0], -1);

    const std::string sPayload = PayloadOf(Dispatch());
    EXPECT_EQ(sPayload[0], c.cLetter);
    // A setup write carries the letter, the counter and the 34 bytes of the setup: 2 + 34 = 36.
    // The others send the first two alone.
    EXPECT_EQ(sPayload.size(), c.cLetter == 'v' ? 36u : 2u);
    EXPECT_EQ(Replies().size(), c.bAnswered ? 1u : 0u) << "only readings and setup wait";
    EXPECT_TRUE(Requests().empty());
  }
}

TEST_F(BdsTest, AScriptsRequestCarriesItsSourceAndReleasesTheScript) {
  StartScript("GET,BDS\n");
  ASSERT_EQ(dh.ScriptStep(), 0) << Log();
  ASSERT_EQ(Requests().size(), 1u);
  const RequestRecord& r = dh.m_Requests[Requests()[0]];
  EXPECT_EQ(r.nRType, RT_BDS_CYCLE_DATA);
  EXPECT_EQ(r.nRSource, RSRC_SCRIPT);
  const ScriptCommand& get = dh.m_Script.Command(dh.m_Script.ScriptHead());
  // Sending the request does not finish the command. The script stays on it until the readings
  // arrive, so the steps after it can rely on them.
  EXPECT_NE(get.nStatus, CMD_DONE) << "it waits for the cycle data";
  Dispatch();
  EXPECT_EQ(Answer(150, Reply('z', 0, Data(40, 1))), 0);
  EXPECT_EQ(get.nStatus, CMD_DONE) << "the readings reply releases the command";
  EXPECT_EQ(dh.ScriptStep(), 0);
  EXPECT_EQ(dh.m_Script.State(), SCRIPT_READY) << "the script has run to its end";

  // The script's extend command goes out as 'h' and waits for nothing.
  ASSERT_EQ(dh.BDSRequest(RT_BDS_EXTEND, window.Handle(), nullptr, RSRC_SCRIPT), 0);
  EXPECT_EQ(PayloadOf(Dispatch()).substr(0, 1), "h");
  EXPECT_TRUE(Replies().empty());
}

TEST_F(BdsTest, AFullRequestTableIs601AndNothingIsSent) {
  int i = -1;
  // Uses up all records, so both kinds of command, with and without a structure, fail before
  // anything is queued.
  while (dh.m_Requests.AllocRequest(&i) == 0) {
  }
  BDS_READINGS_STRUCT readings{};
  EXPECT_EQ(Call(DHC_BDS_READDATA, window.Handle(), &readings), DH_TABLE_FULL);
  EXPECT_EQ(Call(DHC_BDS_OPENCUP, window.Handle()), DH_TABLE_FULL);
  EXPECT_TRUE(Logged("All of the 'Request' tracking structures are in use."));
  EXPECT_TRUE(Requests().empty());
  // With nothing queued, the dispatcher reports success and sends no packet.
  EXPECT_EQ(dh.DispatchRequest(), 0);
  EXPECT_TRUE(comms.Packets().empty());
}

// The request keeps the address of the caller's structure and no copy of it. The caller must
// therefore keep the structure alive until the packet has gone out; here 250.5 is sent and not the
// 1.0 it held when queued.
TEST_F(BdsTest, ThePutSetupIsReadWhenItIsSentNotWhenItIsQueued) {
  BDS_SETUP_STRUCT setup{};
  setup.fSetupA[0] = 1.0f;
  ASSERT_EQ(Call(DHC_BDS_PUTSETUP, window.Handle(), &setup), 0);
  // The caller changes its structure while the request waits.
  setup.fSetupA[0] = 250.5f;
  setup.wSetup[6] = 0xBEEF;
  setup.fSetupB[1] = -3.25f;
  // The length 2 keeps the counter byte 0 after the letter; the setup follows exactly as it lies
  // in memory.
  EXPECT_EQ(PayloadOf(Dispatch()), std::string("v\0", 2) + Bytes(&setup, sizeof setup));
  EXPECT_TRUE(window.Messages().empty()) << "a setup write is not answered";
}

TEST_F(BdsTest, ARepliedReadingOrSetupGoesToTheCallerAndToTheWindowWithTheHandlersCopy) {
  BDS_READINGS_STRUCT readings{};
  BDS_SETUP_STRUCT setup{};
  struct Case {
    const char* szWhat;
    int nCommand;
    void* pStructure;  // may be none: the window still gets the handler's copy
    char cLetter;
    std::size_t nBytes;
    std::uint32_t uMsg;
    const void* pCopy;
  };
  const Case cases[] = {
      {"cycle data", DHC_BDS_CYCLEDATA, &readings, 'z', 40, WM_BDS_READINGS, &dh.m_BDSReadings},
      {"reading without a structure", DHC_BDS_READDATA, nullptr, '~', 40, WM_BDS_READINGS,
       &dh.m_BDSReadings},
      {"setup", DHC_BDS_GETSETUP, &setup, 'x', 34, WM_BDS_SETUP, &dh.m_BDSSetup},
      {"setup without a structure", DHC_BDS_GETSETUP, nullptr, 'x', 34, WM_BDS_SETUP,
       &dh.m_BDSSetup},
  };
  int nFirst = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    window.Clear();
    // The data start at 51, 101, 151 and 201 in turn, so bytes left in the handler's copy by an
    // earlier case cannot pass for the new reply.
    const std::string data = Data(c.nBytes, nFirst += 50);
    ASSERT_EQ(Call(c.nCommand, window.Handle(), c.pStructure), 0);
    Dispatch();
    const std::string sSent = SentCommand();
    ASSERT_EQ(Answer(150, Reply(c.cLetter, static_cast<std::uint8_t>(sSent[1]), data)), 0);
    ASSERT_EQ(window.Messages().size(), 1u);
    const BdsWindow::Message m = window.Messages()[0];
    EXPECT_EQ(m.uMsg, c.uMsg);
    EXPECT_EQ(m.wParam, 0u);
    // The window gets the address of the handler's own copy even when the caller gave a structure.
    // The next reply of the same kind overwrites that copy, so a window has to take what it needs
    // from it in time.
    EXPECT_EQ(m.lParam, reinterpret_cast<std::intptr_t>(c.pCopy));
    EXPECT_EQ(m.bytes, data);
    EXPECT_EQ(Bytes(c.pCopy, c.nBytes), data);
    if (c.pStructure) {
      EXPECT_EQ(Bytes(c.pStructure, c.nBytes), data);
    }
    EXPECT_TRUE(Replies().empty()) << "the request is released";
  }
  EXPECT_TRUE(Notes().empty()) << "no notification of the queue";
}

// Requests are sent one at a time, and each answer goes to the oldest send. Two reads of the same
// kind can so be queued with different structures without mixing up their data.
TEST_F(BdsTest, TwoCycleReadsCarryConsecutiveCountersAndCompleteInOrder) {
  BDS_READINGS_STRUCT first{}, second{};
  ASSERT_EQ(Call(DHC_BDS_CYCLEDATA, window.Handle(), &first), 0);
  ASSERT_EQ(Call(DHC_BDS_GETSETUP, window.Handle()), 0);
  ASSERT_EQ(Call(DHC_BDS_CYCLEDATA, window.Handle(), &second), 0);
  Dispatch();
  const std::uint8_t k = static_cast<std::uint8_t>(SentCommand()[1]);
  // Nothing more goes out until the first is answered.
  EXPECT_EQ(dh.DispatchRequest(), 0);
  EXPECT_EQ(comms.Packets().size(), 1u);
  ASSERT_EQ(Answer(150, Reply('z', k, Data(40, 1))), 0);
  // The setup read between them has a counter of its own.
  Dispatch();
  ASSERT_EQ(Answer(150, Reply('x', 0, Data(34, 1))), 0);
  Dispatch();
  EXPECT_EQ(SentCommand()[0], 'z');
  // k + 1 is an int, so both sides are narrowed to a byte: after 255 the counter goes on with 0.
  EXPECT_EQ(static_cast<std::uint8_t>(SentCommand()[1]), static_cast<std::uint8_t>(k + 1));
  ASSERT_EQ(Answer(150, Reply('z', k + 1, Data(40, 101))), 0);

  ASSERT_EQ(window.Messages().size(), 3u);
  EXPECT_EQ(window.Messages()[0].bytes, Data(40, 1));
  EXPECT_EQ(window.Messages()[1].uMsg, WM_BDS_SETUP);
  EXPECT_EQ(window.Messages()[2].bytes, Data(40, 101));
  // Checked after the second answer, which would have overwritten the first structure if the
  // finished request were still linked to it.
  EXPECT_EQ(Bytes(&first, 40), Data(40, 1)) << "the second answer is not the first caller's";
  EXPECT_EQ(Bytes(&second, 40), Data(40, 101));
}

TEST_F(BdsTest, RepliesNobodyWaitsForAreIgnoredAlsoWhenTheyComeAfterTheTimeOut) {
  // Nobody asked.
  EXPECT_EQ(Receive(150, Reply('z', 3, Data(40, 1))), 0);
  EXPECT_EQ(Receive(150, Reply('x', 3, Data(34, 1))), 0);
  EXPECT_TRUE(window.Messages().empty());
  // The handler's copy still holds the zeros it started with, so an unasked reply is dropped
  // before its data are copied.
  EXPECT_EQ(Bytes(&dh.m_BDSReadings, 40), std::string(40, '\0')) << "the copy is not touched";

  // A reading whose answer is overdue goes back to the head of the queue; its late answer
  // then finds nothing waiting, and the one to the new send completes it.
  BDS_READINGS_STRUCT readings{};
  ASSERT_EQ(Call(DHC_BDS_READDATA, window.Handle(), &readings), 0);
  Dispatch();
  const std::uint8_t k = static_cast<std::uint8_t>(SentCommand()[1]);
  // Moves the time stamp 10000 ticks back, which makes the answer overdue without a wait.
  dh.m_Requests[Replies()[0]].dwTimeStamp = MVGetTickCount() - 10000;
  // An unrelated packet is enough to have the waiting requests checked; the overdue one then
  // returns to the request queue.
  EXPECT_EQ(Receive(PTYPE_NO_ERROR, ""), 0);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Receive(150, Reply('~', k, Data(40, 1))), 0);
  EXPECT_TRUE(window.Messages().empty());
  EXPECT_EQ(Bytes(&readings, 40), std::string(40, '\0'));
  Dispatch();
  // The repeated send takes a fresh counter and does not reuse k, so its answer can be told from
  // the late one.
  EXPECT_EQ(static_cast<std::uint8_t>(SentCommand()[1]), static_cast<std::uint8_t>(k + 1));
  EXPECT_EQ(Answer(150, Reply('~', k + 1, Data(40, 61))), 0);
  ASSERT_EQ(window.Messages().size(), 1u);
  EXPECT_EQ(Bytes(&readings, 40), Data(40, 61));
}

TEST_F(BdsTest, AWindowThatIsGoneLosesItsMessageAndTheHandlerGoesOn) {
  BdsWindow gone;
  // The handle value is kept from before the window is destroyed, so the command is queued with a
  // number that no longer names a window.
  const HWND hGone = gone.Handle();
  gone.Destroy();
  for (HWND hWnd : {hGone, HWND{0}}) {
    SCOPED_TRACE(hWnd);
    BDS_READINGS_STRUCT readings{};
    ASSERT_EQ(Call(DHC_BDS_READDATA, hWnd, &readings), 0);
    Dispatch();
    // Both passes answer with counter 0 although the counter advances with each send, so the
    // request completes by its letter.
    EXPECT_EQ(Answer(150, Reply('~', 0, Data(40, 1))), 0);
    EXPECT_EQ(Bytes(&readings, 40), Data(40, 1)) << "the data are in place all the same";
    // The log keeps growing over the passes; the window number in the text ties the entry to the
    // current one.
    EXPECT_TRUE(Logged("The bulk density readings message to window " + std::to_string(hWnd) +
                       " failed. Error="));
    EXPECT_TRUE(Replies().empty());
  }
  // The next caller is served as ever.
  ASSERT_EQ(Call(DHC_BDS_GETSETUP, window.Handle()), 0);
  Dispatch();
  EXPECT_EQ(Answer(150, Reply('x', 0, Data(34, 9))), 0);
  ASSERT_EQ(window.Messages().size(), 1u);
  EXPECT_EQ(window.Messages()[0].bytes, Data(34, 9));
}

TEST_F(BdsTest, AShortReplyFillsOnlyWhatItCarries) {
  BDS_READINGS_STRUCT readings;
  // Fills the structure with a value that is neither 0 nor in the reply, so bytes left untouched
  // can be told from bytes that were cleared.
  std::memset(&readings, 0x55, sizeof readings);
  ASSERT_EQ(Call(DHC_BDS_CYCLEDATA, window.Handle(), &readings), 0);
  Dispatch();
  // Three readings only; the frame's check bytes follow them.
  EXPECT_EQ(Answer(150, Reply('z', 0, Data(12, 1))), 0);
  // The 28 bytes the reply does not cover end up as 0 and not as 0x55: neither old contents nor
  // the frame's check bytes show up as readings.
  EXPECT_EQ(Bytes(&readings, 40), Data(12, 1) + std::string(28, '\0'));
  EXPECT_TRUE(Logged("Bulk density reply 'z' holds 12 of its 40 data bytes."));
  // A short reply still completes the request, so the window is told as usual and the shortfall is
  // seen in the log alone.
  EXPECT_EQ(window.Messages().size(), 1u);
}
