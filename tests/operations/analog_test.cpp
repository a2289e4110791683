// Analog and retare data: which letter lands in which element, the EM moisture value, the
// tare check, the retare and set-tare chains, and the data a Bintrak unit sends unasked.
#include "config/dhconfigedit.h"
#include "ops_fixture.h"
#include "platform/mvtesthooks.h"

#include <cmath>

using namespace mvdh;

namespace {

// Every letter the unit can report, each with a value of its own: (index + 1) x 1.5.
const std::string kLetters = "AaBbcCdDEFIJKLmMnNPpQRsStTUVwWz";

// Builds the payload layout the decoder reads: the letters, a NUL, then four bytes per letter in
// the same order. With 31 letters that is 31 + 1 + 124 = 156 bytes. A value belongs to a letter
// purely by position, so the loop must append exactly four bytes on every pass.
std::string AllLetters(std::int32_t nI = 77) {
  std::string p = kLetters;
  p.push_back('\0');
  for (std::size_t i = 0; i < kLetters.size(); ++i) {
    if (kLetters[i] == 'I') {
      p.append(reinterpret_cast<const char*>(&nI), 4);
      continue;
    }
    // Multiples of 1.5 this small are exact in a float, which is why the tests can compare with
    // EXPECT_EQ instead of a tolerance.
    float f = static_cast<float>(i + 1) * 1.5f;
    p.append(reinterpret_cast<const char*>(&f), 4);
  }
  return p;
}
// Mirrors the formula in AllLetters: D stands at index 7, so it gives 8 x 1.5 = 12. A letter that
// is not in the list gives 0, because npos + 1 wraps to 0. Not valid for I, whose slot holds nI.
float ValueOfLetter(char c) { return static_cast<float>(kLetters.find(c) + 1) * 1.5f; }

// Plays the unit's side of an analog exchange: Sent puts a request where it waits for an answer,
// the fixture's Receive delivers the data, and Reported reads what the application was told.
class AnalogTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    // The divisor outlives the test object, so TearDown has to put it back to 1 or later tests
    // would run with shortened pauses.
    MVSetPauseDivisorForTests(100);
  }
  void TearDown() override {
    MVSetPauseDivisorForTests(1);
    OpsTest::TearDown();
  }
  // A request as the dispatcher leaves it, on the reply queue.
  int Sent(int nRType, std::uint32_t dwAction, std::vector<int> elements = {}) {
    // Skips the dispatcher: the record goes straight to the reply queue and no packet is sent. The
    // returned index stays valid for looking into the record until the answer releases it.
    int i = -1;
    EXPECT_EQ(dh.NewRequest(nRType, dwAction, RSRC_APPLICATION, &i), 0);
    // Appending through nElementCount keeps the caller's order, and the notifications follow that
    // order.
    for (int e : elements) dh.m_Requests[i].nElements[dh.m_Requests[i].nElementCount++] = e;
    // A reply that has waited too long is put back on the request queue, so the record needs a
    // current time stamp to stay where it is.
    dh.m_Requests[i].dwTimeStamp = MVGetTickCount();
    EXPECT_EQ(dh.QueueReply(i, POS_TAIL), 0);
    return i;
  }
  // The reported value of the first AnalogData (or harvest) notification for an element.
  float Reported(int nElement, int nCode = DH_NOTIFY_ANALOGDATA) {
    // The search stops at the first match, so a test that reports the same element several times
    // has to empty the notifications in between.
    for (const DeviceMessage& m : Notes())
      if (m.nMsgCode == nCode && m.payload.dataValue.nElement == nElement) return m.payload.dataValue.fValue;
    ADD_FAILURE() << "no notification for element " << nElement;
    return -1.0f;
  }
  int Reading() { return E("PLOTWEIGHT", "CURWEIGHT"); }  // a real element measured by the unit
};

}  // namespace

