#include "codewords.h"

#include "mvdevicehandler_codes.h"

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

std::string NotificationName(int nCode) {
  const DHCodeInfo* p = DHFindCode(nCode, DHCodeKind::Notification);
  return p ? p->szName : "Notification" + std::to_string(nCode);
}

}  // namespace mvcli
