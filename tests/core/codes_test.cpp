// The table of codes (mvdevicehandler_codes.h) against what it describes: docs/codes.md
// lists exactly its rows, every code the library's sources define or return stands in
// it, and every code has its name in one header (the exported ones or the internal
// platform/mvcodes.h), so neither the document nor the table can drift from the code.
#include "mvdevicehandler_codes.h"

#include <gtest/gtest.h>

// g++ 12 with the sanitizers' instrumentation takes members of libstdc++'s regex automaton
// for uninitialised (a known false report inside <regex>); nothing of this file is meant.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The sections of docs/codes.md, one per kind, by their headings.
const std::map<std::string, DHCodeKind> kSections = {
    {"## Result codes", DHCodeKind::Result},
    {"## Router codes", DHCodeKind::Router},
    {"## Driver codes", DHCodeKind::Driver},
    {"## Driver command bases", DHCodeKind::DriverBase},
    {"## Link errors", DHCodeKind::Link},
    {"## Notification codes", DHCodeKind::Notification},
};

// A table row of the document, as the table's entry gives it.
std::string Row(const DHCodeInfo& info) {
  return "| " + std::to_string(info.nCode) + " | `" + info.szName + "` | " + info.szMeaning +
         " | " + info.szGivenBy + " |";
}

TEST(CodeTable, EachCodeOfAKindAndEachNameStandsOnce) {
  std::set<std::pair<int, DHCodeKind>> codes;
  std::set<std::string> names;
  for (const DHCodeInfo& info : kDHCodes) {
    EXPECT_TRUE(codes.insert({info.nCode, info.kind}).second) << info.nCode << " twice";
    EXPECT_TRUE(names.insert(info.szName).second) << info.szName << " twice";
    EXPECT_NE(*info.szMeaning, 0) << info.szName;
    EXPECT_NE(*info.szGivenBy, 0) << info.szName;
  }
  EXPECT_EQ(DHFindCode(612, DHCodeKind::Result)->szName, std::string("DH_OUT_OF_RANGE"));
  // The same number may mean different things to different parties.
  EXPECT_EQ(DHFindCode(2, DHCodeKind::Link)->szName, std::string("LINK_SEND_FAILED"));
  EXPECT_EQ(DHFindCode(2, DHCodeKind::Driver)->szName, std::string("PDD_ERR_FILE_OPEN"));
  EXPECT_EQ(DHFindCode(2, DHCodeKind::Result), nullptr);
}

TEST(CodeTable, TheDocumentListsEveryRowOfTheTableAndNothingElse) {
  const std::string sDoc = ReadText(fs::path(MVDH_SOURCE_DIR) / "docs" / "codes.md");
  ASSERT_FALSE(sDoc.empty());
  std::map<DHCodeKind, std::vector<std::string>> docRows;
  const DHCodeKind* pKind = nullptr;
  std::istringstream lines(sDoc);
  for (std::string sLine; std::getline(lines, sLine);) {
    auto it = kSections.find(sLine);
    if (it != kSections.end()) pKind = &it->second;
    if (sLine.rfind("## ", 0) == 0 && it == kSections.end()) pKind = nullptr;
    // Rows of codes begin with a number; the heading and rule rows do not.
    if (pKind && std::regex_search(sLine, std::regex("^\\| [0-9]+ \\|")))
      docRows[*pKind].push_back(sLine);
  }
  std::map<DHCodeKind, std::vector<std::string>> tableRows;
  for (const DHCodeInfo& info : kDHCodes) tableRows[info.kind].push_back(Row(info));
  for (const auto& [sHeading, kind] : kSections) {
    SCOPED_TRACE(sHeading);
    const std::vector<std::string>& want = tableRows[kind];
    const std::vector<std::string>& have = docRows[kind];
    for (const std::string& s : want)
      EXPECT_NE(std::find(have.begin(), have.end(), s), have.end()) << "missing row:\n" << s;
    for (const std::string& s : have)
      EXPECT_NE(std::find(want.begin(), want.end(), s), want.end()) << "row of no code:\n" << s;
    EXPECT_EQ(have, want) << "the rows stand in another order than the table's";
  }
}

// The library's sources with comments, strings and character literals blanked out.
std::string CodeOnly(const std::string& s) {
  std::string out = s;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "//") == 0) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      std::size_t nEnd = out.find("*/", i + 2);
      nEnd = nEnd == std::string::npos ? out.size() : nEnd + 2;
      for (; i < nEnd; ++i)
        if (out[i] != '\n') out[i] = ' ';
      --i;
    } else if (out[i] == '"' || out[i] == '\'') {
      const char cQuote = out[i];
      for (++i; i < out.size() && out[i] != cQuote; ++i) {
        if (out[i] == '\\') out[i++] = ' ';
        if (i < out.size()) out[i] = ' ';
      }
    }
  }
  return out;
}

