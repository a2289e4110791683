// The setup vocabulary: fixed-value words and data keywords as setup files spell them
// (upper case, without blanks), with the names saving writes for them.
#include "config/mvdevicehandler_vocabulary.h"

#include "config/dhconfig.h"
#include "mvdevicehandler.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <locale.h>

namespace mvdh {

namespace {

constexpr const char* UNKNOWN_NAME = "??????";

// Several words may share a code, but SaveNameOfCode takes the first row with that code, so row
// order decides the name written. TWINHCAP and TWINDIZA both load as DEV_TWINHCAP, which is saved
// as TwinDIza.
constexpr NamedCode DEVICE_TYPES[] = {
    {"TWINHCAP", DEV_TWINHCAP, "TwinDIza"},
    {"SINGLEHCAP", DEV_SINGLEHCAP, "SingleDIza"},
    {"BINTRAK", DEV_BINTRAK, "Bintrak"},
    {"REGULARBUCKET", DEV_REGULARBUCKET, "RegularBucket"},
    {"FORAGE", DEV_FORAGE, "Forage"},
    {"3CELL", DEV_3CELL, "3Cell"},
    {"TWINSINGLEBDS", DEV_TWINSINGLEBDS, "TWINSINGLEBDS"},
    // Saving writes these names for types 1 and 2; they must load back as the same types.
    {"TWINDIZA", DEV_TWINHCAP, "TwinDIza"},
    {"SINGLEDIZA", DEV_SINGLEHCAP, "SingleDIza"},
};

constexpr NamedCode MODULE_TYPES[] = {
    {"PLMX", MOD_PLMX, "PLMX"},
    {"ACTUATOR", MOD_ACTUATOR, "Actuator"},
    {"ANALOG", MOD_ANALOG, "Analog"},
    {"FRONTPANEL", MOD_FRONTPANEL, "FrontPanel"},
};

// Each save name must equal a word of the same code once it is upper-cased and its blanks are
// removed, or a saved file would not load back: "EM Sensor" becomes EMSENSOR.
constexpr NamedCode PORT_TYPES[] = {
    {"ACTUATOR", PORT_ACTUATOR, "Actuator"},   {"ANALOG", PORT_ANALOG, "Analog"},
    {"SWITCH", PORT_SWITCH, "Switch"},         {"DIGITALIN", PORT_DIGITALIN, "DigitalIn"},
    {"EMSENSOR", PORT_EMSENSOR, "EM Sensor"},  {"INPUT", PORT_INPUT, "Input"},
    {"LED", PORT_LED, "LED"},                  {"OUTPUT", PORT_OUTPUT, "Output"},
    {"GENERAL", PORT_GENERAL, "General"},
};

constexpr NamedCode PORT_FUNCTIONS[] = {
    {"STANDARD", FUNC_STANDARD, "Standard"},
    {"LOADCELL", FUNC_LOADCELL, "Load Cell"},
    {"SLOPEANDMOTION", FUNC_SLOPEANDMOTION, "SlopeAndMotion"},
    {"AUTOMANUAL", FUNC_AUTOMANUAL, "AutoManual"},
    {"TOGGLE", FUNC_TOGGLE, "Toggle"},
    {"RANGEDETECT", FUNC_RANGEDETECT, "RangeDetect"},
    {"LIMITDETECT", FUNC_LIMITDETECT, "LimitDetect"},
};

// The row with a null text ends the list. TextCodeOf has no count to go by and would run past the
// array without it.
constexpr CodedText ACTUATOR_KINDS[] = {
    {"HCBTPNEUMATIC", 1}, {"BINTRAK", 2},           {"PNEUMATIC", 3},
    {"HYDRAULIC", 4},     {"ELECTROMECHANICAL", 5}, {"WIPERMOTOR", 6},
    {nullptr, 0},
};
constexpr CodedText ON_OFF[] = {{"ON", 1}, {"OFF", 2}, {nullptr, 0}};
constexpr CodedText AUTO_MANUAL[] = {{"AUTO", 1}, {"MANUAL", 2}, {nullptr, 0}};
// Codes 3 and 4 continue those of AUTO_MANUAL, so the two lists never give the same code. The
// keywords that use them give 5 for any other text.
constexpr CodedText OPEN_CLOSED[] = {{"OPEN", 3}, {"CLOSED", 4}, {nullptr, 0}};

constexpr LetterMask CURVOLTS_LETTERS[3] = {{'A', 0x10000000}, {'P', 0x2}, {'T', 0x8}};
constexpr LetterMask CURWEIGHT_LETTERS[3] = {{'A', 0x8000000}, {'P', 0x1}, {'T', 0x4}};
// The two slots left out are zero, and DataMaskOf passes over a slot whose letter is 0.
constexpr LetterMask LEVEL_LETTERS[3] = {{'L', 0x400000}};

// The three macros fill DataKeyword by position, so a change to the order of its fields must be
// made here too.
#define KW_FIXED(name, type, source, mask) \
  {name, type, source, MASK_FIXED, mask, {}, nullptr, 0}
#define KW_CODED(name, codes, other) \
  {name, DT_TEXT, SRC_SETUP, MASK_FIXED, 0, {}, codes, other}
// The letters are passed one by one because an array member cannot be initialized from another
// array. The argument named other lands in dwMask, the mask for a first letter the list lacks.
#define KW_LETTERS(name, source, rule, letters, other)                                     \
  {name, DT_REAL, source, rule, other, {letters[0], letters[1], letters[2]}, nullptr, 0}

constexpr int I = DT_INTEGER, R = DT_REAL, T = DT_TEXT;
constexpr int D = SRC_DEVICE, S = SRC_SETUP;

// Keywords are compared exactly, so a row must be spelled in upper case without blanks. EMCALTEMP
// has no row because its line creates no element. SETTLETIME has one, so the writer has to skip it
// by name. The two margin rows are written out because no macro sets MASK_BINTRAK.
const DataKeyword DATA_KEYWORDS[] = {
    KW_FIXED("SAMPLETAKER", T, S, 0),
    KW_FIXED("WGTRETAREVALUE", R, S, 0x10),
    KW_FIXED("WGTRETAREWARN", R, S, 0),
    KW_FIXED("MOISTRETAREVALUE", R, S, 0x200),
    KW_FIXED("MOISTRETAREWARN", R, S, 0),
    KW_FIXED("SETTLETIME", R, S, 0),
    KW_FIXED("WEIGHTIME", R, S, 0),
    KW_FIXED("COUNTDOWN", R, S, 0),
    KW_FIXED("TOTALWEIGHT", R, D, 0x10),
    KW_FIXED("UNCOMPWEIGHT", R, D, 0x10000),
    KW_FIXED("UNITOFMEASURE", T, S, 0),
    KW_FIXED("TEMPPROBETYPE", T, S, 0),
    KW_FIXED("TEMPOFFSET", R, S, 0),
    KW_FIXED("MOISTUREFIX", R, S, 0),
    KW_FIXED("QUARTERWEIGHT", R, D, 0x20),
    KW_FIXED("QUARTERVOLTS", R, D, 0x40),
    KW_FIXED("TESTDELAY", R, S, 0),
    KW_FIXED("TESTSUSPENDED", T, S, 0),
    KW_FIXED("TESTCONVERSION", T, S, 0),
    KW_FIXED("TESTVOLUME", R, S, 0),
    KW_FIXED("NOVRAMPLOT", R, S, 0),
    KW_FIXED("NOVRAMTEST", R, S, 0),
    KW_FIXED("NOVRAMMOIST", R, S, 0),
    KW_FIXED("NOVRAMSLOPE", R, S, 0),
    KW_FIXED("NOVRAMLVLTRIG", R, S, 0),
    KW_FIXED("NOVRAMLOADOFF", R, S, 0),
    KW_FIXED("HOPPEROPENDELAY", R, S, 0),
    KW_FIXED("CLEARDELAY", R, S, 0),
    KW_FIXED("SAMPLECOUNT", I, D, 0x4000000),
    KW_FIXED("GATEOVERRIDE", T, S, 0),
    KW_CODED("ACTTYPE", ACTUATOR_KINDS, 0),
    KW_FIXED("ACTSTATUS", I, S, 0),
    KW_FIXED("OPENLSENABLED", T, S, 0),
    KW_FIXED("CLOSELSENABLED", T, S, 0),
    KW_FIXED("OPENTRANTIMER", R, S, 0),
    KW_FIXED("CLOSETRANTIMER", R, S, 0),
    KW_FIXED("OPENSTATETIMER", R, S, 0),
    KW_LETTERS("CURVOLTS", D, MASK_CCU_LETTER, CURVOLTS_LETTERS, 0x100),
    KW_LETTERS("CURWEIGHT", D, MASK_CCU_LETTER, CURWEIGHT_LETTERS, 0x80),
    KW_FIXED("WEIGHTCOEF", R, S, 0),
    KW_FIXED("WEIGHTOFFSET", R, S, 0),
    KW_FIXED("TAREVOLTS", R, S, 0x100),
    KW_FIXED("CALIBVOLTS", R, S, 0),
    KW_FIXED("CALIBWEIGHT", R, S, 0),
    KW_CODED("SMSTATUS", ON_OFF, 0),
    KW_FIXED("SMREFWEIGHT", R, S, 0),
    KW_FIXED("MVPERVOLT", R, S, 0),
    KW_FIXED("FULLSCALELOAD", R, S, 0),
    KW_FIXED("SMSENSORWEIGHT", R, D, 0x20000),
    KW_FIXED("SMSENSORVOLTS", R, D, 0x40000),
    KW_FIXED("SMZEROWEIGHT", R, D, 0x80000),
    KW_FIXED("SMFACTOR", R, D, 0x200000),
    KW_CODED("CURRENTVALUE", AUTO_MANUAL, 5),
    KW_CODED("LASTVALUE", OPEN_CLOSED, 5),
    KW_FIXED("CHECKAUTOMANUAL", T, S, 0),
    KW_LETTERS("TARELEVEL", S, MASK_NAME_LETTER, LEVEL_LETTERS, 0x800000),
    KW_FIXED("TRIGGERLEVEL", R, S, 0),
    KW_LETTERS("CURRENTLEVEL", D, MASK_NAME_LETTER, LEVEL_LETTERS, 0x800000),
    {"OPENMARGIN", R, S, MASK_BINTRAK, 0x20000000, {}, nullptr, 0},
    {"CLOSEMARGIN", R, S, MASK_BINTRAK, 0x40000000, {}, nullptr, 0},
    KW_FIXED("MOISTNAME", T, S, 0),
    KW_FIXED("MOISTURE", R, D, 0x200),
    KW_FIXED("MOISTVOLTS", R, D, 0x400),
    KW_FIXED("ABSMOIST", R, D, 0x800),
    KW_FIXED("EMSENSORVOLTS", R, D, 0x1000000),
    KW_FIXED("TESTWEIGHT", R, D, 0x80),
    KW_FIXED("EMFREQ", R, D, 0x1000),
    KW_FIXED("EMTEMP", R, D, 0x2000),
    KW_FIXED("EMCORRECTION", R, S, 0),
    KW_FIXED("EMVCOEF", R, S, 0),
    KW_FIXED("EMFCOEF", R, S, 0),
    KW_FIXED("EMZCOEF", R, S, 0),
    KW_FIXED("TAREFREQ", R, S, 0x1000),
    KW_FIXED("LOADCENABLED", T, S, 0),
    KW_FIXED("AUTOTAREENABLED", T, S, 0),
    KW_FIXED("NUMBEROFLOADCELLS", I, S, 0),
    KW_FIXED("HOPPERPRESENT", T, S, 0),
};

#undef KW_FIXED
#undef KW_CODED
#undef KW_LETTERS

}  // namespace

// The counts come from the arrays themselves, so a new row needs no change here.
const NamedCodeTable g_DeviceTypes = {DEVICE_TYPES, static_cast<int>(std::size(DEVICE_TYPES))};
const NamedCodeTable g_ModuleTypes = {MODULE_TYPES, static_cast<int>(std::size(MODULE_TYPES))};
const NamedCodeTable g_PortTypes = {PORT_TYPES, static_cast<int>(std::size(PORT_TYPES))};
const NamedCodeTable g_PortFunctions = {PORT_FUNCTIONS,
                                        static_cast<int>(std::size(PORT_FUNCTIONS))};

// The comparison is exact, so the word must already be upper-cased and free of blanks: "TWINDIZA"
// gives DEV_TWINHCAP, while "TwinDIza", as saved, gives -1.
int CodeOfWord(const NamedCodeTable& table, const char* szWord) {
  for (int i = 0; i < table.nCount; ++i)
    if (std::strcmp(table.pEntries[i].szWord, szWord) == 0) return table.pEntries[i].nCode;
  return -1;
}

const char* SaveNameOfCode(const NamedCodeTable& table, int nCode) {
  for (int i = 0; i < table.nCount; ++i)
    if (table.pEntries[i].nCode == nCode) return table.pEntries[i].szSaveName;
  // An unknown code gives a printable text and not null, so the result can be written without a
  // test.
  return UNKNOWN_NAME;
}

// The result points into the static table, so it stays valid for the life of the process and must
// not be freed.
const DataKeyword* FindDataKeyword(const char* szKeyword) {
  for (const DataKeyword& keyword : DATA_KEYWORDS)
    if (std::strcmp(keyword.szKeyword, szKeyword) == 0) return &keyword;
  return nullptr;
}

std::uint32_t DataMaskOf(const DataKeyword& keyword, const char* szPortName,
                         const char* szCCUName, int nDeviceType) {
  switch (keyword.rule) {
    case MASK_FIXED:
      return keyword.dwMask;
    case MASK_BINTRAK:
      return nDeviceType == DEV_BINTRAK ? keyword.dwMask : 0;
    case MASK_CCU_LETTER:
    case MASK_NAME_LETTER: {
      char cFirst = keyword.rule == MASK_CCU_LETTER ? szCCUName[0] : szPortName[0];
      // Letters are compared with case. For CURVOLTS a CCU name starting with P gives 0x2, and one
      // starting with X or p gives the fallback 0x100. An empty name has first character 0; the
      // test for a nonzero letter keeps it from matching an unused slot, which would give mask 0
      // instead of the fallback.
      for (const LetterMask& letter : keyword.letters)
        if (letter.cLetter != 0 && letter.cLetter == cFirst) return letter.dwMask;
      return keyword.dwMask;
    }
  }
  return 0;
}

// For SMSTATUS, "ON" gives 1, "OFF" gives 2 and anything else 0, the same result as for a keyword
// without codes. For CURRENTVALUE, "AUTO" gives 1 and an unlisted text 5.
int TextCodeOf(const DataKeyword& keyword, const char* szValue) {
  if (!keyword.pCodes) return 0;
  for (const CodedText* p = keyword.pCodes; p->szText; ++p)
    if (std::strcmp(p->szText, szValue) == 0) return p->nCode;
  return keyword.nOtherCode;
}

namespace {

// A plain range test takes any char, including negative ones, which the library's isdigit does not
// allow.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the decimal number at the start of sz: sign, digits and, for reals, a decimal
// point and an exponent. Anything else (hexadecimal, INF, NAN) ends the number.
std::size_t DecimalPrefix(const char* sz, bool bReal) {
  // n counts characters and nDigits the digits on both sides of the point, so "5." and ".5" are
  // numbers, while "-" and "." have length 0.
  std::size_t n = 0, nDigits = 0;
  if (sz[n] == '+' || sz[n] == '-') ++n;
  while (IsDigit(sz[n])) ++n, ++nDigits;
  // For an integer the point ends the number: "12.5" has length 2 and reads as 12.
  if (bReal && sz[n] == '.') {
    ++n;
    while (IsDigit(sz[n])) ++n, ++nDigits;
  }
  if (nDigits == 0) return 0;
  if (bReal && (sz[n] == 'E' || sz[n] == 'e')) {
    // The exponent is looked at ahead of n and counted only when a digit follows: "2E+3" has
    // length 4, but "2E+" has length 1 and reads as 2.
    std::size_t nExp = n + 1;
    if (sz[nExp] == '+' || sz[nExp] == '-') ++nExp;
    if (IsDigit(sz[nExp])) {
      n = nExp;
      while (IsDigit(sz[n])) ++n;
    }
  }
  return n;
}

}  // namespace

int ReadDecimalInteger(const char* szValue) {
  std::size_t n = DecimalPrefix(szValue, false);
  if (n == 0) return 0;
  bool bNegative = szValue[0] == '-';
  long long nValue = 0;
  for (std::size_t i = (szValue[0] == '+' || bNegative) ? 1 : 0; i < n; ++i) {
    nValue = nValue * 10 + (szValue[i] - '0');
    // Stopping here keeps nValue from overflowing, however many digits follow; further digits
    // could only make it larger. The limit is one above INT_MAX because INT_MIN has that
    // magnitude: "-2147483648" is read exactly, "2147483648" becomes INT_MAX, and "99999999999"
    // stops after ten digits and also becomes INT_MAX.
    if (nValue > static_cast<long long>(INT_MAX) + 1) break;  // saturates below
  }
  if (bNegative) nValue = -nValue;
  if (nValue > INT_MAX) return INT_MAX;
  if (nValue < INT_MIN) return INT_MIN;
  return static_cast<int>(nValue);
}

double ReadDecimalReal(const char* szValue) {
  std::size_t n = DecimalPrefix(szValue, true);
  if (n == 0) return 0.0;
  char szNumber[SETUP_NUMBER_CHARS + 1];
  // The sign, point and exponent count towards the limit too; the buffer has one more place for
  // the terminator.
  if (n > SETUP_NUMBER_CHARS) n = SETUP_NUMBER_CHARS;
  // Only the checked prefix is handed on, because strtod itself would accept hexadecimal, INF and
  // NAN. "0x10" is cut to "0" and gives 0.0.
  std::memcpy(szNumber, szValue, n);
  szNumber[n] = 0;
  // The decimal point is always '.', whatever locale the application has chosen.
  static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  // Unlike the integer reader this does not saturate at the largest finite value: "1E999" comes
  // back as HUGE_VAL, which is infinity.
  return strtod_l(szNumber, nullptr, cLocale);
}

}  // namespace mvdh