// Sets one data bit at a time on the same element and answers with every letter present, so a
// wrong mapping shows up as another letter's value. Bit 0x200000 appears twice because its letter
// depends on the device type: F on one, Q on a Bintrak unit. Bit 0x80 runs on a 3CELL unit, since
// on DEV_TWINHCAP the value for D is computed and not copied.
TEST_F(AnalogTest, EachDataBitTakesTheValueOfItsLetter) {
  struct Case {
    std::uint32_t dwMask;
    int nDeviceType;
    char cLetter;  // 0: the element keeps its value
  };
  const Case cases[] = {
      {0x1, DEV_TWINHCAP, 'A'},        {0x2, DEV_TWINHCAP, 'a'},        {0x4, DEV_TWINHCAP, 'B'},
      {0x8, DEV_TWINHCAP, 'b'},        {0x10, DEV_TWINHCAP, 'P'},       {0x20, DEV_TWINHCAP, 'Q'},
      {0x80, DEV_3CELL, 'D'},          {0x100, DEV_TWINHCAP, 'd'},      {0x200, DEV_TWINHCAP, 'M'},
      {0x400, DEV_TWINHCAP, 'm'},      {0x800, DEV_TWINHCAP, 'N'},      {0x1000, DEV_TWINHCAP, 'n'},
      {0x2000, DEV_TWINHCAP, 'T'},     {0x10000, DEV_TWINHCAP, 'U'},    {0x20000, DEV_TWINHCAP, 'W'},
      {0x40000, DEV_TWINHCAP, 'w'},    {0x80000, DEV_TWINHCAP, 'E'},    {0x200000, DEV_TWINHCAP, 'F'},
      {0x200000, DEV_BINTRAK, 'Q'},    {0x400000, DEV_TWINHCAP, 'L'},   {0x800000, DEV_TWINHCAP, 'R'},
      {0x1000000, DEV_TWINHCAP, 'V'},  {0x8000000, DEV_TWINHCAP, 'C'},  {0x10000000, DEV_TWINHCAP, 'c'},
      {0x20000000, DEV_TWINHCAP, 'J'}, {0x40000000, DEV_TWINHCAP, 'K'}, {0x4000, DEV_TWINHCAP, 0},
      {0, DEV_TWINHCAP, 0},
  };
  const int e = Reading();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.dwMask << " on device type " << c.nDeviceType);
    // Empties the notifications of the previous case; otherwise Reported would find the old one
    // first.
    dms.InitDMS(0, WM_DH_NOTIFY);
    CConfigurationEdit(dh.m_Config).General().nDeviceType = c.nDeviceType;
    CConfigurationEdit(dh.m_Config).Elements()[e].dwDataMask = c.dwMask;
    // The letters' values are all positive, so -9 still standing afterwards proves that nothing
    // was stored. That is the expected outcome for masks 0x4000 and 0.
    V(e).dValue = -9.0;
    Sent(RT_READ_ANALOG, c.dwMask, {e});
    EXPECT_EQ(Receive(PTYPE_ANALOG_DATA, AllLetters()), 0);
    float fExpected = c.cLetter ? ValueOfLetter(c.cLetter) : -9.0f;
    EXPECT_EQ(V(e).dValue, static_cast<double>(fExpected));
    // The notification does not depend on a letter being found: for the two cases without one, the
    // application gets the old -9.
    EXPECT_EQ(Reported(e), fExpected) << "reported either way";
    EXPECT_TRUE(Replies().empty());
  }
}

TEST_F(AnalogTest, TheSampleCountIsAnInteger) {
  const int e = E("GENERAL", "SAMPLECOUNT");
  // The rest of the test relies on the setup giving this element the bit for I, so it stops here
  // if that changes.
  ASSERT_EQ(dh.m_Config.Elements()[e].dwDataMask, 0x4000000u);
  Sent(RT_READ_ANALOG, 0x4000000, {e});
  EXPECT_EQ(Receive(PTYPE_ANALOG_DATA, AllLetters(1234)), 0);
  // The four bytes have to be taken as an integer. Read as a float, the pattern of 1234 would be a
  // tiny fraction.
  EXPECT_EQ(V(e).nValue, 1234);
  ASSERT_EQ(Notes().size(), 1u);
  EXPECT_EQ(Notes()[0].payload.dataValue.nDataType, DT_INTEGER);
  EXPECT_EQ(Notes()[0].payload.dataValue.nValue, 1234);
}

TEST_F(AnalogTest, EveryElementOfARequestIsReportedInOrder) {
  const int nPlot = Reading(), nTest = E("TESTWEIGHT", "CURWEIGHT");
  // Mask 0x5 is 0x1 for A plus 0x4 for B. The elements are listed the other way round from the
  // letters, so the B value 4.5 must come first: the order is the request's, not the payload's.
  Sent(RT_READ_ANALOG, 0x5, {nTest, nPlot});
  EXPECT_EQ(Receive(PTYPE_ANALOG_DATA, DataPayload("AB", {2.5f, 4.5f})), 0);
  ASSERT_EQ(Notes().size(), 2u);
  EXPECT_EQ(Notes()[0].payload.dataValue.nElement, nTest);
  EXPECT_EQ(Notes()[0].payload.dataValue.fValue, 4.5f);
  EXPECT_EQ(Notes()[1].payload.dataValue.fValue, 2.5f);
}