struct Found {
  std::string sWhere;
  long long nValue;
  std::vector<DHCodeKind> kinds;  // what it may be
};

// The kind a code constant's name gives it.
DHCodeKind KindOfName(const std::string& sName) {
  if (sName.rfind("PDD_", 0) == 0) return DHCodeKind::Driver;
  if (sName.rfind("VQ_", 0) == 0) return DHCodeKind::Router;
  if (sName.rfind("BASE_", 0) == 0) return DHCodeKind::DriverBase;
  return DHCodeKind::Result;
}

// The kind of a number in one of the ranges.
std::vector<DHCodeKind> KindsOfNumber(long long n) {
  if (n >= 600 && n <= 699) return {DHCodeKind::Result};
  if (n >= 32000 && n <= 36999) return {DHCodeKind::Driver};
  if (n >= 10000000 && n <= 10999999) return {DHCodeKind::Driver, DHCodeKind::DriverBase};
  return {};
}

// Where the library's sources give a code: the numbers in the ranges it keeps for its
// codes (600 to 699 its own, 32000 to 36999 and 10000000 to 10999999 the driver's;
// octal numbers are file modes), and every constant whose name says it is a code (an
// "ERR" part, a "_FAILED" end, a driver command's "BASE_", the link's error enumeration),
// whatever its value, of the kind its name gives; 0 is no code (a command without base).
std::vector<Found> CodesInSources() {
  // Numbers in those ranges that are no codes: structure sizes and the window messages.
  const std::regex notCodes("static_assert|DH_PARAMS_SIZE|WM_[A-Z_]+ =");
  const std::regex number("(^|[^A-Za-z0-9_.])([1-9][0-9]*)(?![0-9A-Za-z_.])");
  const std::regex named("\\b([A-Z][A-Z0-9_]*)\\s*=\\s*([0-9]+)\\b");
  const std::regex codeName("(^|_)ERR(_|$)|_FAILED$|^BASE_");
  std::vector<Found> found;
  for (const char* szTop : {"src", "include"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(MVDH_SOURCE_DIR) / szTop)) {
      const fs::path& path = entry.path();
      if (path.extension() != ".h" && path.extension() != ".cpp") continue;
      if (path.filename() == "mvdevicehandler_codes.h") continue;
      const std::string sCode = CodeOnly(ReadText(path));
      // The link's error codes: every entry of its enumeration.
      std::size_t nLinkEnum = sCode.find("enum LinkError");
      std::size_t nLinkEnd = sCode.find('}', nLinkEnum);
      std::istringstream lines(sCode);
      std::size_t nOffset = 0;
      int nLine = 0;
      for (std::string sLine; std::getline(lines, sLine); nOffset += sLine.size() + 1) {
        ++nLine;
        const std::string sWhere = path.lexically_relative(MVDH_SOURCE_DIR).string() + ":" +
                                   std::to_string(nLine);
        const bool bInLinkEnum =
            nLinkEnum != std::string::npos && nOffset > nLinkEnum && nOffset < nLinkEnd;
        for (std::sregex_iterator it(sLine.begin(), sLine.end(), named), end; it != end; ++it) {
          const std::string sName = (*it)[1].str();
          if ((*it)[2].str() != "0" && (bInLinkEnum || std::regex_search(sName, codeName)))
            found.push_back({sWhere + " " + sName, std::stoll((*it)[2].str()),
                             {bInLinkEnum ? DHCodeKind::Link : KindOfName(sName)}});
        }
        if (std::regex_search(sLine, notCodes)) continue;
        for (std::sregex_iterator it(sLine.begin(), sLine.end(), number), end; it != end; ++it) {
          long long n = std::stoll((*it)[2].str());
          if (!KindsOfNumber(n).empty()) found.push_back({sWhere, n, KindsOfNumber(n)});
        }
      }
    }
  }
  return found;
}

TEST(CodeTable, EveryCodeTheLibrarysSourcesGiveIsInTheTable) {
  std::vector<Found> found = CodesInSources();
  // The scan sees the codes it must: a literal return, a named one, a driver base.
  auto seen = [&](long long n) {
    return std::any_of(found.begin(), found.end(), [n](const Found& f) { return f.nValue == n; });
  };
  EXPECT_TRUE(seen(603) && seen(650) && seen(33015) && seen(1900000) && seen(10065849) &&
              seen(30) && seen(8));
  for (const Found& f : found) {
    bool bKnown = false;
    for (DHCodeKind kind : f.kinds) bKnown = bKnown || DHFindCode(static_cast<int>(f.nValue), kind);
    EXPECT_TRUE(bKnown) << f.sWhere << ": " << f.nValue << " is not in the table as a code of its kind";
  }
}

