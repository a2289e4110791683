// The module information, the element lookups by port and name and by number, and the
// walk over the elements in use, on a context loaded from a small setup.
#include "config/dhconfigedit.h"
#include "config/MVSetupFile.h"
#include "core/dhcontext.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace mvdh;

namespace {

// Checks how elements are found in a context without a thread: by port and name, by number, and by
// walking over those in use. Tests fill the configuration either by loading a setup text, which
// numbers the elements in sequence, or by marking elements directly, which can leave gaps and bad
// values. They then pass a DHCommand to a worker and read the answer from the same block, so what
// an earlier call left in it matters. The walk keeps its position in the configuration and not in
// the block, so its calls depend on the ones before.
class InfoTest : public ::testing::Test {
 protected:
  InfoTest() : m_pDH(std::make_unique<CDHContext>()), dh(*m_pDH) {
    dh.m_pSetupFile = &file;
    dh.m_Config.ResetConfiguration();
  }
  ~InfoTest() override { dh.m_pSetupFile = nullptr; }

  // The assertion makes this helper return void, and a failure leaves only the helper, not the
  // test that called it.
  void Load(const std::string& text) {
    dir.Write("s.dhs", text);
    ASSERT_EQ(dh.m_Config.LoadSetup(*dh.m_pSetupFile, dir.Wide().c_str(), u"s.dhs"), 0) << dh.m_szMsg;
  }
  // Elements in use at exactly these numbers, on port 3.
  void UseElements(std::initializer_list<int> elements) {
    // Writes straight into the table, so the numbers may have gaps such as 1 to 7, which the walk
    // tests need.
    for (int n : elements) {
      CConfigurationEdit(dh.m_Config).Elements()[n].nInUse = IN_USE;
      CConfigurationEdit(dh.m_Config).Elements()[n].nPortNumber = 3;
      MVStrCopy(CConfigurationEdit(dh.m_Config).Elements()[n].szName, ELEMENT_NAME_BYTES, ("E" + std::to_string(n)).c_str());
    }
    // The walk reports the port's name with each element, so the port the elements point to needs
    // one.
    MVStrCopy(CConfigurationEdit(dh.m_Config).Ports()[3].szName, NAME_CHARS + 1, "PORT3");
  }
  int Lookup(const char* szPort, const char* szElement, int* pnElement, int* pnType) {
    DHCommand cmd{};
    MVStrCopy(cmd.szText, DH_TEXT_SIZE, szPort);
    MVStrCopy(cmd.Params.data.szValue, sizeof cmd.Params.data.szValue, szElement);
    // A value no lookup gives, so a type the worker failed to set cannot pass for an answer.
    cmd.Params.data.nDataType = -7;
    int nResult = dh.Worker_GetElementNumber(cmd);
    *pnElement = cmd.Params.data.nElement;
    *pnType = cmd.Params.data.nDataType;
    return nResult;
  }
  std::string Msg() const { return dh.m_szMsg; }

