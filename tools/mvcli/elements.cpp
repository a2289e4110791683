/*
 * Keeps the list of data elements that the device handler enumerates and answers questions about
 * it: numbers to labels, names to entries, and the unit a value is shown in. Load fills the table
 * and LoadTypes adds the data types afterwards, so it needs a filled table. References typed by a
 * user go through SplitElementRef and NormalisedName before they are compared, because the lookups
 * match stored names exactly. The last two functions convert text between UTF-8 and UTF-16.
 */
#include "elements.h"

#include <cctype>

namespace mvcli {

namespace {

// Counted before blanks are dropped, so blanks among the first 20 characters use up room.
constexpr std::size_t kNameChars = 20;
constexpr int kElementNameBytes = 262;

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the ending.
bool EndsWith(const std::string& s, const std::string& sEnd) {
  return s.size() >= sEnd.size() && s.compare(s.size() - sEnd.size(), sEnd.size(), sEnd) == 0;
}

}  // namespace

// Replaces whatever the table held. If a call fails midway, the elements read so far stay in the
// table and the failing result is returned.
int ElementTable::Load(CMVDeviceHandler& dh) {
  m_elements.clear();
  int nElement = -1;
  char szName[kElementNameBytes] = {};
  char szPort[DH_TEXT_SIZE] = {};
  int nResult = dh.VQMVH_GetFirstDataElement(&nElement, szName, szPort);
  // The walk wraps after the last element; the element count bounds it as well.
  for (int n = 0; nResult == DH_OK && n < 250; ++n) {
    // A number already in the table means the walk is back at its start; nResult is still DH_OK
    // then, so this counts as a normal end.
    if (Find(nElement)) break;
    ElementInfo info;
    info.nElement = nElement;
    info.sName = szName;
    info.sPort = szPort;
    m_elements.push_back(info);
    nResult = dh.VQMVH_GetNextDataElement(&nElement, szName, szPort);
  }
  return nResult == DH_NO_MORE_ELEMENTS ? DH_OK : nResult;
}

void ElementTable::LoadTypes(CMVDeviceHandler& dh) {
  for (ElementInfo& info : m_elements) {
    char szPort[DH_TEXT_SIZE] = {};
    char szName[kElementNameBytes] = {};
    // A failed call may leave anything in the type, so it goes back to 0, unknown.
    if (dh.VQMVH_GetElementName(info.nElement, &info.nDataType, szPort, szName) != DH_OK)
      info.nDataType = 0;
  }
}

// The pointer leads into the vector, so a later Add or Load can make it dangle.
const ElementInfo* ElementTable::Find(int nElement) const {
  for (const ElementInfo& info : m_elements)
    if (info.nElement == nElement) return &info;
  return nullptr;
}

std::string ElementTable::Label(int nElement) const {
  const ElementInfo* pInfo = Find(nElement);
  return pInfo ? pInfo->sPort + "/" + pInfo->sName : "element " + std::to_string(nElement);
}

std::vector<std::string> ElementTable::Ports() const {
  std::vector<std::string> ports;
  for (const ElementInfo& info : m_elements) {
    bool bKnown = false;
    for (const std::string& s : ports) bKnown = bKnown || s == info.sPort;
    if (!bKnown) ports.push_back(info.sPort);
  }
  return ports;
}

std::vector<std::string> ElementTable::NamesOn(const std::string& sPort) const {
  std::vector<std::string> names;
  for (const ElementInfo& info : m_elements)
    if (info.sPort == sPort) names.push_back(info.sName);
  return names;
}

const ElementInfo* ElementTable::FindOn(const std::string& sPort, const std::string& sName) const {
  for (const ElementInfo& info : m_elements)
    if (info.sPort == sPort && info.sName == sName) return &info;
  return nullptr;
}

// Goes by the name alone: CURWEIGHT ends in WEIGHT and gives lb, or kg after SetMetric(true). The
// moisture names must match in full, and an empty result means no unit.
std::string ElementTable::UnitOf(const ElementInfo& info) const {
  const std::string& s = info.sName;
  if (EndsWith(s, "WEIGHT")) return m_bMetric ? "kg" : "lb";
  if (EndsWith(s, "VOLTS")) return "V";
  if (EndsWith(s, "FREQ")) return "Hz";
  if (s == "MOISTURE" || s == "ABSMOIST") return "%";
  return "";
}

Status CheckElementRef(const std::string& sRef) {
  std::string sPort, sName;
  if (!SplitElementRef(sRef, sPort, sName) || sRef.size() > 80)
    return Failure(kExitBadInput, "'" + sRef +
                                      "' is not PORT/ELEMENT (for example "
                                      "PLOTWEIGHT/CURWEIGHT); the command elements lists them");
  return {};
}

Status ElementTable::Check(const std::string& sRef) const {
  Status s = CheckElementRef(sRef);
  if (!s.Ok()) return s;
  std::string sPort, sName;
  // The result can be ignored, as CheckElementRef has just made the same split succeed.
  SplitElementRef(sRef, sPort, sName);
  const std::string sKnownPort = NormalisedName(sPort);
  std::vector<std::string> names = NamesOn(sKnownPort);
  // Ports exist only through their elements, so a port without names is an unknown one.
  if (names.empty())
    return Failure(kExitBadInput, "unknown port '" + sPort + "' (ports: " + JoinNames(Ports()) + ")");
  if (!FindOn(sKnownPort, NormalisedName(sName)))
    return Failure(kExitBadInput, "unknown element '" + sName + "' on port " + sKnownPort +
                                      " (its elements: " + JoinNames(names) + ")");
  return {};
}

Status ElementTable::CheckActuator(const std::string& sPort) const {
  if (FindOn(NormalisedName(sPort), "ACTSTATUS")) return {};
  return Failure(kExitBadInput, "'" + sPort + "' is not an actuator port (actuators: " +
                                    JoinNames(Actuators()) + ")");
}

std::vector<std::string> ElementTable::Actuators() const {
  std::vector<std::string> actuators;
  for (const ElementInfo& info : m_elements)
    if (info.sName == "ACTSTATUS") actuators.push_back(info.sPort);
  return actuators;
}

// Both parts come back as typed, not normalised. Later slashes stay in the element: A/B/C gives A
// and B/C. A part of blanks alone counts as empty.
bool SplitElementRef(const std::string& sRef, std::string& sPort, std::string& sElement) {
  std::size_t nSlash = sRef.find('/');
  if (nSlash == std::string::npos) return false;
  sPort = sRef.substr(0, nSlash);
  sElement = sRef.substr(nSlash + 1);
  return !NormalisedName(sPort).empty() && !NormalisedName(sElement).empty();
}

std::string NormalisedName(const std::string& s) {
  std::string out;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 0x7F can be where char is signed.
  for (char c : s.substr(0, kNameChars))
    if (c != ' ' && c != '\t')
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& name : names) s += (s.empty() ? "" : ", ") + name;
  return s;
}

// Expects well-formed UTF-8; the lead byte tells how many bytes follow.
std::u16string Widen(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t nMore = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (i + nMore >= s.size()) break;  // a sequence cut off at the end
    // The mask keeps the lead byte's payload bits: for E2 82 AC, nMore is 2, the mask is 0x0F, and
    // the value grows from 2 to 0x82 to 0x20AC.
    char32_t cp = nMore == 0 ? c : c & (0x3F >> nMore);
    for (std::size_t k = 1; k <= nMore; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += nMore + 1;
    // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which gives D83D
    // and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// A null pointer gives an empty string.
std::string Narrow(const WCHAR* sz) {
  std::string out;
  for (const WCHAR* p = sz; p && *p; ++p) {
    char32_t cp = *p;
    // Reading p[1] stays within the string, since *p is not the terminator. The ++p consumes the
    // low half, so the loop does not meet it again.
    if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*++p - 0xDC00);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace mvcli