TEST_F(AnalogTest, DataNobodyAskedForIs631ExceptOnABintrakUnit) {
  // An empty packet is enough here, because the missing request record decides the result before
  // any letter is looked at.
  EXPECT_EQ(dh.ProcessAnalogData(*std::make_unique<DecodedPacket>(), 9), 631);
  EXPECT_TRUE(Logged("Reply from IOS with packet ID 9 has no request record."));
  EXPECT_TRUE(Notes().empty());
}

// A retare's data answer that comes a second time (the unit sent it again after a lost
// ACK) while the next read waits: it is the frame just taken once more, carries none of
// the read's letters, and must not answer the read with 0.
TEST_F(AnalogTest, AReplySentAgainDoesNotAnswerTheReadThatWaitsNow) {
  const int nPlot = Reading(), nWeight = E("GENERAL", "WGTRETAREVALUE");
  // Holds P, d, M, n, L and R but not A, the letter nPlot waits for. Taken as the read's answer,
  // it would have no value to give.
  const std::string tares = DataPayload("PdMnLR", {0.25f, 0.5f, 1.75f, 1300.0f, 2.75f, 3.25f});
  Sent(RT_GET_RETARE_DATA, 0x10, {nWeight});
  EXPECT_EQ(Receive(PTYPE_ANALOG_DATA, tares, 41), 0);
  EXPECT_EQ(V(nWeight).dValue, 0.25);
  // The first answer has already notified the application, so the checks below compare with this
  // count and not with zero.
  const std::size_t nNotes = Notes().size();

  int i = Sent(RT_READ_ANALOG, 0x1, {nPlot});
  // The waiting read has a packet ID of its own, 42, while the repeated frame still carries 41.
  dh.m_Requests[i].byPacketId = 42;
  EXPECT_EQ(Receive(PTYPE_ANALOG_DATA, tares, 41), 0);
  EXPECT_EQ(Notes().size(), nNotes);
  EXPECT_TRUE(Logged("Frame of type 132 with packet ID 41 repeats the frame taken"));
  EXPECT_EQ(Replies(), std::vector<int>{i}) << "the read still waits for its answer";

  // Packet ID 7 differs from the last frame's 41, so this one is not taken for a repeat and its A
  // completes the read.
  EXPECT_EQ(Receive(PTYPE_ANALOG_DATA, DataPayload("A", {12.5f}), 7), 0);
  ASSERT_EQ(Notes().size(), nNotes + 1);
  EXPECT_EQ(Reported(nPlot), 12.5f);
  EXPECT_TRUE(Replies().empty());
}

