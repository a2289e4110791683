#include "codewords.h"

#include "mvdevicehandler_codes.h"

#include <cstdlib>
#include <cstring>

namespace mvcli {

namespace {

// The send codes a driver command combines with its base.
constexpr long kSendCodes[] = {21, 36001};
// From this value on a base is the link's: a lost link during the unit's start-up gives
// it OR the port's system error number, which then stands in the base's low zero bits.
constexpr long kLinkBases = 10000000;

// The meaning of a driver code: its own entry, or a base with the cause combined into it;
// *pszName the entry's name.
std::string DriverMeaning(long nCode, const char** pszName) {
  if (const DHCodeInfo* p = DHFindCode(static_cast<int>(nCode), DHCodeKind::Driver)) {
    *pszName = p->szName;
    return p->szMeaning;
  }
  for (const DHCodeInfo& base : kDHCodes) {
    if (base.kind != DHCodeKind::DriverBase) continue;
    const long nBase = base.nCode;
    if (nBase < kLinkBases) {
      for (long nSend : kSendCodes)
        if ((nBase | nSend) == nCode) {
          *pszName = base.szName;
          return std::string(base.szMeaning) + ": " +
                 DHFindCode(static_cast<int>(nSend), DHCodeKind::Driver)->szMeaning;
        }
      continue;
    }
    const long nLowBits = (nBase & -nBase) - 1;
    if ((nCode & ~nLowBits) != nBase) continue;
    *pszName = base.szName;
    const long nError = nCode & nLowBits;
    return std::string(base.szMeaning) +
           (nError != 0 ? ": " + std::string(std::strerror(static_cast<int>(nError))) : "");
  }
  return "";
}

// The line the driver logs when the port cannot be opened, before its system error number.
constexpr const char* kPortStepLine = "Error occured in InitializeCOMMS:";

std::string SystemErrorWords(long nError) {
  const char* szName = strerrorname_np(static_cast<int>(nError));
  return "system error " + std::to_string(nError) + " (" + (szName ? szName : "unnamed") +
         "): " + std::strerror(static_cast<int>(nError));
}

std::string WithMeaning(long nCode, const std::string& sMeaning) {
  return std::to_string(nCode) + " (" + (sMeaning.empty() ? "a code of no known meaning" : sMeaning) + ")";
}

}  // namespace

std::string CodeWords(long nCode) {
  for (DHCodeKind kind : {DHCodeKind::Result, DHCodeKind::Router})
    if (const DHCodeInfo* p = DHFindCode(static_cast<int>(nCode), kind))
      return WithMeaning(nCode, p->szMeaning);
  return DriverCodeWords(nCode);
}

std::string CodeName(long nCode) {
  for (DHCodeKind kind : {DHCodeKind::Result, DHCodeKind::Router})
    if (const DHCodeInfo* p = DHFindCode(static_cast<int>(nCode), kind)) return p->szName;
  const char* szName = nullptr;
  DriverMeaning(nCode, &szName);
  return szName ? szName : "";
}

std::string DriverCodeWords(long nCode) {
  const char* szName = nullptr;
  return WithMeaning(nCode, DriverMeaning(nCode, &szName));
}

std::string ExplainedError(const std::string& sText, const std::string& sPrevious) {
  if (sText.rfind(kPortStepLine, 0) == 0)
    return sText + " [" + SystemErrorWords(std::strtol(sText.c_str() + std::strlen(kPortStepLine), nullptr, 10)) + "]";
  for (const char* szPrefix :
       {"Error sending command to the CCU.  Error = ", "Error initializing PDD. Error = ",
        "Error occured in InitializePrePLMX:", "Error occured in InitializePLMX:"}) {
    if (sText.rfind(szPrefix, 0) != 0) continue;
    const long nCode = std::strtol(sText.c_str() + std::strlen(szPrefix), nullptr, 10);
    // The bring-up's failure passes the port step's code on unchanged.
    if (sPrevious == kPortStepLine + std::to_string(nCode))
      return sText + " [" + SystemErrorWords(nCode) + "]";
    return sText + " [driver code " + DriverCodeWords(nCode) + "]";
  }
  return sText;
}

std::string NotificationName(int nCode) {
  const DHCodeInfo* p = DHFindCode(nCode, DHCodeKind::Notification);
  return p ? p->szName : "Notification" + std::to_string(nCode);
}

}  // namespace mvcli
