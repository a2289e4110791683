// Setup saving: the layout byte for byte, headings and group order, value forms, the
// round trip through loading, and the save that leaves the old file on failure.
#include "config_fixture.h"

#include <csignal>
#include <cstring>
#include <limits>
#include <vector>
#include <sys/resource.h>

using namespace mvdh;

namespace {

// Builds the three lines that stand before a block, so the expected texts below show only the
// words that differ.
std::string Heading(const std::string& text) { return "//\r\n//    " + text + "\r\n//\r\n"; }

TEST_F(ConfigTest, SavedLayoutByteForByte) {
  // The input deliberately differs from the saved form: LF line ends, no headings, PortNumber
  // ahead of Type, and a real with one decimal.
  ASSERT_EQ(LoadText("<Start:General>\nDeviceType : RegularBucket\nFile Description : Field A\n"
                     "<End:General>\n<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n"
                     "<Start:Port>\nPortNumber : 3\nType : Actuator\nFunction : Standard\n"
                     "Name : Gate\nModuleNumber : 0\nIndex : 1\nCCUName : Gate1\n"
                     "ACTTYPE : Pneumatic\nOPENTRANTIMER : 1.5\nACTSTATUS : 2\n<End:Port>\n"),
            0)
      << Msg();
  ASSERT_EQ(StoreAs(u"saved.dhs"), 0);
  // Free text is saved as it was read, so "Field A" comes back as FIELDA, while fixed words get
  // the writer's spelling, such as Actuator. The attribute lines follow the writer's order, with
  // PortNumber after Name, and the elements come after them. 1.5 is written with six decimals,
  // whereas ACTSTATUS stays the whole number 2.
  EXPECT_EQ(dir.Read("saved.dhs"),
            Heading("General Definitions") +
                "<Start:General>\r\nDeviceType : RegularBucket\r\nFile Description : FIELDA\r\n"
                "<End:General>\r\n" +
                Heading("Module Definitions") +
                "<Start:Module>\r\nType : PLMX\r\nNumber : 0\r\n<End:Module>\r\n" +
                Heading("Actuator Port Definitions") +
                "<Start:Port>\r\nType : Actuator\r\nFunction : Standard\r\nName : GATE\r\n"
                "PortNumber : 3\r\nModuleNumber : 0\r\nIndex : 1\r\nCCUName : GATE1\r\n"
                "ACTTYPE : PNEUMATIC\r\nOPENTRANTIMER : 1.500000\r\nACTSTATUS : 2\r\n"
                "<End:Port>\r\n");
}

TEST_F(ConfigTest, GroupOrderHeadingsAndOmittedLines) {
  // Builds a port block from a number and a type, with optional element lines; the function is
  // left out on purpose, as the last check here relies on it.
  auto port = [](int n, const char* szType, const std::string& more = "") {
    return PortBlock("PortNumber : " + std::to_string(n) + "\nType : " + szType + "\n" + more);
  };
  // The ports come in mixed order, and two types occur twice, so the order in the saved file can
  // come only from the writer.
  ASSERT_EQ(LoadText("<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n"
                     "<Start:Module>\nType : FrontPanel\nNumber : 1\n<End:Module>\n" +
                     port(7, "Actuator") + port(12, "Output") + port(3, "Actuator") +
                     port(20, "LED", "LASTVALUE : Open\n") + port(2, "Input") +
                     port(9, "EM Sensor") + port(8, "DigitalIn") + port(6, "Switch") +
                     port(5, "Analog", "SETTLETIME : 3\nCURWEIGHT : 2\n") +
                     port(11, "General") + port(4, "Switch")),
            0)
      << Msg();
  ASSERT_EQ(StoreAs(u"saved.dhs"), 0);
  std::string text = dir.Read("saved.dhs");
  // The blocks in order: each heading line, then its block's port number.
  std::vector<std::string> order;
  std::size_t pos = 0;
  // Only heading lines match, because the comment after an item has one blank behind its slashes
  // and not four.
  while ((pos = text.find("//    ", pos)) != std::string::npos) {
    std::size_t end = text.find("\r\n", pos);
    // Skips the 6 characters of the search text itself: two slashes and four blanks.
    std::string heading = text.substr(pos + 6, end - pos - 6);
    std::size_t number = text.find("PortNumber : ", end);
    std::size_t next = text.find("//    ", end);
    std::string label = heading.empty() ? "-" : heading;
    // A port number belongs to this heading only if it comes before the next one. Module blocks
    // have none and would otherwise be given the number of the first port. The 13 used below is
    // the length of "PortNumber : ".
    if (number != std::string::npos && (next == std::string::npos || number < next))
      label += " " + text.substr(number + 13, text.find("\r\n", number) - number - 13);
    order.push_back(label);
    // Goes on behind this heading, so the same line is not found again.
    pos = end;
  }
  // Only the first block of a group has words in its heading; later ones show as "-". Within a
  // group the lower port number comes first: 7 was loaded before 3 but is saved after it.
  const std::vector<std::string> expected = {
      "General Definitions", "Module Definitions", "-",
      "General Port Definition 11", "Actuator Port Definitions 3", "- 7",
      "Analog Port Definitions 5", "Switch Port Definitions 4", "- 6",
      "Digital Input Port Definitions 8", "EM Sensor Port Definition 9",
      "Input Port Definition 2", "Output Port Definition 12"};
  EXPECT_EQ(order, expected);
  EXPECT_NE(text.find("Type : FrontPanel\r\nNumber : 1\r\n"), std::string::npos);
  EXPECT_EQ(text.find("LED"), std::string::npos) << "LED ports are not written";
  // SETTLETIME was given for port 5 together with CURWEIGHT; only the latter is saved, as the next
  // check shows.
  EXPECT_EQ(text.find("SETTLETIME"), std::string::npos);
  EXPECT_NE(text.find("CURWEIGHT : 2.000000\r\n<End:Port>"), std::string::npos);
  // A port without elements has its attribute lines only; the function it never had is
  // left out.
  EXPECT_NE(text.find("<Start:Port>\r\nType : Input\r\nName : \r\n"
                      "PortNumber : 2\r\nModuleNumber : -1\r\nIndex : -1\r\nCCUName : \r\n"
                      "<End:Port>\r\n"),
            std::string::npos);
}

TEST_F(ConfigTest, SavedNamesOfEveryFixedValue) {
  struct Case {
    int nCode;
    const char* szDevice;
  };
  // Code 8 has no saved name and gives the question marks, so an unknown code yields a fixed word
  // and not a failed save.
  const Case devices[] = {{1, "TwinDIza"}, {2, "SingleDIza"}, {3, "Bintrak"},
                          {4, "RegularBucket"}, {5, "Forage"}, {6, "3Cell"},
                          {7, "TWINSINGLEBDS"}, {8, "??????"}};
  for (const Case& c : devices) {
    // Set in the tables directly and not through a file, so codes can be tried that have no word
    // to load them from.
    Edit().General().nDeviceType = c.nCode;
    ASSERT_EQ(StoreAs(u"saved.dhs"), 0);
    EXPECT_NE(dir.Read("saved.dhs").find(std::string("DeviceType : ") + c.szDevice + "\r\n"),
              std::string::npos)
        << c.nCode;
  }
  // In these three lists the index is the code. The question marks at the ends stand for codes
  // just outside the named ones.
  const char* szModules[] = {"??????", "PLMX", "Actuator", "Analog", "FrontPanel", "??????"};
  const char* szTypes[] = {"??????", "Actuator", "Analog", "Switch", "DigitalIn", "EM Sensor",
                           "Input", "LED", "Output", "General"};
  const char* szFunctions[] = {"??????", "Standard", "Load Cell", "SlopeAndMotion",
                               "AutoManual", "Toggle", "RangeDetect", "LimitDetect", "??????"};
  // One module and one port are enough: each loop changes a single field and saves over the same
  // file. The type General keeps the port in a written group while its function varies.
  Edit().Modules()[0].nInUse = IN_USE;
  Edit().Modules()[0].nNumber = 0;
  Edit().Ports()[0].nInUse = IN_USE;
  Edit().Ports()[0].nType = PORT_GENERAL;
  for (int i = 0; i < 6; ++i) {
    Edit().Modules()[0].nType = i;
    ASSERT_EQ(StoreAs(u"saved.dhs"), 0);
    // The "Number" that follows ties the match to the module block, since the Type line of a port
    // is followed by other attributes.
    EXPECT_NE(dir.Read("saved.dhs").find(std::string("Type : ") + szModules[i] + "\r\nNumber"),
              std::string::npos)
        << i;
  }
  for (int i = 0; i < 9; ++i) {
    Edit().Ports()[0].nFunction = i;
    ASSERT_EQ(StoreAs(u"saved.dhs"), 0);
    EXPECT_NE(dir.Read("saved.dhs").find(std::string("Function : ") + szFunctions[i] + "\r\n"),
              std::string::npos)
        << i;
  }
  // Port type names: a port is written only in its group, so the type line names its group.
  for (int i = 1; i < 10; ++i) {
    // LED ports are not written, so there would be no line to find.
    if (i == PORT_LED) continue;
    Edit().Ports()[0].nType = i;
    ASSERT_EQ(StoreAs(u"saved.dhs"), 0);
    EXPECT_NE(dir.Read("saved.dhs").find(std::string("<Start:Port>\r\nType : ") + szTypes[i]),
              std::string::npos)
        << i;
  }
}

TEST_F(ConfigTest, ElementValueForms) {
  ASSERT_EQ(LoadText(PortBlock("PortNumber : 1\nType : General\nSAMPLECOUNT : 12\n"
                               "NUMBEROFLOADCELLS : 3\nMOISTNAME : Wheat Dry\nTEMPOFFSET : -0.25\n"
                               "TOTALWEIGHT : 123456.5\n")),
            0);
  int nBogus = -1;
  // Created directly with a keyword the writer has no value form for. The call returns a status
  // and not an index, so ElementOf looks the element up afterwards.
  ASSERT_EQ(config.CreateElement(DT_REAL, SRC_SETUP, 1, "MYSTERY", "1", 0), 0);
  nBogus = ElementOf(1, "MYSTERY");
  ASSERT_GE(nBogus, 0);
  // A write of another data type does not change the form a keyword is saved in.
  Edit().Elements()[ElementOf(1, "TEMPOFFSET")].nDataType = DT_TEXT;
  ASSERT_EQ(StoreAs(u"saved.dhs"), 0);
  std::string text = dir.Read("saved.dhs");
  // The form depends on the keyword: counts stay whole, reals get six decimals, text is kept as
  // read, and the unknown keyword gets question marks. The pattern runs through to the end marker,
  // so it also pins the order and shows that nothing else was written.
  EXPECT_NE(text.find("CCUName : \r\nSAMPLECOUNT : 12\r\nNUMBEROFLOADCELLS : 3\r\n"
                      "MOISTNAME : WHEATDRY\r\nTEMPOFFSET : -0.250000\r\n"
                      "TOTALWEIGHT : 123456.500000\r\nMYSTERY : ??????\r\n<End:Port>"),
            std::string::npos)
      << text;
}

// Every real loads back as the value it was saved from: in the six-decimal form when that
// gives the value back, else in the shortest form that does, which always fits the value
// field (an exponent for the very large and the very small).
TEST_F(ConfigTest, EveryRealIsSavedSoThatItLoadsBackToTheSameValue) {
  struct Case {
    double dValue;
    const char* szSaved;
  };
  // Six decimals would turn 1e-7 into 0.000000 and 0.1 + 0.2 into 0.300000, both other values, so
  // those rows need the shortest form. 1e22 takes 30 characters with its decimals and fits the 40
  // of a value; 1e40 would take 48 and so is written with an exponent. The largest, the smallest
  // normal and the smallest denormal double mark the limits.
  const Case cases[] = {
      {1.5, "1.500000"},
      {-0.25, "-0.250000"},
      {0.0, "0.000000"},
      {2150.42, "2150.420000"},
      {1e22, "10000000000000000000000.000000"},
      {1e40, "1e+40"},
      {-1e40, "-1e+40"},
      {1e300, "1e+300"},
      {1e-7, "1e-07"},
      {0.1 + 0.2, "0.30000000000000004"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {2150.42 * 16.387064, "35239.070166879996"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  ASSERT_EQ(LoadText(PortBlock("PortNumber : 1\nType : General\nTEMPOFFSET : 0\n")), 0) << Msg();
  // Looked up once and used for the reloaded tables too, which works because the saved port has
  // this single element in both.
  const int nOffset = ElementOf(1, "TEMPOFFSET");
  ASSERT_GE(nOffset, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szSaved);
    // Put straight into the value table, so the parsing of the first file has no part in the
    // result.
    Edit().DataValues()[config.Elements()[nOffset].nValueIndex].dValue = c.dValue;
    ASSERT_EQ(StoreAs(u"saved.dhs"), 0);
    const std::string sText = dir.Read("saved.dhs");
    EXPECT_NE(sText.find("TEMPOFFSET : " + std::string(c.szSaved) + "\r\n"), std::string::npos)
        << sText;
    CConfiguration& other = Reload(u"saved.dhs");
    const int nLoaded = other.Elements()[nOffset].nValueIndex;
    ASSERT_GE(nLoaded, 0);
    // Compared exactly and not within a tolerance, because the same double has to come back.
    EXPECT_EQ(other.DataValues()[nLoaded].dValue, c.dValue);
  }
}

TEST_F(ConfigTest, SavedSetupLoadsBackIntoEqualTables) {
  // Mixes text, whole numbers and reals over three port types. "Plot trial" loses its blank and
  // its lower case at this first load, so later rounds have nothing left to change.
  ASSERT_EQ(LoadText("<Start:General>\nDeviceType : Bintrak\nFile Description : Plot trial\n"
                     "<End:General>\n<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n"
                     "<Start:Port>\nPortNumber : 0\nType : General\nFunction : Standard\n"
                     "Name : General\nModuleNumber : 0\nIndex : 1\nCCUName : GEN\n"
                     "WGTRETAREVALUE : 0.125\nUNITOFMEASURE : English\nSAMPLECOUNT : 4\n"
                     "<End:Port>\n<Start:Port>\nPortNumber : 4\nType : DigitalIn\n"
                     "Function : RangeDetect\nName : Left Level\nModuleNumber : 0\nIndex : 1\n"
                     "CCUName : LVL1\nOPENMARGIN : 2.5\nTARELEVEL : 1\nCURRENTLEVEL : 0\n"
                     "<End:Port>\n<Start:Port>\nPortNumber : 8\nType : Actuator\n"
                     "Function : Standard\nName : Tgate\nModuleNumber : 0\nIndex : 2\n"
                     "CCUName : Test Gate\nACTTYPE : Hydraulic\nCURVOLTS : 1\nCURWEIGHT : 1\n"
                     "<End:Port>\n"),
            0)
      << Msg();
  ASSERT_EQ(StoreAs(u"saved.dhs"), 0);
  ExpectReloadsAsSaved(u"saved.dhs");
}

// Whatever loads must save so that it loads again into the same tables: a fixed value
// the file did not give is left out rather than written as a word the loader refuses.
TEST_F(ConfigTest, BlocksWithoutTheirTypeFunctionOrNumberSaveAndLoadBack) {
  const std::string module = "<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n";
  struct Case {
    const char* szWhat;
    std::string text;
    // Chosen so that the neighbouring lines prove the omission: Name directly after the start
    // marker means that neither Type nor Function was written.
    std::string saved;  // a part of the saved file
  };
  const Case cases[] = {
      {"port without FUNCTION",
       module + PortBlock("PortNumber : 4\nType : Analog\nName : Scale\nCURWEIGHT : 2\n"),
       "<Start:Port>\r\nType : Analog\r\nName : SCALE\r\nPortNumber : 4\r\n"},
      {"port without TYPE, with its elements",
       module + PortBlock("PortNumber : 6\nFunction : Load Cell\nName : Bin\nCURWEIGHT : 2\n"
                          "WEIGHTCOEF : 3\n"),
       "<Start:Port>\r\nFunction : Load Cell\r\nName : BIN\r\nPortNumber : 6\r\n"},
      {"port without TYPE or FUNCTION", module + PortBlock("PortNumber : 29\nTEMPOFFSET : 1\n"),
       "<Start:Port>\r\nName : \r\nPortNumber : 29\r\n"},
      {"module without TYPE", "<Start:Module>\nNumber : 1\n<End:Module>\n",
       "<Start:Module>\r\nNumber : 1\r\n<End:Module>"},
      {"module without NUMBER", "<Start:Module>\nType : PLMX\n<End:Module>\n",
       "<Start:Module>\r\nType : PLMX\r\n<End:Module>"},
      {"empty module", module + "<Start:Module>\n<End:Module>\n",
       "<Start:Module>\r\n<End:Module>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    // The cases share one config object; without the reset, blocks of an earlier case would be
    // saved along with the current one.
    config.ResetConfiguration();
    ASSERT_EQ(LoadText(c.text), 0) << Msg();
    ASSERT_EQ(StoreAs(u"saved.dhs"), 0);
    std::string saved = dir.Read("saved.dhs");
    EXPECT_NE(saved.find(c.saved), std::string::npos) << saved;
    // Covers the rest of the file, beyond the part compared above: no fixed value may appear as
    // question marks.
    EXPECT_EQ(saved.find("??????"), std::string::npos) << saved;
    ExpectReloadsAsSaved(u"saved.dhs");
  }
}

TEST_F(ConfigTest, SavingToAReadOnlyFileGives644AndWritesNothing) {
  dir.Write("ro.dhs", "kept");
  // The attribute is set after the contents are written, so the save meets an existing file that
  // it may not replace.
  ASSERT_TRUE(MVSetFileAttributes(dir.WideFile("ro.dhs").c_str(), MV_FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(StoreAs(u"ro.dhs"), 644);
  EXPECT_EQ(dir.Read("ro.dhs"), "kept");
}

TEST_F(ConfigTest, FailedSaveLeavesTheOldSetupAndGives606) {
  ASSERT_EQ(LoadText(PortBlock("PortNumber : 1\nType : General\nTEMPOFFSET : 1\n")), 0);
  // Longer than the 100 bytes allowed below and written before the limit applies, so the old file
  // is complete when the save starts.
  std::string old(10000, '#');
  dir.Write("Active.dhs", old);
  // Ignored before the limit is lowered; otherwise the write that exceeds it would end the test
  // program by signal.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = 100;  // the saved setup needs more: the disk is full half-way
  setrlimit(RLIMIT_FSIZE, &limit);
  int nResult = StoreAs(u"Active.dhs");
  // The limit is lifted before any check runs, so a failing check cannot leave it in force, and
  // the report is not subject to it. The signal handler is restored last.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(nResult, 606);
  EXPECT_EQ(dir.Read("Active.dhs"), old);
  // test.dhs is the setup loaded at the start of this test; a leftover temporary would be a third
  // name.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"Active.dhs", "test.dhs"}))
      << "no temporary is left";
  // Uses the same objects again, so nothing of the failed save may linger in them and spoil the
  // next one.
  ASSERT_EQ(StoreAs(u"Active.dhs"), 0) << "the next save succeeds";
  EXPECT_NE(dir.Read("Active.dhs"), old);
}

TEST_F(ConfigTest, SaveRefusesNamesOutsideTheDirectory) {
  // The directory for saving lies one level down, so "../outside.dhs" would land in the test's own
  // directory, where the last check looks for it.
  std::filesystem::create_directory(dir.File("app"));
  std::u16string app = dir.Wide() + u"/app";
  for (const char16_t* szName : {u"../outside.dhs", u"..", u"sub/x.dhs"})
    EXPECT_EQ(config.StoreSetup(file, app.c_str(), szName), 604);
  EXPECT_FALSE(dir.Exists("outside.dhs"));
}

}  // namespace