  TestDir dir;
  MVSetupFile file;
  std::unique_ptr<CDHContext> m_pDH;
  CDHContext& dh;
};

// Numbers run on across the ports in file order: port 3 takes 0 to 2 and port 5 takes 3 and 4.
// WGTRETAREVALUE is on both, as 0 and 3, so a lookup that ignored the port would show.
const char* const kSetup =
    "<Start:Port>\nPortNumber : 3\nType : General\nName : Gen Port\n"
    "WGTRETAREVALUE : 1\nTEMPOFFSET : 2\nACTTYPE : Hydraulic\n<End:Port>\n"
    "<Start:Port>\nPortNumber : 5\nType : Analog\nName : Scale\nWGTRETAREVALUE : 1\n"
    "SAMPLECOUNT : 2\n<End:Port>\n";

TEST_F(InfoTest, ModuleInformationIs126) {
  DHCommand cmd{};
  EXPECT_EQ(dh.Worker_GetModuleInfo(cmd), 126);
}

TEST_F(InfoTest, LookupByPortAndNameNormalisesBoth) {
  Load(kSetup);
  struct Case {
    const char* szPort;
    const char* szElement;
    int nElement;
    int nType;
  };
  // Blanks and tabs are dropped and case is ignored on both texts: "\tGen\tPort" becomes GENPORT,
  // which is also what the stored "Gen Port" becomes.
  const Case cases[] = {
      {"GENPORT", "WGTRETAREVALUE", 0, DT_REAL},
      {"  gen port ", "WgtRetare Value", 0, DT_REAL},
      {"\tGen\tPort", "temp offset", 1, DT_REAL},
      {"scale", "wgtretarevalue", 3, DT_REAL},
      {"Scale", "Sample Count", 4, DT_INTEGER},
      {"GenPort", "ActType", 2, DT_TEXT},
  };
  for (const Case& c : cases) {
    int nElement = -5, nType = -5;
    EXPECT_EQ(Lookup(c.szPort, c.szElement, &nElement, &nType), 0) << c.szPort;
    EXPECT_EQ(nElement, c.nElement) << c.szPort << " " << c.szElement;
    EXPECT_EQ(nType, c.nType) << c.szPort << " " << c.szElement;
  }
}

TEST_F(InfoTest, LookupMissesGiveElementAndDataTypeMinusOne) {
  Load(kSetup);
  // One block for every call, as the operation's stub keeps it: a miss must not hand back
  // what the hit before it left there.
  DHCommand cmd{};
  auto lookup = [&](const char* szPort, const char* szElement) {
    MVStrCopy(cmd.szText, DH_TEXT_SIZE, szPort);
    MVStrCopy(cmd.Params.data.szValue, sizeof cmd.Params.data.szValue, szElement);
    return dh.Worker_GetElementNumber(cmd);
  };
  ASSERT_EQ(lookup("GenPort", "ActType"), 0);
  ASSERT_EQ(cmd.Params.data.nDataType, DT_TEXT);
  // A missing element is not an error code: the result is 0 and only the -1 in nElement tells it
  // from a hit. An unknown port gives 624.
  EXPECT_EQ(lookup("Scale", "TempOffset"), 0) << "a known port without that element";
  EXPECT_EQ(cmd.Params.data.nElement, -1);
  EXPECT_EQ(cmd.Params.data.nDataType, -1);
  // Fills the block with a hit again, so the second kind of miss also has old values to clear.
  ASSERT_EQ(lookup("GenPort", "ActType"), 0);
  EXPECT_EQ(lookup(" No Such Port", "TempOffset"), 624);
  EXPECT_EQ(cmd.Params.data.nElement, -1);
  EXPECT_EQ(cmd.Params.data.nDataType, -1);
  // The message quotes the port as it was sent, leading blank included, not in its normalised
  // form.
  EXPECT_EQ(std::string(dh.m_Config.Msg()), "Port ' No Such Port' not found in the system.");
}

TEST_F(InfoTest, LookupComparesTwentyCharactersAndReadsWithinTheFields) {
  // Without its blanks the name has 26 letters, more than the 20 compared, so the match is decided
  // by A to T.
  Load("<Start:Port>\nPortNumber : 1\nName : abcdefghij klmnopqrst uvwxyz\nTEMPOFFSET : 1\n"
       "<End:Port>\n");
  int nElement = -1, nType = -1;
  EXPECT_EQ(Lookup("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "TEMPOFFSET", &nElement, &nType), 0);
  EXPECT_EQ(nElement, 0);
  // Texts that fill their fields without a terminator are read within them.
  DHCommand cmd{};
  // The fill covers the whole field and leaves no terminator, so the worker must stop at the
  // field's size.
  std::memset(cmd.szText, ' ', sizeof cmd.szText);
  std::memset(cmd.Params.data.szValue, 'x', sizeof cmd.Params.data.szValue);
  EXPECT_EQ(dh.Worker_GetElementNumber(cmd), 0) << "all blanks: the empty name of free ports";
}

TEST_F(InfoTest, ScriptLookupThroughTheContext) {
  Load(kSetup);
  int nElement = -1, nType = -1;
  // Called on the configuration itself, without a block; it must agree with the worker's answer
  // for the same names.
  EXPECT_EQ(dh.m_Config.LookupElement("Scale", "SampleCount", &nElement, &nType), 0);
  EXPECT_EQ(nElement, 4);
  EXPECT_EQ(nType, DT_INTEGER);
}

TEST_F(InfoTest, LookupByNumber) {
  Load(kSetup);
  DHCommand cmd{};
  cmd.Params.data.nElement = 4;
  ASSERT_EQ(dh.Worker_GetElementName(cmd), 0);
  EXPECT_EQ(cmd.Params.data.nDataType, DT_INTEGER);
  // The names come back normalised, SCALE for the "Scale" of the setup.
  EXPECT_STREQ(cmd.szText, "SCALE");
  EXPECT_STREQ(cmd.Params.data.szValue, "SAMPLECOUNT");
  struct Case {
    int nElement;
    int nResult;
    std::string message;
  };
  // Valid numbers are 0 to 249, so -1 and 250 lie just outside. 5 is in range but the first one
  // free after the setup's 0 to 4, which gives 633 instead of 612.
  const Case cases[] = {
      {-1, 612, "Value '-1' is out of range for 'Element Number'."},
      {250, 612, "Value '250' is out of range for 'Element Number'."},
      {5, 633, "Specified element number (5) is not in use."},
  };
  for (const Case& c : cases) {
    cmd.Params.data.nElement = c.nElement;
    EXPECT_EQ(dh.Worker_GetElementName(cmd), c.nResult) << c.nElement;
    EXPECT_EQ(Msg(), c.message);
  }
}

TEST_F(InfoTest, WalkGivesElementsInUseThenWrapsAfterTheLast) {
  UseElements({0, 1, 7});
  DHCommand cmd{};
  ASSERT_EQ(dh.Worker_GetFirstDataElement(cmd), 0);
  EXPECT_EQ(cmd.Params.data.nElement, 0);
  EXPECT_STREQ(cmd.Params.data.szValue, "E0");
  EXPECT_STREQ(cmd.szText, "PORT3");
  ASSERT_EQ(dh.Worker_GetNextDataElement(cmd), 0);
  EXPECT_EQ(cmd.Params.data.nElement, 1);
  ASSERT_EQ(dh.Worker_GetNextDataElement(cmd), 0);
  EXPECT_EQ(cmd.Params.data.nElement, 7);
  // From 8 the cursor moves one place per call, giving 139, until it has passed 249.
  int nEnds = 0;
  while (dh.Worker_GetNextDataElement(cmd) == DH_NO_MORE_ELEMENTS && nEnds < 1000) ++nEnds;
  // 8 to 249 are 242 free places, and one more call finds the cursor past the end: 243. The call
  // that ends the loop has already fetched element 0, so the next one gives 1.
  EXPECT_EQ(nEnds, 250 - 7);
  EXPECT_EQ(cmd.Params.data.nElement, 0) << "the walk starts again from element 0";
  ASSERT_EQ(dh.Worker_GetNextDataElement(cmd), 0);
  EXPECT_EQ(cmd.Params.data.nElement, 1);
  ASSERT_EQ(dh.Worker_GetFirstDataElement(cmd), 0);
  EXPECT_EQ(cmd.Params.data.nElement, 0) << "a first call always restarts";
}

TEST_F(InfoTest, WalkOverNothingAndBeforeAnyFirstCall) {
  DHCommand cmd{};
  EXPECT_EQ(dh.Worker_GetFirstDataElement(cmd), 139);
  EXPECT_EQ(dh.Worker_GetNextDataElement(cmd), 139);
  UseElements({249});
  CConfigurationEdit(dh.m_Config).ElementCursor() = -1;  // as after start-up
  // With the cursor at -1, a next call acts as a first one: it searches ahead to 249 in a single
  // call instead of moving one place.
  ASSERT_EQ(dh.Worker_GetNextDataElement(cmd), 0);
  EXPECT_EQ(cmd.Params.data.nElement, 249);
  EXPECT_EQ(dh.Worker_GetNextDataElement(cmd), 139);
  // The 139 before it marked the end; this call wraps and again searches from the start up to 249.
  ASSERT_EQ(dh.Worker_GetNextDataElement(cmd), 0);
  EXPECT_EQ(cmd.Params.data.nElement, 249);
}

TEST_F(InfoTest, WalkReportsAnElementWhosePortIsOutOfRange) {
  UseElements({2});
  // The element's port number selects the port whose name is reported, so it is checked before use
  // and 30 gives 612 instead of a name.
  CConfigurationEdit(dh.m_Config).Elements()[2].nPortNumber = 30;
  DHCommand cmd{};
  EXPECT_EQ(dh.Worker_GetFirstDataElement(cmd), 612);
  EXPECT_EQ(Msg(), "Value '30' is out of range for 'Port Number'.");
}

}  // namespace
