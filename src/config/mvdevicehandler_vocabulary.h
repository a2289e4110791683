// The setup vocabulary shared by loading and saving: the fixed-value words of the
// GENERAL, MODULE and PORT blocks with the names written for them, and every data keyword
// of a PORT block with its data type, source, data mask rule and coded texts.
#pragma once

#include <cstdint>

namespace mvdh {

// A fixed value: the word a setup file gives, its code, and the name written on saving.
struct NamedCode {
  const char* szWord;
  int nCode;
  const char* szSaveName;
};

struct NamedCodeTable {
  const NamedCode* pEntries;
  int nCount;
};

extern const NamedCodeTable g_DeviceTypes;
extern const NamedCodeTable g_ModuleTypes;
extern const NamedCodeTable g_PortTypes;
extern const NamedCodeTable g_PortFunctions;

// The code of a word, or -1 when the table lacks it.
int CodeOfWord(const NamedCodeTable& table, const char* szWord);
// The name written for a code, or "??????" when the table lacks it.
const char* SaveNameOfCode(const NamedCodeTable& table, int nCode);

// How a data keyword's mask is chosen when its line is read.
enum MaskRule {
  MASK_FIXED,        // always dwMask
  MASK_CCU_LETTER,   // by the first letter of the port's CCU name
  MASK_NAME_LETTER,  // by the first letter of the port's name
  MASK_BINTRAK,      // dwMask on a BINTRAK harvester, else 0
};

struct LetterMask {
  char cLetter;  // 0 ends the list
  std::uint32_t dwMask;
};

struct CodedText {
  const char* szText;
  int nCode;
};

struct DataKeyword {
  const char* szKeyword;
  int nDataType;  // DT_INTEGER, DT_REAL, DT_TEXT
  int nSource;    // SRC_DEVICE, SRC_SETUP
  MaskRule rule;
  std::uint32_t dwMask;  // the fixed mask; for the letter rules the mask of any other letter
  LetterMask letters[3];
  const CodedText* pCodes;  // null: the text has code 0
  int nOtherCode;           // code of a text the list lacks
};

// The data keyword of that name, or null when it is none.
const DataKeyword* FindDataKeyword(const char* szKeyword);

// The data mask of a line of this keyword, given the port's names as they stand and the
// harvester's device type.
std::uint32_t DataMaskOf(const DataKeyword& keyword, const char* szPortName,
                         const char* szCCUName, int nDeviceType);

// The code of a text value (0 for keywords without codes).
int TextCodeOf(const DataKeyword& keyword, const char* szValue);

// The letter a text value is told apart by (YES from NO, ENGLISH from METRIC): its first,
// upper-cased. A loaded setup holds upper-case texts; one the application wrote may hold
// either case.
inline char FirstLetter(const char* szText) {
  const char c = szText[0];
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The unit of measure: English when its text begins with E, metric otherwise.
inline bool IsEnglishUnit(const char* szUnit) { return FirstLetter(szUnit) == 'E'; }

// The setup line that creates no element: its real value is the EM calibration temperature.
constexpr const char* EMCALTEMP_KEYWORD = "EMCALTEMP";
// The setup line whose value is never kept: it always loads 0.0 and is never written. It
// is therefore no setting of the control unit either: the unit always gets its layout's
// default settle time, so that what it gets is the same before and after a save.
constexpr const char* SETTLETIME_KEYWORD = "SETTLETIME";

// Numbers of setup values: an optional sign and decimal digits (for reals also a decimal
// point and an exponent) from the start of the value; the first other character ends the
// number, and a value that does not begin with one gives 0. Integers saturate at the ends
// of their range.
constexpr int SETUP_NUMBER_CHARS = 63;  // longer numbers are read from their first digits
int ReadDecimalInteger(const char* szValue);
double ReadDecimalReal(const char* szValue);

}  // namespace mvdh