// On DEV_TWINHCAP the reported value comes from the change in frequency and voltage since the
// tare: (1250 - 1200) x 0.01 + (0.512 - 0.4) x 2 + 3 = 0.5 + 0.224 + 3 = 3.724. The 7.0 sent for D
// is then ignored.
TEST_F(AnalogTest, TheEMMoistureValueIsComputedForD) {
  const int nEM = E("MOISTURESENSOR", "TESTWEIGHT");  // its data bit asks for D
  V(E("GENERAL", "TAREFREQ")).dValue = 1250.0;
  V(E("GENERAL", "TAREVOLTS")).dValue = 0.512;
  V(E("MOISTURESENSOR", "EMFCOEF")).dValue = 0.01;
  V(E("MOISTURESENSOR", "EMVCOEF")).dValue = 2.0;
  V(E("MOISTURESENSOR", "EMZCOEF")).dValue = 3.0;
  // The readings arrive as floats, and 0.4f widened to double is not quite 0.4. Starting from the
  // float literal and narrowing once at the end keeps the expected value bit for bit equal to the
  // reported one.
  const double dn = 1200.0f, dd = 0.4f;
  const float fExpected = static_cast<float>((1250.0 - dn) * 0.01 + (0.512 - dd) * 2.0 + 3.0);
  struct Case {
    const char* szWhat;
    int nDeviceType;
    float fM;
    float fReported;
  };
  const Case cases[] = {
      {"computed", DEV_TWINHCAP, 12.0f, fExpected},
      {"no grain below 4 % moisture", DEV_TWINHCAP, 3.9f, 0.0f},
      {"a Bintrak unit reports D as sent", DEV_BINTRAK, 3.9f, 7.0f},
      {"so does a 3CELL unit", DEV_3CELL, 12.0f, 7.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    dms.InitDMS(0, WM_DH_NOTIFY);
    CConfigurationEdit(dh.m_Config).General().nDeviceType = c.nDeviceType;
    // Mask 0x1380 is 0x80 + 0x100 + 0x200 + 0x1000, the bits of D, d, M and n: besides D itself,
    // the computation needs tare voltage, moisture and frequency readings.
    Sent(RT_READ_ANALOG, 0x1380, {nEM});
    EXPECT_EQ(Receive(PTYPE_ANALOG_DATA, DataPayload("DdMn", {7.0f, 0.4f, c.fM, 1200.0f})), 0);
    EXPECT_EQ(Reported(nEM), c.fReported);
  }
}

// The check type picks what is judged: 1 moisture, 2 weight, 3 both. A value outside the type is
// reported as 0 whatever the unit sent, as with the weight of 9 in the first case. In the fourth
// case |-2.5| exceeds the limit of 2, so the check is out of tare although moisture 0.5 is within
// 1.
TEST_F(AnalogTest, ATareCheckIsJudgedAgainstTheWarningLimits) {
  V(E("GENERAL", "WGTRETAREWARN")).dValue = 2.0;
  V(E("GENERAL", "MOISTRETAREWARN")).dValue = 1.0;
  struct Case {
    const char* szWhat;
    int nType;
    float fP, fM;
    int nOut;
    float fWeight, fMoisture;
  };
  const Case cases[] = {
      {"moisture beyond 100 reads as 0", 1, 9.0f, 150.0f, 0, 0.0f, 0.0f},
      {"moisture over its limit", 1, 0.0f, 1.5f, 1, 0.0f, 1.5f},
      {"weight within", 2, 1.5f, 50.0f, 0, 1.5f, 0.0f},
      {"both, the weight by its absolute value", 3, -2.5f, 0.5f, 1, -2.5f, 0.5f},
      {"negative moisture reads as 0", 3, 0.1f, -0.5f, 0, 0.1f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    // A script paused by its tare check.
    ASSERT_EQ(Command(DHC_CLEARSCRIPT), 0);
    StartScript("CHECKTARE,ALL\nSAVEDATA\n");
    ASSERT_EQ(dh.ScriptStep(), 0);
    ASSERT_TRUE(dh.m_Script.Paused());
    dms.InitDMS(0, WM_DH_NOTIFY);
    // Set after the script step, so that the case's own type is in force when the answer is
    // judged.
    dh.m_nCheckTareType = c.nType;
    Sent(RT_CHECK_TARE, 0x210);
    EXPECT_EQ(Receive(PTYPE_ANALOG_DATA, DataPayload("PM", {c.fP, c.fM})), 0);
    ASSERT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_TARERESULT});
    const DH_Msg_TareResult r = Notes()[0].payload.tareResult;
    EXPECT_EQ(r.nOutOfTare, c.nOut);
    EXPECT_EQ(r.fWeight, c.fWeight);
    EXPECT_EQ(r.fMoisture, c.fMoisture);
    // A result within bounds lets the script go on by itself; one out of bounds keeps it paused.
    EXPECT_EQ(dh.m_Script.Paused(), c.nOut == 1) << "a script waits on a tare out of bounds";
    EXPECT_TRUE(Replies().empty());
  }
  EXPECT_TRUE(Logged("Retare Weight:-2.500000. Moisture:0.500000"));
}

TEST_F(AnalogTest, ATareCheckWithoutItsFourElementsIs632) {
  // Taking one of the two warning limits out of use leaves three of the four elements the check
  // looks up.
  CConfigurationEdit(dh.m_Config).Elements()[E("GENERAL", "WGTRETAREWARN")].nInUse = NOT_IN_USE;
  dh.m_nCheckTareType = 3;
  int i = Sent(RT_CHECK_TARE, 0x210);
  EXPECT_EQ(dh.ProcessAnalogData(*std::make_unique<DecodedPacket>(), dh.m_Requests[i].byPacketId), 632);
  EXPECT_TRUE(Logged("4 elements expected for retare, only 3 found."));
  EXPECT_TRUE(Notes().empty());
  // The record sits at the head of the free list, so the error path releases it too and a failed
  // check costs no request record.
  EXPECT_EQ(dh.m_General.nFreeHead, i) << "the record is given back";
}