// The constants a header defines with a number, by name, from its code alone.
std::map<std::string, long long> NamedNumbers(const fs::path& path) {
  const std::regex named("\\b([A-Z][A-Z0-9_]*)\\s*=\\s*([0-9]+)\\b");
  const std::string sCode = CodeOnly(ReadText(path));
  std::map<std::string, long long> names;
  for (std::sregex_iterator it(sCode.begin(), sCode.end(), named), end; it != end; ++it)
    names[(*it)[1].str()] = std::stoll((*it)[2].str());
  return names;
}

const fs::path kInternalCodes = fs::path(MVDH_SOURCE_DIR) / "src" / "platform" / "mvcodes.h";

// The exported headers name the application's result codes, the router's codes, the
// link errors and the notifications; the internal header names all others.
std::map<std::string, long long> ExportedNames() {
  std::map<std::string, long long> names;
  for (const char* szHeader : {"mvdevicehandler.h", "VQMsgRouter.h"})
    names.merge(NamedNumbers(fs::path(MVDH_SOURCE_DIR) / "include" / szHeader));
  return names;
}

TEST(CodeNames, EveryNameOfTheInternalHeaderIsTheTablesNameOfItsCode) {
  const std::string sText = CodeOnly(ReadText(kInternalCodes));
  // Only plain numbered constants: a name the scan below cannot read is no name.
  const std::regex plain("^constexpr int [A-Z][A-Z0-9_]* = [0-9]+;\\s*$");
  std::istringstream lines(sText);
  for (std::string sLine; std::getline(lines, sLine);)
    if (sLine.find_first_not_of(" \t") != std::string::npos && sLine.rfind("#pragma", 0) != 0) {
      EXPECT_TRUE(std::regex_match(sLine, plain)) << "not a plain code constant: " << sLine;
    }

  const std::map<std::string, long long> internal = NamedNumbers(kInternalCodes);
  const std::map<std::string, long long> exported = ExportedNames();
  EXPECT_GT(internal.size(), 90u);
  std::set<std::pair<long long, DHCodeKind>> seen;
  for (const auto& [sName, nValue] : internal) {
    SCOPED_TRACE(sName);
    EXPECT_EQ(exported.count(sName), 0u) << "an exported name, named again";
    const DHCodeKind kind = KindOfName(sName);
    EXPECT_TRUE(seen.insert({nValue, kind}).second) << nValue << " has a second name";
    const DHCodeInfo* pInfo = DHFindCode(static_cast<int>(nValue), kind);
    ASSERT_NE(pInfo, nullptr) << nValue << " is not in the table as a code of its kind";
    EXPECT_EQ(pInfo->szName, sName);
  }
}

TEST(CodeNames, EveryCodeOfTheTableHasItsNameInOneHeader) {
  const std::map<std::string, long long> exported = ExportedNames();
  std::map<std::string, long long> names = NamedNumbers(kInternalCodes);
  names.insert(exported.begin(), exported.end());
  for (const DHCodeInfo& info : kDHCodes) {
    SCOPED_TRACE(info.szName);
    if (info.kind == DHCodeKind::Notification) {
      // The notifications' constants are DH_NOTIFY_*; the table names them by their
      // notification.
      EXPECT_TRUE(std::any_of(exported.begin(), exported.end(), [&](const auto& name) {
        return name.first.rfind("DH_NOTIFY_", 0) == 0 && name.second == info.nCode;
      }));
      continue;
    }
    auto it = names.find(info.szName);
    ASSERT_NE(it, names.end()) << info.nCode << " has no name";
    EXPECT_EQ(it->second, info.nCode);
  }
}

// The rest of the library uses the names: a code constant or a number of the codes'
// ranges anywhere else in its sources is a second home.
TEST(CodeNames, NoOtherSourceNamesOrWritesACode) {
  for (const Found& f : CodesInSources()) {
    const bool bHome = f.sWhere.rfind("include/", 0) == 0 ||
                       f.sWhere.rfind("src/platform/mvcodes.h:", 0) == 0;
    EXPECT_TRUE(bHome) << f.sWhere << ": " << f.nValue << " outside the headers of codes";
  }
}

}  // namespace
