// Setup loading: the vocabulary with its types, sources, masks and coded texts, every
// failure with its text, the table capacities, and the placing of ports into the module.
#include "config_fixture.h"

#include <cstring>

using namespace mvdh;

namespace {

// The loader drops the spaces within a value and raises it to upper case, so Regular Bucket and
// RegularBucket are one word and this description is stored as FIELDA.
const std::string GENERAL_BUCKET =
    "<Start:General>\nDeviceType : RegularBucket\nFile Description : Field A\n<End:General>\n";
const std::string MODULE_PLMX_0 = "<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n";

// Puts PortNumber first, because a data line read while the number is still -1 fails with 612.
std::string Port(int nNumber, const std::string& more) {
  return PortBlock("PortNumber : " + std::to_string(nNumber) + "\n" + more);
}

TEST_F(ConfigTest, LoadsGeneralModuleAndPortAttributes) {
  // Text outside the blocks is passed over: the comment ahead of the first block and the stray
  // line between two blocks cause no failure and leave no entry.
  ASSERT_EQ(LoadText("// a comment before any block\n" + GENERAL_BUCKET + "stray : line\n" +
                     MODULE_PLMX_0 +
                     Port(3, "Type : Actuator\nFunction : Standard\nName : Hopper Gate\n"
                             "ModuleNumber : 0\nIndex : 2\nCCUName : hopper1\n")),
            0)
      << Msg();
  EXPECT_EQ(config.General().nDeviceType, DEV_REGULARBUCKET);
  EXPECT_STREQ(config.General().szFileDescription, "FIELDA");
  EXPECT_EQ(config.Modules()[0].nInUse, IN_USE);
  EXPECT_EQ(config.Modules()[0].nType, MOD_PLMX);
  EXPECT_EQ(config.Modules()[0].nNumber, 0);
  EXPECT_EQ(config.CurrentModule(), 0);
  const PortRecord& port = config.Ports()[3];
  EXPECT_EQ(port.nInUse, IN_USE);
  EXPECT_EQ(port.nType, PORT_ACTUATOR);
  EXPECT_EQ(port.nFunction, FUNC_STANDARD);
  EXPECT_EQ(port.nPortNumber, 3);
  EXPECT_EQ(port.nModuleNumber, 0);
  EXPECT_EQ(port.nIndex, 2);
  EXPECT_STREQ(port.szName, "HOPPERGATE");
  EXPECT_STREQ(port.szCCUName, "HOPPER1");
  // Loading also places the port into its module. Index counts from 1, so the port with index 2
  // stands in slot 1, and the slot holds the port number 3.
  EXPECT_EQ(config.Modules()[0].nActuatorPort[1], 3);
}

TEST_F(ConfigTest, FixedValueWordsOfEveryTable) {
  struct Case {
    const char* szWord;
    int nCode;
  };
  // Nine words share seven codes: TwinDIza loads as the 1 of TwinHCap and SingleDIza as the 2 of
  // SingleHCap, so the word that was used cannot be told from the code afterwards.
  const Case devices[] = {{"TwinHCap", 1},      {"SingleHCap", 2}, {"Bintrak", 3},
                          {"Regular Bucket", 4}, {"Forage", 5},     {"3Cell", 6},
                          {"TwinSingleBDS", 7}, {"TwinDIza", 1},  {"SingleDIza", 2}};
  for (const Case& c : devices) {
    config.ResetConfiguration();
    ASSERT_EQ(LoadText(std::string("<Start:General>\nDeviceType : ") + c.szWord +
                       "\n<End:General>\n"),
              0);
    EXPECT_EQ(config.General().nDeviceType, c.nCode) << c.szWord;
  }
  const Case modules[] = {{"PLMX", 1}, {"Actuator", 2}, {"Analog", 3}, {"Front Panel", 4}};
  for (const Case& c : modules) {
    // Each module block takes the next free entry and there are only two. Without the reset the
    // second word would land in entry 1 while entry 0 is checked, and the third would fail with
    // 601.
    config.ResetConfiguration();
    ASSERT_EQ(LoadText(std::string("<Start:Module>\nType : ") + c.szWord + "\n<End:Module>\n"), 0);
    EXPECT_EQ(config.Modules()[0].nType, c.nCode) << c.szWord;
  }
  const Case types[] = {{"Actuator", 1}, {"Analog", 2}, {"Switch", 3},  {"DigitalIn", 4},
                        {"EM Sensor", 5}, {"Input", 6},  {"LED", 7},     {"Output", 8},
                        {"General", 9}};
  for (const Case& c : types) {
    config.ResetConfiguration();
    ASSERT_EQ(LoadText(Port(1, std::string("Type : ") + c.szWord + "\n")), 0);
    EXPECT_EQ(config.Ports()[1].nType, c.nCode) << c.szWord;
  }
  const Case functions[] = {{"Standard", 1},   {"Load Cell", 2},   {"SlopeAndMotion", 3},
                            {"AutoManual", 4}, {"Toggle", 5},      {"RangeDetect", 6},
                            {"LimitDetect", 7}};
  for (const Case& c : functions) {
    config.ResetConfiguration();
    ASSERT_EQ(LoadText(Port(1, std::string("Function : ") + c.szWord + "\n")), 0);
    EXPECT_EQ(config.Ports()[1].nFunction, c.nCode) << c.szWord;
  }
}

// What the loader must record for one keyword: the type picks the field of the data value that is
// filled, the source tells setup values from device values, and the mask is the one expected when
// no letter or device rule applies.
struct KeywordCase {
  const char* szKeyword;
  int nType;
  int nSource;
  std::uint32_t dwMask;
};

// Every data keyword with a fixed mask, read in a port whose names start with no letter
// that any rule looks at.
const KeywordCase KEYWORDS[] = {
    {"SAMPLETAKER", DT_TEXT, SRC_SETUP, 0},
    {"WGTRETAREVALUE", DT_REAL, SRC_SETUP, 0x10},
    {"WGTRETAREWARN", DT_REAL, SRC_SETUP, 0},
    {"MOISTRETAREVALUE", DT_REAL, SRC_SETUP, 0x200},
    {"MOISTRETAREWARN", DT_REAL, SRC_SETUP, 0},
    {"SETTLETIME", DT_REAL, SRC_SETUP, 0},
    {"WEIGHTIME", DT_REAL, SRC_SETUP, 0},
    {"COUNTDOWN", DT_REAL, SRC_SETUP, 0},
    {"TOTALWEIGHT", DT_REAL, SRC_DEVICE, 0x10},
    {"UNCOMPWEIGHT", DT_REAL, SRC_DEVICE, 0x10000},
    {"UNITOFMEASURE", DT_TEXT, SRC_SETUP, 0},
    {"TEMPPROBETYPE", DT_TEXT, SRC_SETUP, 0},
    {"TEMPOFFSET", DT_REAL, SRC_SETUP, 0},
    {"MOISTUREFIX", DT_REAL, SRC_SETUP, 0},
    {"QUARTERWEIGHT", DT_REAL, SRC_DEVICE, 0x20},
    {"QUARTERVOLTS", DT_REAL, SRC_DEVICE, 0x40},
    {"TESTDELAY", DT_REAL, SRC_SETUP, 0},
    {"TESTSUSPENDED", DT_TEXT, SRC_SETUP, 0},
    {"TESTCONVERSION", DT_TEXT, SRC_SETUP, 0},
    {"TESTVOLUME", DT_REAL, SRC_SETUP, 0},
    {"NOVRAMPLOT", DT_REAL, SRC_SETUP, 0},
    {"NOVRAMTEST", DT_REAL, SRC_SETUP, 0},
    {"NOVRAMMOIST", DT_REAL, SRC_SETUP, 0},
    {"NOVRAMSLOPE", DT_REAL, SRC_SETUP, 0},
    {"NOVRAMLVLTRIG", DT_REAL, SRC_SETUP, 0},
    {"NOVRAMLOADOFF", DT_REAL, SRC_SETUP, 0},
    {"HOPPEROPENDELAY", DT_REAL, SRC_SETUP, 0},
    {"CLEARDELAY", DT_REAL, SRC_SETUP, 0},
    {"SAMPLECOUNT", DT_INTEGER, SRC_DEVICE, 0x4000000},
    {"GATEOVERRIDE", DT_TEXT, SRC_SETUP, 0},
    {"ACTTYPE", DT_TEXT, SRC_SETUP, 0},
    {"ACTSTATUS", DT_INTEGER, SRC_SETUP, 0},
    {"OPENLSENABLED", DT_TEXT, SRC_SETUP, 0},
    {"CLOSELSENABLED", DT_TEXT, SRC_SETUP, 0},
    {"OPENTRANTIMER", DT_REAL, SRC_SETUP, 0},
    {"CLOSETRANTIMER", DT_REAL, SRC_SETUP, 0},
    {"OPENSTATETIMER", DT_REAL, SRC_SETUP, 0},
    {"CURVOLTS", DT_REAL, SRC_DEVICE, 0x100},
    {"CURWEIGHT", DT_REAL, SRC_DEVICE, 0x80},
    {"WEIGHTCOEF", DT_REAL, SRC_SETUP, 0},
    {"WEIGHTOFFSET", DT_REAL, SRC_SETUP, 0},
    {"TAREVOLTS", DT_REAL, SRC_SETUP, 0x100},
    {"CALIBVOLTS", DT_REAL, SRC_SETUP, 0},
    {"CALIBWEIGHT", DT_REAL, SRC_SETUP, 0},
    {"SMSTATUS", DT_TEXT, SRC_SETUP, 0},
    {"SMREFWEIGHT", DT_REAL, SRC_SETUP, 0},
    {"MVPERVOLT", DT_REAL, SRC_SETUP, 0},
    {"FULLSCALELOAD", DT_REAL, SRC_SETUP, 0},
    {"SMSENSORWEIGHT", DT_REAL, SRC_DEVICE, 0x20000},
    {"SMSENSORVOLTS", DT_REAL, SRC_DEVICE, 0x40000},
    {"SMZEROWEIGHT", DT_REAL, SRC_DEVICE, 0x80000},
    {"SMFACTOR", DT_REAL, SRC_DEVICE, 0x200000},
    {"CURRENTVALUE", DT_TEXT, SRC_SETUP, 0},
    {"LASTVALUE", DT_TEXT, SRC_SETUP, 0},
    {"CHECKAUTOMANUAL", DT_TEXT, SRC_SETUP, 0},
    {"TARELEVEL", DT_REAL, SRC_SETUP, 0x800000},
    {"TRIGGERLEVEL", DT_REAL, SRC_SETUP, 0},
    {"CURRENTLEVEL", DT_REAL, SRC_DEVICE, 0x800000},
    {"OPENMARGIN", DT_REAL, SRC_SETUP, 0},
    {"CLOSEMARGIN", DT_REAL, SRC_SETUP, 0},
    {"MOISTNAME", DT_TEXT, SRC_SETUP, 0},
    {"MOISTURE", DT_REAL, SRC_DEVICE, 0x200},
    {"MOISTVOLTS", DT_REAL, SRC_DEVICE, 0x400},
    {"ABSMOIST", DT_REAL, SRC_DEVICE, 0x800},
    {"EMSENSORVOLTS", DT_REAL, SRC_DEVICE, 0x1000000},
    {"TESTWEIGHT", DT_REAL, SRC_DEVICE, 0x80},
    {"EMFREQ", DT_REAL, SRC_DEVICE, 0x1000},
    {"EMTEMP", DT_REAL, SRC_DEVICE, 0x2000},
    {"EMCORRECTION", DT_REAL, SRC_SETUP, 0},
    {"EMVCOEF", DT_REAL, SRC_SETUP, 0},
    {"EMFCOEF", DT_REAL, SRC_SETUP, 0},
    {"EMZCOEF", DT_REAL, SRC_SETUP, 0},
    {"TAREFREQ", DT_REAL, SRC_SETUP, 0x1000},
    {"LOADCENABLED", DT_TEXT, SRC_SETUP, 0},
    {"AUTOTAREENABLED", DT_TEXT, SRC_SETUP, 0},
    {"NUMBEROFLOADCELLS", DT_INTEGER, SRC_SETUP, 0},
    {"HOPPERPRESENT", DT_TEXT, SRC_SETUP, 0},
};

TEST_F(ConfigTest, EveryDataKeywordHasItsTypeSourceAndMask) {
  std::string lines = "Name : Box\nCCUName : Box1\n";
  // The value 7 reads the same as an integer, a real and a text, so one line form serves each
  // type. The order of the table becomes the order of the elements, which the loop below relies
  // on. No general block is loaded, so the device type is that of the reset and the margins have
  // no mask.
  for (const KeywordCase& c : KEYWORDS) lines += std::string(c.szKeyword) + " : 7\n";
  ASSERT_EQ(LoadText(Port(5, lines)), 0) << Msg();
  int n = 0;
  for (const KeywordCase& c : KEYWORDS) {
    SCOPED_TRACE(c.szKeyword);
    const ElementRecord& element = config.Elements()[n];
    EXPECT_EQ(element.nInUse, IN_USE);
    EXPECT_STREQ(element.szName, c.szKeyword);
    EXPECT_EQ(element.nPortNumber, 5);
    EXPECT_EQ(element.nDataType, c.nType);
    EXPECT_EQ(element.nSource, c.nSource);
    EXPECT_EQ(element.dwDataMask, c.dwMask);
    EXPECT_EQ(element.nValueIndex, n) << "each element owns the data value of its order";
    const DataValueRecord& value = ValueOf(n);
    if (c.nType == DT_INTEGER) {
      EXPECT_EQ(value.nValue, 7);
    } else if (c.nType == DT_TEXT) {
      // SETTLETIME is left out of the number check because its element always loads as zero,
      // whatever the line says; a test of its own covers that.
      EXPECT_STREQ(value.szValue, "7");
    } else if (std::strcmp(c.szKeyword, "SETTLETIME") != 0) {
      EXPECT_DOUBLE_EQ(value.dValue, 7.0);
    }
    ++n;
  }
  // After the loop n is the number of keywords, and this entry must exist. The keyword table
  // therefore has to stay shorter than the 250 elements.
  EXPECT_EQ(config.Elements()[n].nInUse, NOT_IN_USE) << "one element per data line";
}

TEST_F(ConfigTest, LetterRulesOfTheMasks) {
  struct Case {
    const char* szName;
    const char* szCCUName;
    const char* szKeyword;
    std::uint32_t dwMask;
  };
  // CURVOLTS and CURWEIGHT look at the first letter of the CCU name: A, P and T have masks of
  // their own, and another letter or an empty name gets the general one. TARELEVEL and
  // CURRENTLEVEL look at the port name instead, where L gives 0x400000. The rows with the CCU name
  // L show that it does not count there.
  const Case cases[] = {
      {"X", "ABC", "CURVOLTS", 0x10000000}, {"X", "PLOT", "CURVOLTS", 0x2},
      {"X", "TEST", "CURVOLTS", 0x8},       {"X", "QUAD", "CURVOLTS", 0x100},
      {"X", "", "CURVOLTS", 0x100},         {"X", "ABC", "CURWEIGHT", 0x8000000},
      {"X", "PLOT", "CURWEIGHT", 0x1},      {"X", "TEST", "CURWEIGHT", 0x4},
      {"X", "QUAD", "CURWEIGHT", 0x80},     {"LEFTHOPPER", "A", "TARELEVEL", 0x400000},
      {"RIGHTHOPPER", "L", "TARELEVEL", 0x800000},
      {"LEVEL", "X", "CURRENTLEVEL", 0x400000},
      {"UPPER", "L", "CURRENTLEVEL", 0x800000},
      {"lower", "X", "CURRENTLEVEL", 0x400000},  // names are upper-cased when read
  };
  for (const Case& c : cases) {
    config.ResetConfiguration();
    ASSERT_EQ(LoadText(Port(2, std::string("Name : ") + c.szName + "\nCCUName : " +
                                   c.szCCUName + "\n" + c.szKeyword + " : 1\n")),
              0);
    EXPECT_EQ(config.Elements()[0].dwDataMask, c.dwMask)
        << c.szKeyword << " " << c.szName << " " << c.szCCUName;
  }
}

// A mask is fixed when its line is read and is not worked out again when a name follows. Moving a
// name line below a data line within a block therefore changes what is stored.
TEST_F(ConfigTest, LettersAreThoseKnownWhenTheLineIsRead) {
  ASSERT_EQ(LoadText(Port(2, "CURVOLTS : 1\nCCUName : PLOT\nCURVOLTS : 2\nName : Left\n"
                             "TARELEVEL : 1\n")),
            0);
  EXPECT_EQ(config.Elements()[0].dwDataMask, 0x100u) << "no CCU name yet";
  EXPECT_EQ(config.Elements()[1].dwDataMask, 0x2u);
  EXPECT_EQ(config.Elements()[2].dwDataMask, 0x400000u);
}

TEST_F(ConfigTest, MarginMasksFollowTheDeviceTypeKnownAtTheLine) {
  // The same two lines stand on both sides of the general block. The elements of port 4 keep their
  // mask of 0 after the device type changes; only those of port 5, read later, get the Bintrak
  // masks.
  ASSERT_EQ(LoadText(Port(4, "OPENMARGIN : 1\nCLOSEMARGIN : 1\n") +
                     "<Start:General>\nDeviceType : Bintrak\n<End:General>\n" +
                     Port(5, "OPENMARGIN : 1\nCLOSEMARGIN : 1\n")),
            0);
  EXPECT_EQ(config.Elements()[0].dwDataMask, 0u) << "device type 1 after the reset";
  EXPECT_EQ(config.Elements()[1].dwDataMask, 0u);
  EXPECT_EQ(config.Elements()[2].dwDataMask, 0x20000000u);
  EXPECT_EQ(config.Elements()[3].dwDataMask, 0x40000000u);
}

TEST_F(ConfigTest, CodedTexts) {
  struct Case {
    const char* szKeyword;
    const char* szValue;
    int nCode;
    const char* szStored;
  };
  // A coded text keeps both the code and its word. The code depends on the keyword: Open is 5
  // under CURRENTVALUE but 3 under LASTVALUE, and Auto is 1 under the first but 5 under the
  // second. An unknown word is no failure here, unlike in a port's Type: under ACTTYPE and
  // SMSTATUS it gets 0. UNITOFMEASURE has no codes and stays at 0.
  const Case cases[] = {
      {"ACTTYPE", "HCBT Pneumatic", 1, "HCBTPNEUMATIC"},
      {"ACTTYPE", "Bintrak", 2, "BINTRAK"},
      {"ACTTYPE", "pneumatic", 3, "PNEUMATIC"},
      {"ACTTYPE", "Hydraulic", 4, "HYDRAULIC"},
      {"ACTTYPE", "Electro Mechanical", 5, "ELECTROMECHANICAL"},
      {"ACTTYPE", "Wiper Motor", 6, "WIPERMOTOR"},
      {"ACTTYPE", "Steam", 0, "STEAM"},
      {"SMSTATUS", "On", 1, "ON"},
      {"SMSTATUS", "Off", 2, "OFF"},
      {"SMSTATUS", "Maybe", 0, "MAYBE"},
      {"CURRENTVALUE", "Auto", 1, "AUTO"},
      {"CURRENTVALUE", "Manual", 2, "MANUAL"},
      {"CURRENTVALUE", "Open", 5, "OPEN"},
      {"LASTVALUE", "Open", 3, "OPEN"},
      {"LASTVALUE", "Closed", 4, "CLOSED"},
      {"LASTVALUE", "Auto", 5, "AUTO"},
      {"UNITOFMEASURE", "Metric", 0, "METRIC"},
  };
  for (const Case& c : cases) {
    config.ResetConfiguration();
    ASSERT_EQ(LoadText(Port(1, std::string(c.szKeyword) + " : " + c.szValue + "\n")), 0);
    EXPECT_EQ(ValueOf(0).nValue, c.nCode) << c.szKeyword << " " << c.szValue;
    EXPECT_STREQ(ValueOf(0).szValue, c.szStored);
  }
}

TEST_F(ConfigTest, NumbersAreReadFromTheStartOfTheValue) {
  struct Case {
    const char* szValue;
    double dReal;
    int nInteger;
  };
  // Each value is read twice, as a real by TEMPOFFSET and as an integer by ACTSTATUS. Reading
  // stops at the first character that does not fit, so 1.5E2 is 150 as a real but 1 as an integer,
  // and 1E is 1. Words for infinity and hexadecimal forms give 0. An integer too large or too
  // small is held at the limit of int.
  const Case cases[] = {
      {"1.5", 1.5, 1},        {"-2.25", -2.25, -2}, {"+3", 3.0, 3},    {"12abc", 12.0, 12},
      {"abc", 0.0, 0},        {"", 0.0, 0},         {"1.5E2", 150.0, 1}, {"1E", 1.0, 1},
      {".5", 0.5, 0},         {"INF", 0.0, 0},      {"NAN", 0.0, 0},   {"0X10", 0.0, 0},
      {"99999999999", 99999999999.0, 2147483647}, {"-99999999999", -99999999999.0, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    config.ResetConfiguration();
    ASSERT_EQ(LoadText(Port(1, std::string("TEMPOFFSET : ") + c.szValue + "\nACTSTATUS : " +
                                   c.szValue + "\n")),
              0);
    EXPECT_DOUBLE_EQ(ValueOf(0).dValue, c.dReal) << c.szValue;
    EXPECT_EQ(ValueOf(1).nValue, c.nInteger) << c.szValue;
  }
}

TEST_F(ConfigTest, SettleTimeAlwaysLoadsZeroAndEMCalTempMakesNoElement) {
  ASSERT_EQ(LoadText(Port(1, "SETTLETIME : 2.5\nEMCALTEMP : 21.5\n")), 0);
  EXPECT_DOUBLE_EQ(ValueOf(0).dValue, 0.0);
  // EMCALTEMP belongs to the whole configuration and uses up no element, so the entry after that
  // of SETTLETIME is still free.
  EXPECT_EQ(config.Elements()[1].nInUse, NOT_IN_USE);
  EXPECT_DOUBLE_EQ(config.EMCalTemp(), 21.5);
}

TEST_F(ConfigTest, NamesAndDescriptionKeepTwentyCharacters) {
  ASSERT_EQ(LoadText("<Start:General>\nFileDescription : abcdefghij klmnopqrst uvwxyz 1234\n"
                     "<End:General>\n" +
                     Port(1, "Name : " + std::string(35, 'n') + "\nCCUName : " +
                                 std::string(35, 'c') + "\n")),
            0);
  // The spaces go before the cut to twenty characters: the two groups of ten letters fill the
  // field exactly, and neither a space nor the letters from U on are stored.
  EXPECT_STREQ(config.General().szFileDescription, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(std::string(config.Ports()[1].szName), std::string(20, 'N'));
  EXPECT_EQ(std::string(config.Ports()[1].szCCUName), std::string(20, 'C'));
}

TEST_F(ConfigTest, LaterBlockOfTheSamePortOverwritesItsEntry) {
  // The second block replaces the attributes of port 6 but removes none of the elements of the
  // first. Both elements stay and both carry port number 6, so a search by port finds the lines of
  // the two blocks.
  ASSERT_EQ(LoadText(Port(6, "Type : Analog\nName : First\nCURWEIGHT : 1\n") +
                     Port(6, "Type : Switch\nName : Second\nLASTVALUE : Open\n")),
            0);
  EXPECT_EQ(config.Ports()[6].nType, PORT_SWITCH);
  EXPECT_STREQ(config.Ports()[6].szName, "SECOND");
  EXPECT_EQ(ElementOf(6, "CURWEIGHT"), 0);
  EXPECT_EQ(ElementOf(6, "LASTVALUE"), 1);
}

TEST_F(ConfigTest, PortWithoutAttributesHasResetValues) {
  // A block with nothing but a number still takes its entry. Attributes that are not given stay at
  // -1, which is no valid code, so code reading the table must expect it on a port in use.
  ASSERT_EQ(LoadText(Port(9, "")), 0);
  EXPECT_EQ(config.Ports()[9].nInUse, IN_USE);
  EXPECT_EQ(config.Ports()[9].nType, -1);
  EXPECT_EQ(config.Ports()[9].nFunction, -1);
  EXPECT_EQ(config.Ports()[9].nModuleNumber, -1);
  EXPECT_EQ(config.Ports()[9].nIndex, -1);
  EXPECT_STREQ(config.Ports()[9].szName, "");
}

TEST_F(ConfigTest, CommentsOnlyAndEmptyFilesLoadNothing) {
  for (const char* szText : {"", "// nothing\n// at all\n", "\n\n  \n"}) {
    EXPECT_EQ(LoadText(szText), 0);
    EXPECT_EQ(config.Elements()[0].nInUse, NOT_IN_USE);
    EXPECT_EQ(config.Modules()[0].nInUse, NOT_IN_USE);
  }
}

// One failing text with its result code and full message. szWhat only labels a failed check, which
// would otherwise not tell which text was loaded.
struct FailureCase {
  const char* szWhat;
  std::string text;
  int nResult;
  std::string message;
};

TEST_F(ConfigTest, EveryLoaderFailureWithItsText) {
  // Port numbers end at 29 and module numbers at 1, as 30 and 2 are the first to be refused. A
  // block without a number is reported with the reset value -1, both when a data line needs the
  // number and when the block has none at all. The third module fails for want of a free entry,
  // not for its repeated number.
  const FailureCase cases[] = {
      {"unknown block", "<Start:Gadget>\n<End:Gadget>\n", 607,
       "Unrecognized block type 'GADGET' in the config file."},
      {"end of another name", "<Start:General>\n<End:Port>\n", 608,
       "End block 'PORT' doesn't match the start block."},
      {"end of file in a block", "<Start:Module>\nType : PLMX\n", 609,
       "Unexpected type while reading for data.  Type = 4."},
      {"unknown general keyword", "<Start:General>\nColour : Red\n<End:General>\n", 610,
       "Unrecognized data type 'COLOUR' for a 'General' data block."},
      {"unknown module keyword", "<Start:Module>\nSpeed : 1\n<End:Module>\n", 610,
       "Unrecognized data type 'SPEED' for a 'Module' data block."},
      {"unknown port keyword", PortBlock("PortNumber : 1\nFrobnicate : 1\n"), 610,
       "Unrecognized data type 'FROBNICATE' for a 'Port' data block."},
      {"unknown device type", "<Start:General>\nDeviceType : Tractor\n<End:General>\n", 611,
       "Bad data value 'TRACTOR' for data type 'DEVICETYPE'."},
      {"unknown module type", "<Start:Module>\nType : Radio\n<End:Module>\n", 611,
       "Bad data value 'RADIO' for data type 'TYPE'."},
      {"unknown port type", PortBlock("Type : Valve\n"), 611,
       "Bad data value 'VALVE' for data type 'TYPE'."},
      {"unknown function", PortBlock("Function : Dance\n"), 611,
       "Bad data value 'DANCE' for data type 'FUNCTION'."},
      {"port number 30", PortBlock("PortNumber : 30\n"), 612,
       "Value '30' is out of range for 'Port Number'."},
      {"port number -1", PortBlock("PortNumber : -1\n"), 612,
       "Value '-1' is out of range for 'Port Number'."},
      {"no port number", PortBlock("Type : Analog\n"), 612,
       "Value '-1' is out of range for 'Port Number'."},
      {"data before the port number", PortBlock("CURWEIGHT : 1\nPortNumber : 2\n"), 612,
       "Value '-1' is out of range for 'Port Number'."},
      {"module number 2", "<Start:Module>\nNumber : 2\n<End:Module>\n", 612,
       "Value '2' is out of range for 'Module Number'."},
      {"third module", MODULE_PLMX_0 + MODULE_PLMX_0 + MODULE_PLMX_0, 601,
       "All of the 'Module' tracking structures are in use."},
  };
  for (const FailureCase& c : cases) {
    config.ResetConfiguration();
    // A message left by the previous case could otherwise satisfy the check, as several cases
    // expect the same text.
    Edit().Msg()[0] = 0;
    EXPECT_EQ(LoadText(c.text), c.nResult) << c.szWhat;
    EXPECT_EQ(Msg(), c.message) << c.szWhat;
  }
}

TEST_F(ConfigTest, DataLineBeforeThePortNumberTouchesNothing) {
  // The number is checked before an element is taken, so the failed line leaves no half-filled
  // entry behind.
  EXPECT_EQ(LoadText(PortBlock("CURWEIGHT : 1\n")), 612);
  EXPECT_EQ(config.Elements()[0].nInUse, NOT_IN_USE);
}

TEST_F(ConfigTest, OpenFailuresPassThrough) {
  // A missing file gives 604, and so does the name below that leads out of the directory; a file
  // that exists but may not be read gives 644. LoadSetup hands these codes on as they are.
  EXPECT_EQ(config.LoadSetup(file, dir.Wide().c_str(), u"missing.dhs"), 604);
  dir.Write("ro.dhs", "");
  std::filesystem::permissions(dir.File("ro.dhs"), std::filesystem::perms::none);
  int nResult = config.LoadSetup(file, dir.Wide().c_str(), u"ro.dhs");
  EXPECT_TRUE(nResult == 644 || nResult == 0) << nResult;  // the superuser may still read it
  EXPECT_EQ(config.LoadSetup(file, dir.Wide().c_str(), u"../x.dhs"), 604);
}

TEST_F(ConfigTest, EntriesBeforeAFailureStay) {
  // A failed load undoes nothing: port 1 and its element stay in the tables although the next
  // block is refused. A caller that wants empty tables after a failure has to reset them.
  EXPECT_EQ(LoadText(Port(1, "CURWEIGHT : 1\n") + "<Start:Nonsense>\n"), 607);
  EXPECT_EQ(config.Ports()[1].nInUse, IN_USE);
  EXPECT_EQ(config.Elements()[0].nInUse, IN_USE);
}

TEST_F(ConfigTest, The251stDataLineFailsWithElement) {
  std::string lines;
  // Each line holds its own number, so the value 249 in the last entry shows that 250 lines were
  // stored in order before the one numbered 250 failed.
  for (int i = 0; i < 251; ++i) lines += "CURWEIGHT : " + std::to_string(i) + "\n";
  EXPECT_EQ(LoadText(Port(1, lines)), 601);
  EXPECT_EQ(Msg(), "All of the 'Element' tracking structures are in use.");
  EXPECT_DOUBLE_EQ(ValueOf(249).dValue, 249.0);
}

TEST_F(ConfigTest, DataValuesLentToRequestsCountAgainstTheSameEntries) {
  int nLent = -1;
  ASSERT_EQ(config.AllocDataValue(&nLent), 0);
  EXPECT_EQ(nLent, 0);
  std::string lines;
  for (int i = 0; i < 250; ++i) lines += "CURWEIGHT : 1\n";
  // Each data line takes an element and a data value. With one value lent out, 249 lines fit; the
  // 250th still finds a free element but no value, which is why the message names the other table.
  EXPECT_EQ(LoadText(Port(1, lines)), 601);
  EXPECT_EQ(Msg(), "All of the 'Data Value' tracking structures are in use.");
  // Value 0 is lent, so the first element gets value 1. An element's own index is therefore no
  // substitute for nValueIndex.
  EXPECT_EQ(config.Elements()[0].nValueIndex, 1);
}

TEST_F(ConfigTest, FirstFitTakesTheLowestFreeEntry) {
  int a = -1, b = -1, c = -1, again = -1;
  ASSERT_EQ(config.AllocDataValue(&a), 0);
  ASSERT_EQ(config.AllocDataValue(&b), 0);
  ASSERT_EQ(config.AllocDataValue(&c), 0);
  EXPECT_EQ(b, 1);
  // The entry is filled before it is freed, so the checks below show that freeing wipes the text
  // and the number and does not merely mark the entry as free.
  MVStrCopy(config.DataValue(b).szValue, VALUE_TEXT_BYTES, "print me");
  config.DataValue(b).dValue = 4.0;
  ASSERT_EQ(config.FreeDataValue(b), 0);
  EXPECT_EQ(config.DataValues()[b].nInUse, NOT_IN_USE);
  EXPECT_STREQ(config.DataValues()[b].szValue, "");
  EXPECT_DOUBLE_EQ(config.DataValues()[b].dValue, 0.0);
  ASSERT_EQ(config.AllocDataValue(&again), 0);
  EXPECT_EQ(again, 1);
  // 250 is the first index past the end and -1 the last before the start; both are refused with
  // 603.
  EXPECT_EQ(config.FreeDataValue(250), 603);
  EXPECT_EQ(config.FreeDataValue(-1), 603);
}

TEST_F(ConfigTest, ResetValues) {
  // Something is loaded into each of the tables first, so the checks show what the reset clears
  // and not just what a new configuration holds.
  ASSERT_EQ(LoadText(GENERAL_BUCKET + MODULE_PLMX_0 + Port(2, "Type : General\nModuleNumber : 0\n"
                                                               "Name : G\nTEMPOFFSET : 2\n")),
            0);
  ASSERT_EQ(config.ResetConfiguration(), 0);
  // The reset does not leave the device type empty: it is TWINHCAP, code 1, and this applies to
  // port blocks read ahead of a general block.
  EXPECT_EQ(config.General().nDeviceType, DEV_TWINHCAP);
  EXPECT_STREQ(config.General().szFileDescription, "");
  // The request table's heads and counts are its own reset's (tests/operations).
  EXPECT_EQ(config.General().nMoistureFreeHead, -1);
  EXPECT_EQ(config.General().nMoistureHead, -1);
  const ElementRecord& e = config.Elements()[0];
  EXPECT_EQ(e.nInUse, -1);
  EXPECT_EQ(e.nPortNumber, -1);
  EXPECT_EQ(e.nDataType, -1);
  EXPECT_EQ(e.nValueIndex, -1);
  EXPECT_EQ(e.nSource, -1);
  EXPECT_EQ(e.dwDataMask, 0u);
  EXPECT_STREQ(e.szName, "");
  EXPECT_DOUBLE_EQ(config.DataValues()[0].dValue, 0.0);
  EXPECT_EQ(config.Ports()[2].nPortNumber, -1);
  EXPECT_STREQ(config.Ports()[2].szName, "");
  EXPECT_EQ(config.Modules()[0].nInUse, -1);
  EXPECT_EQ(config.Modules()[0].nGeneralPort, -1);
  EXPECT_EQ(config.Modules()[0].nNumber, -1);
}

// ---- PlacePorts ------------------------------------------------------------------------

std::string TypedPort(int nNumber, const char* szType, const char* szFunction, int nModule,
                      int nIndex) {
  // Gives the four attributes that decide the placing: type and function pick the kind of slot,
  // the module number picks the module, and the index picks the place within the kind.
  return Port(nNumber, std::string("Type : ") + szType + "\nFunction : " + szFunction +
                           "\nModuleNumber : " + std::to_string(nModule) + "\nIndex : " +
                           std::to_string(nIndex) + "\n");
}

TEST_F(ConfigTest, PlacePortsFillsEverySlotKind) {
  // Indices count from 1 and slots from 0, so actuator index 4 fills slot 3 and digital input
  // index 8 fills slot 7. Actuator index 5 and digital input index 0 lie just outside the range,
  // and port 12 names a module that the setup does not have. None of the three makes the load
  // fail.
  ASSERT_EQ(LoadText(MODULE_PLMX_0 + TypedPort(0, "General", "Standard", 0, 1) +
                     TypedPort(1, "Actuator", "Standard", 0, 4) +
                     TypedPort(2, "Analog", "Load Cell", 0, 1) +
                     TypedPort(3, "Switch", "AutoManual", 0, 1) +
                     TypedPort(4, "Switch", "Toggle", 0, 3) +
                     TypedPort(5, "DigitalIn", "RangeDetect", 0, 8) +
                     TypedPort(6, "EM Sensor", "Standard", 0, 1) +
                     TypedPort(7, "Input", "Standard", 0, 1) +
                     TypedPort(8, "Output", "Standard", 0, 1) +
                     TypedPort(9, "LED", "Standard", 0, 1) +
                     TypedPort(10, "Actuator", "Standard", 0, 5) +
                     TypedPort(11, "DigitalIn", "Standard", 0, 0) +
                     TypedPort(12, "Analog", "Standard", 1, 2)),
            0);
  const ModuleRecord& m = config.Modules()[0];
  // Port 0 is a real port, so a slot is empty only at -1; a test for zero would take this general
  // port for a missing one.
  EXPECT_EQ(m.nGeneralPort, 0);
  EXPECT_EQ(m.nActuatorPort[3], 1);
  EXPECT_EQ(m.nAnalogPort[0], 2);
  // The function decides here: an AutoManual switch has a slot of its own, whatever its index,
  // while a Toggle switch goes into the array by index, 3 giving slot 2.
  EXPECT_EQ(m.nAutoManualPort, 3);
  EXPECT_EQ(m.nSwitchPort[2], 4);
  EXPECT_EQ(m.nDigitalInPort[7], 5);
  EXPECT_EQ(m.nEMSensorPort, 6);
  EXPECT_EQ(m.nInputPort, 7);
  EXPECT_EQ(m.nOutputPort, 8);
  for (int nSlot : {m.nActuatorPort[0], m.nActuatorPort[1], m.nActuatorPort[2],
                    m.nAnalogPort[1], m.nDigitalInPort[0], m.nSwitchPort[0]})
    EXPECT_EQ(nSlot, -1) << "LED, indices out of range and other modules enter nothing";
}

TEST_F(ConfigTest, PlacePortsOnlyForControlUnitModulesAndHigherPortWins) {
  // The module entries stand in file order, so the analog module numbered 1 is entry 0 and the
  // PLMX module numbered 0 is entry 1. Ports name the number and not the entry. Port 14 comes
  // ahead of port 4 in the file and still takes the shared slot, so the port number decides and
  // not the order of the blocks.
  ASSERT_EQ(LoadText("<Start:Module>\nType : Analog\nNumber : 1\n<End:Module>\n" + MODULE_PLMX_0 +
                     TypedPort(14, "Analog", "Load Cell", 0, 2) +
                     TypedPort(4, "Analog", "Load Cell", 0, 2) +
                     TypedPort(5, "Analog", "Load Cell", 1, 2)),
            0);
  EXPECT_EQ(config.Modules()[1].nAnalogPort[1], 14);
  EXPECT_EQ(config.Modules()[0].nAnalogPort[1], -1) << "a module of another type gets no slots";
  // The current module is given as an entry of the table, here 1, although that module's number is
  // 0.
  EXPECT_EQ(config.CurrentModule(), 1);
}

}  // namespace