TEST_F(AnalogTest, ARetareAsksForTheTaresThenStoresAndSavesThem) {
  const int nWeight = E("GENERAL", "WGTRETAREVALUE"), nMoist = E("GENERAL", "MOISTRETAREVALUE"),
            nVolts = E("GENERAL", "TAREVOLTS"), nFreq = E("GENERAL", "TAREFREQ"),
            nLeft = E("LEFTLEVELDETECT", "TARELEVEL"), nRight = E("RIGHTLEVELDETECT", "TARELEVEL");
  int i = Sent(RT_RETARE, 0xF7);
  // The zeros in this first answer are not stored. It only signals that the retare is done, and
  // the same record is turned into a read of the new tares.
  EXPECT_EQ(Receive(PTYPE_RETARE_DATA, DataPayload("Pdmn", {0, 0, 0, 0})), 0);
  ASSERT_EQ(Requests(), std::vector<int>{i}) << "the same record, queued again";
  const RequestRecord& r = dh.m_Requests[i];
  EXPECT_EQ(r.nRType, RT_GET_RETARE_DATA);
  // The mask is the sum of the tare letters' bits: P 0x10, d 0x100, M 0x200, n 0x1000, L 0x400000
  // and R 0x800000.
  EXPECT_EQ(r.dwActionValue, 0xC01310u);
  EXPECT_EQ(std::vector<int>(r.nElements, r.nElements + r.nElementCount),
            (std::vector<int>{nWeight, nMoist, nVolts, nFreq, nLeft, nRight}));
  EXPECT_TRUE(Notes().empty());

  // The letters go out in ascending bit order, which differs from the element order above. The
  // length 7 is given because the closing NUL is part of the payload.
  EXPECT_EQ(PayloadOf(Dispatch()), std::string("PdMnLR\0", 7));
  EXPECT_EQ(Answer(PTYPE_ANALOG_DATA, DataPayload("PdMnLR", {0.25f, 0.5f, 1.75f, 1300.0f, 2.75f, 3.25f})), 0);
  EXPECT_EQ(V(nWeight).dValue, 0.25);
  EXPECT_EQ(V(nVolts).dValue, 0.5);
  // Moisture is second among the elements but third in the payload; it gets 1.75 because values
  // are matched by letter, not by position.
  EXPECT_EQ(V(nMoist).dValue, 1.75);
  EXPECT_EQ(V(nFreq).dValue, 1300.0);
  EXPECT_EQ(V(nLeft).dValue, 2.75);
  EXPECT_EQ(V(nRight).dValue, 3.25);
  EXPECT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_RETARECOMPLETE});
  std::string saved = app.Read("Active.dhs");
  EXPECT_NE(saved.find("WGTRETAREVALUE : 0.250000"), std::string::npos);
  EXPECT_NE(saved.find("TAREFREQ : 1300.000000"), std::string::npos);
  EXPECT_TRUE(Replies().empty());
  EXPECT_TRUE(Requests().empty());
}

TEST_F(AnalogTest, ABintrakRetareAsksForJAndKToo) {
  CConfigurationEdit(dh.m_Config).General().nDeviceType = DEV_BINTRAK;
  int i = Sent(RT_RETARE, 0xF1);
  EXPECT_EQ(Receive(PTYPE_RETARE_DATA, ""), 0);
  // Against the mask of the other retare, this adds J (0x20000000) and K (0x40000000), while the
  // bit for R (0x800000) is not set.
  EXPECT_EQ(dh.m_Requests[i].dwActionValue, 0x60401310u);
}

