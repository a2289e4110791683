// The lookups the operations make in the configuration: elements by port and name, the
// checks of element numbers and bucket letters, what the driver and the dispatcher read of
// the derived setup, and the walk over the elements in use. Names are compared as the
// configuration stores them: blanks and tabs removed, upper-cased, at most 20 characters.
#include "config/dhconfig.h"
#include "config/dhconfiguration.h"
#include "platform/mvcodes.h"

#include <cstring>

namespace mvdh {

namespace {

constexpr const char* kModule = "mvdevicehandler";

// The lowest element number from nFrom upwards whose entry is in use, or -1.
int NextInUse(const ElementRecord (&elements)[MAX_ELEMENTS], int nFrom) {
  for (int i = nFrom; i < MAX_ELEMENTS; ++i)
    if (elements[i].nInUse == IN_USE) return i;
  return -1;
}

}  // namespace

int CConfiguration::LookupElement(const char* szPortName, const char* szElementName,
                                  int* pnElement, int* pnDataType) {
  // A miss gives no element and no data type.
  *pnElement = -1;
  *pnDataType = -1;
  NormalName port(szPortName);
  int nPort = -1;
  bool bFound = false;
  // Entries are compared as they stand, in use or not.
  for (const PortRecord& entry : m_Ports) {
    if (std::strcmp(entry.szName, port.sz) == 0) {
      nPort = entry.nPortNumber;
      bFound = true;
      break;
    }
  }
  if (!bFound) {
    MV_LOG_ERROR(m_szMsg, kModule, "Port '%s' not found in the system.", szPortName);
    return DH_PORT_NOT_FOUND;
  }
  NormalName element(szElementName);
  for (int i = 0; i < MAX_ELEMENTS; ++i) {
    if (m_Elements[i].nPortNumber == nPort && std::strcmp(m_Elements[i].szName, element.sz) == 0) {
      *pnElement = i;
      *pnDataType = m_Elements[i].nDataType;
      break;
    }
  }
  return 0;
}

int CConfiguration::CheckElement(int nElement) {
  // An element that is not in use has no port and no data value: a request for it could
  // neither be sent nor answered.
  if (!ValidElementNumber(nElement) || m_Elements[nElement].nInUse != IN_USE || !ValueOf(nElement)) {
    MV_LOG_ERROR(m_szMsg, kModule, "Value '%d' is out of range for '%s'.", nElement,
                 "Element Number");
    return DH_OUT_OF_RANGE;
  }
  return 0;
}

const DataValueRecord* CConfiguration::PortValue(int nPort, const char* szName) const {
  if (!ValidPortNumber(nPort)) return nullptr;
  for (int e = 0; e < MAX_ELEMENTS; ++e) {
    const ElementRecord& element = m_Elements[e];
    if (element.nInUse == IN_USE && element.nPortNumber == nPort && NameIs(element.szName, szName))
      return ValueOf(e);
  }
  return nullptr;
}

double CConfiguration::LastValueOnPortType(int nPortType, const char* szName) const {
  double d = 0.0;
  for (int e = 0; e < MAX_ELEMENTS; ++e) {
    const ElementRecord& element = m_Elements[e];
    if (element.nInUse != IN_USE || !ValidPortNumber(element.nPortNumber) ||
        m_Ports[element.nPortNumber].nType != nPortType || !NameIs(element.szName, szName))
      continue;
    if (const DataValueRecord* pValue = ValueOf(e)) d = pValue->dValue;
  }
  return d;
}

int CConfiguration::CheckActuator(int nElement) {
  int nResult = CheckElement(nElement);
  char cBucket = 0;
  return nResult != 0 ? nResult : BucketLetter(m_Elements[nElement].nPortNumber, &cBucket);
}

int CConfiguration::BucketLetter(int nPort, char* pcLetter) {
  // A port number that names no port has no control-unit name either.
  const char* szCCUName = ValidPortNumber(nPort) ? m_Ports[nPort].szCCUName : "";
  const char* szName = ValidPortNumber(nPort) ? m_Ports[nPort].szName : "";
  char c = szCCUName[0];
  if (c != 'A' && c != 'H' && c != 'P' && c != 'T') {
    MV_LOG_ERROR(m_szMsg, kModule, "Unrecognized bucket name '%s' for port '%s'.", szCCUName,
                 szName);
    return DH_BAD_BUCKET_NAME;
  }
  *pcLetter = c;
  return 0;
}

std::uint32_t CConfiguration::DriverDeviceMode() const {
  // The driver numbers the two HCAP machines the other way round.
  switch (m_General.nDeviceType) {
    case DEV_TWINHCAP: return 2;
    case DEV_SINGLEHCAP: return 1;
    default: return static_cast<std::uint32_t>(m_General.nDeviceType);
  }
}

std::uint32_t CConfiguration::WeighTimeMs() const {
  // A weigh time below zero cannot be waited for: it means no wait, not an unsigned wrap
  // into days. Seconds count to the nearest millisecond: 0.7 s is stored as 0.69999999.
  switch (m_General.nDeviceType) {
    case DEV_BINTRAK: {
      double dMs = static_cast<double>(m_SetupValues.bintrak.fWeighTime) * 1000.0 + 0.5;
      return dMs > 0.0 && dMs < 4.0e9 ? static_cast<std::uint32_t>(dMs) : 0;
    }
    case DEV_TWINHCAP:
    case DEV_SINGLEHCAP:
    case DEV_REGULARBUCKET:
    case DEV_FORAGE:
    case DEV_3CELL:
    case DEV_TWINSINGLEBDS: {
      std::int32_t nMs = static_cast<std::int32_t>(m_SetupValues.standard.nWeighTime) * 100;
      return nMs > 0 ? static_cast<std::uint32_t>(nMs) : 0;
    }
    default:
      return 0;
  }
}

int CConfiguration::FirstElement() {
  int nFound = NextInUse(m_Elements, 0);
  if (nFound >= 0) m_nElementCursor = nFound;
  return nFound;
}

int CConfiguration::NextElement() {
  // Past the last element the walk starts again from element 0.
  if (m_nElementCursor < 0 || m_nElementCursor >= MAX_ELEMENTS)
    m_nElementCursor = 0;
  else
    ++m_nElementCursor;
  int nFound = NextInUse(m_Elements, m_nElementCursor);
  if (nFound >= 0) m_nElementCursor = nFound;
  return nFound;
}

}  // namespace mvdh
