#include "setupnames.h"

#include "config/mvdevicehandler_vocabulary.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace mvcli {

namespace {

// Items of a PORT block that describe the port itself and make no element.
const char* const kPortAttributes[] = {"PORTNUMBER", "TYPE",  "FUNCTION", "NAME", "MODULENUMBER",
                                       "INDEX",      "CCUNAME", "EMCALTEMP"};

bool IsPortAttribute(const std::string& sKeyword) {
  for (const char* sz : kPortAttributes)
    if (sKeyword == sz) return true;
  return false;
}

// One line as the setup reader sees it: blanks, tabs and CRs dropped, upper case.
std::string Squeezed(const std::string& sLine) {
  std::string s;
  for (char c : sLine)
    if (c != ' ' && c != '\t' && c != '\r') s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A file of at most this size is a setup file; a larger one is not read.
constexpr std::streamsize kMaxSetupBytes = 1 << 20;

}  // namespace

ElementTable SetupNamesIn(const std::string& sText) {
  ElementTable table;
  std::istringstream lines(sText);
  bool bInPort = false;
  std::string sPortName;
  std::vector<std::string> elements;
  for (std::string sRaw; std::getline(lines, sRaw);) {
    const std::string s = Squeezed(sRaw);
    if (s.empty() || s[0] == '/') continue;
    if (s[0] == '<') {
      // A start marker inside a block is passed over, as the device handler does; a
      // port's elements are known at its end, where its name is certain.
      if (!bInPort && s.rfind("<START:PORT>", 0) == 0) {
        bInPort = true;
        sPortName.clear();
        elements.clear();
      } else if (bInPort && s.rfind("<END:", 0) == 0) {
        for (const std::string& sName : elements) {
          // The setup's vocabulary gives each element its data type.
          const mvdh::DataKeyword* pKeyword = mvdh::FindDataKeyword(sName.c_str());
          table.Add({-1, pKeyword ? pKeyword->nDataType : 0, sPortName, sName});
        }
        bInPort = false;
      }
      continue;
    }
    const std::size_t nColon = s.find(':');
    const std::size_t nSlash = s.find('/');
    // A slash before the colon makes the line no item.
    if (!bInPort || nSlash < nColon) continue;
    const std::string sKeyword = s.substr(0, nColon);
    if (sKeyword == "NAME") {
      const std::size_t nEnd = nSlash == std::string::npos ? nSlash : nSlash - nColon - 1;
      sPortName = NormalisedName(nColon == std::string::npos ? "" : s.substr(nColon + 1, nEnd));
    } else if (!IsPortAttribute(sKeyword)) {
      elements.push_back(NormalisedName(sKeyword));
    }
  }
  return table;
}

ElementTable SetupNamesOf(const std::string& sAppDir) {
  for (const char* szName : {"Active.dhs", "Default.dhs"}) {
    std::ifstream in(sAppDir + "/" + szName, std::ios::binary);
    if (!in) continue;
    std::string sText(static_cast<std::size_t>(kMaxSetupBytes), '\0');
    in.read(sText.data(), kMaxSetupBytes);
    sText.resize(static_cast<std::size_t>(in.gcount()));
    return SetupNamesIn(sText);
  }
  return {};
}

int PrintSetupNames(const std::string& sAppDir) {
  const ElementTable table = SetupNamesOf(sAppDir);
  for (const ElementInfo& info : table.All())
    std::printf("%s/%s\n", info.sPort.c_str(), info.sName.c_str());
  return 0;
}

}  // namespace mvcli