TEST_F(AnalogTest, ASetTareStoresOnlyTheSelectedTares) {
  const int nWeight = E("GENERAL", "WGTRETAREVALUE"), nMoist = E("GENERAL", "MOISTRETAREVALUE");
  const double dMoistBefore = V(nMoist).dValue;
  int i = Sent(RT_SET_TARE, 2);
  // Fills the record's element list from its action value, here 2, which selects the weight tare
  // alone. The answer is stored through this list, so it has to be filled before the answer
  // arrives.
  dh.CollectTareElements(dh.m_Requests[i]);
  EXPECT_EQ(Receive(PTYPE_RETARE_DATA, DataPayload("P", {0.0f})), 0);
  ASSERT_EQ(Requests(), std::vector<int>{i});
  EXPECT_EQ(dh.m_Requests[i].nRType, RT_SET_TARE_DATA);
  // Unlike a retare, the follow-up keeps the selection value and does not turn it into a mask of
  // data bits; the request still goes out as P.
  EXPECT_EQ(dh.m_Requests[i].dwActionValue, 2u);
  EXPECT_EQ(PayloadOf(Dispatch()), std::string("P\0", 2));
  // The unit sends an M as well. Since moisture was not selected, its 9.0 must not reach the
  // moisture tare.
  EXPECT_EQ(Answer(PTYPE_ANALOG_DATA, DataPayload("PM", {0.0625f, 9.0f})), 0);
  EXPECT_EQ(V(nWeight).dValue, 0.0625);
  EXPECT_EQ(V(nMoist).dValue, dMoistBefore);
  EXPECT_TRUE(Notes().empty()) << "no RetareComplete";
  EXPECT_NE(app.Read("Active.dhs").find("WGTRETAREVALUE : 0.062500"), std::string::npos);
}

// Values are stored before the setup is saved and are not rolled back when the save fails. The
// caller gets the save's error, the completion notice is held back, and the record is still
// released.
TEST_F(AnalogTest, ASaveThatFailsIsTheResultAndTheValuesStayStored) {
  const int nWeight = E("GENERAL", "WGTRETAREVALUE");
  MVWcsCopy(dh.m_szAppDir, DH_APPDIR_CHARS, u"/nonexistent/dir");
  int i = Sent(RT_GET_RETARE_DATA, 0x10, {nWeight});
  auto decoded = std::make_unique<DecodedPacket>();
  ASSERT_EQ(pdd.DecodePacket(*decoded, FakeComms::FrameRecord(132, DataPayload("P", {0.5f})).byFrame), 0);
  EXPECT_NE(dh.ProcessAnalogData(*decoded, dh.m_Requests[i].byPacketId), 0);
  EXPECT_EQ(V(nWeight).dValue, 0.5);
  EXPECT_TRUE(Notes().empty()) << "no RetareComplete without the save";
  EXPECT_EQ(dh.m_General.nFreeHead, i);
}

TEST_F(AnalogTest, HarvestElementsComeFromTheLastPortOfEachType) {
  // Starts at -1, so a 0 afterwards shows that the search itself wrote the flag.
  int bOverride = -1;
  dh.FindHarvestElements(&bOverride);
  EXPECT_EQ(bOverride, 0);
  EXPECT_EQ(dh.m_nHarvestSampleCount, E("GENERAL", "SAMPLECOUNT"));
  EXPECT_EQ(dh.m_nHarvestTotalWeight, -1) << "the sample keeps its total weights on analog ports";
  EXPECT_EQ(dh.m_nHarvestMoisture, E("MOISTURESENSOR", "MOISTURE"));
  EXPECT_EQ(dh.m_nHarvestTestWeight, E("MOISTURESENSOR", "TESTWEIGHT"));
  EXPECT_EQ(dh.m_nHarvestSMFactor, E("SLOPESENSOR", "SMFACTOR"));

  // A gate override on the general port; the slope factor moved to an earlier analog port.
  const int nOverride = E("HOPPERGATE", "GATEOVERRIDE");
  CConfigurationEdit(dh.m_Config).Elements()[nOverride].nPortNumber = 0;
  MVStrCopy(V(nOverride).szValue, VALUE_TEXT_BYTES, "YES");
  const int nFactor = E("SLOPESENSOR", "SMFACTOR");
  CConfigurationEdit(dh.m_Config).Elements()[nFactor].nPortNumber = dh.m_Config.Elements()[Reading()].nPortNumber;
  dh.FindHarvestElements(&bOverride);
  EXPECT_EQ(bOverride, 1);
  // The element still exists, but on a port that is not the last of its type. The second search
  // also has to clear the index found by the first, or the old one would remain.
  EXPECT_EQ(dh.m_nHarvestSMFactor, -1);
}

TEST_F(AnalogTest, ABintrakUnitsHarvestDataIsReportedWithoutARequest) {
  CConfigurationEdit(dh.m_Config).General().nDeviceType = DEV_BINTRAK;
  const int nTest = E("MOISTURESENSOR", "TESTWEIGHT"), nMoist = E("MOISTURESENSOR", "MOISTURE"),
            nCount = E("GENERAL", "SAMPLECOUNT");
  EXPECT_EQ(Receive(PTYPE_CYCLE_DATA, DataPayload("DMI", {6.5f, 14.25f, 0.0f})), 0);
  // The total weight has no element in this setup; the other three arrive, in order.
  std::vector<int> reported;
  for (const DeviceMessage& m : Notes()) {
    EXPECT_EQ(m.nMsgCode, DH_NOTIFY_CYCLEDATA);
    reported.push_back(m.payload.dataValue.nElement);
  }
  EXPECT_EQ(reported, (std::vector<int>{nTest, nMoist, nCount}));
  EXPECT_EQ(Reported(nTest, DH_NOTIFY_CYCLEDATA), 6.5f);
  EXPECT_EQ(V(nMoist).dValue, 14.25);
  EXPECT_TRUE(Replies().empty());

  // Unasked analog data names all six harvest elements.
  dms.InitDMS(0, WM_DH_NOTIFY);
  // The frame carries just D and M, yet four elements are reported: notifications follow the
  // element list and not the letters that came.
  EXPECT_EQ(Receive(PTYPE_ANALOG_DATA, DataPayload("DM", {1.0f, 2.0f})), 0);
  EXPECT_EQ(NoteCodes(), std::vector<int>(4, DH_NOTIFY_ANALOGDATA)) << "test, moisture, count, factor";
}

// Cycle data without a request is accepted silently on two machine types and refused with 631 on
// the other two. Neither outcome notifies the application or leaves a record waiting.
TEST_F(AnalogTest, HarvestDataOnOtherMachines) {
  struct Case {
    int nDeviceType;
    int nResult;
  };
  for (const Case& c : {Case{DEV_REGULARBUCKET, 0}, Case{DEV_FORAGE, 0}, Case{DEV_TWINHCAP, 631},
                        Case{DEV_3CELL, 631}}) {
    SCOPED_TRACE(c.nDeviceType);
    CConfigurationEdit(dh.m_Config).General().nDeviceType = c.nDeviceType;
    EXPECT_EQ(dh.ProcessCycleData(*std::make_unique<DecodedPacket>(), 4), c.nResult);
    EXPECT_TRUE(Notes().empty());
    EXPECT_TRUE(Replies().empty());
  }
}

TEST_F(AnalogTest, NoFreeRecordForUnaskedData) {
  CConfigurationEdit(dh.m_Config).General().nDeviceType = DEV_BINTRAK;
  int i = -1;
  // Takes every free record, so the handler cannot get the one it needs to process unasked data on
  // a Bintrak unit.
  while (dh.AllocRequest(&i) == 0) {
  }
  EXPECT_EQ(dh.ProcessCycleData(*std::make_unique<DecodedPacket>(), 4), DH_TABLE_FULL);
  EXPECT_TRUE(Logged("Error Creating BTRequestMsg,Error:601"));
}

TEST_F(AnalogTest, TheSampleBintrakSetupGivesEveryHarvestValueAnElement) {
  std::filesystem::copy_file(std::filesystem::path(MVDH_DATA_DIR) / "setups/BINTRAK/Default.dhs",
                             app.File("Bintrak.dhs"));
  // The fixture's setup is already loaded, so it is cleared first and the elements found below
  // come from the Bintrak file.
  ASSERT_EQ(dh.m_Config.ResetConfiguration(), 0);
  ASSERT_EQ(dh.m_Config.LoadSetup(*dh.m_pSetupFile, app.Wide().c_str(), u"Bintrak.dhs"), 0);
  int bOverride = -1;
  dh.FindHarvestElements(&bOverride);
  EXPECT_EQ(bOverride, 0) << "GATEOVERRIDE NO";
  // Includes the total weight, which stayed at -1 with the fixture's own setup.
  for (int nElement : {dh.m_nHarvestTotalWeight, dh.m_nHarvestTestWeight, dh.m_nHarvestMoisture,
                       dh.m_nHarvestSampleCount, dh.m_nHarvestSMFactor, dh.m_nHarvestUncompWeight})
    EXPECT_GE(nElement, 0);
}
