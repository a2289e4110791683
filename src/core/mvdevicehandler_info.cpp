// Information about the device handler and its configuration: the module information,
// the element lookups by port and name and by number, and the walk over the elements in
// use. Names are compared as the configuration stores them: blanks and tabs removed,
// upper-cased, at most 20 characters.
#include "core/dhcontext.h"
#include "operations/mvdevicehandler_ops.h"
#include "platform/mvcodes.h"

#include <cstring>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

constexpr std::size_t ELEMENT_TEXT_CHARS = sizeof(DH_Message_Data_Structure::szValue);

// The element's name into the text value and its port's name into the block's text.
void DescribeElement(const CDHContext& dh, const ElementRecord& element, DHCommand& cmd) {
  MVStrCopy(cmd.Params.data.szValue, ELEMENT_TEXT_CHARS, element.szName);
  const char* szPort =
      ValidPortNumber(element.nPortNumber) ? dh.m_Ports[element.nPortNumber].szName : "";
  MVStrCopy(cmd.szText, DH_TEXT_SIZE, szPort);
}

// The lowest element number from nFrom upwards whose entry is in use, or -1.
int NextInUse(const CDHContext& dh, int nFrom) {
  for (int i = nFrom; i < MAX_ELEMENTS; ++i)
    if (dh.m_Elements[i].nInUse == IN_USE) return i;
  return -1;
}

}  // namespace

int CDHContext::Worker_GetModuleInfo(DHCommand&) { return DH_MODULE_INFO; }

int CDHContext::LookupElement(const char* szPortName, const char* szElementName, int* pnElement,
                              int* pnDataType) {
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

int CDHContext::Worker_GetElementNumber(DHCommand& cmd) {
  FieldText port(cmd.szText);
  FieldText element(cmd.Params.data.szValue);
  int nElement = -1, nDataType = -1;
  int nResult = LookupElement(port.sz, element.sz, &nElement, &nDataType);
  cmd.Params.data.nElement = nElement;
  cmd.Params.data.nDataType = nDataType;
  return nResult;
}

int CDHContext::Worker_GetElementName(DHCommand& cmd) {
  int nElement = cmd.Params.data.nElement;
  if (nElement < 0 || nElement >= MAX_ELEMENTS) {
    MV_LOG_ERROR(m_szMsg, kModule, "Value '%d' is out of range for '%s'.", nElement,
                 "Element Number");
    return DH_OUT_OF_RANGE;
  }
  const ElementRecord& element = m_Elements[nElement];
  if (element.nInUse != IN_USE) {
    MV_LOG_ERROR(m_szMsg, kModule, "Specified element number (%d) is not in use.", nElement);
    return DH_ELEMENT_NOT_IN_USE;
  }
  cmd.Params.data.nDataType = element.nDataType;
  DescribeElement(*this, element, cmd);
  return 0;
}

namespace {

// Reports the element under the cursor, or 612 when its port number is out of range.
int ReportCursor(CDHContext& dh, DHCommand& cmd) {
  const ElementRecord& element = dh.m_Elements[dh.m_nElementCursor];
  if (!ValidPortNumber(element.nPortNumber)) {
    MV_LOG_ERROR(dh.m_szMsg, kModule, "Value '%d' is out of range for '%s'.", element.nPortNumber,
                 "Port Number");
    return DH_OUT_OF_RANGE;
  }
  cmd.Params.data.nElement = dh.m_nElementCursor;
  DescribeElement(dh, element, cmd);
  return 0;
}

}  // namespace

int CDHContext::Worker_GetFirstDataElement(DHCommand& cmd) {
  int nFound = NextInUse(*this, 0);
  if (nFound < 0) return DH_NO_MORE_ELEMENTS;
  m_nElementCursor = nFound;
  return ReportCursor(*this, cmd);
}

int CDHContext::Worker_GetNextDataElement(DHCommand& cmd) {
  // Past the last element the walk starts again from element 0.
  if (m_nElementCursor < 0 || m_nElementCursor >= MAX_ELEMENTS)
    m_nElementCursor = 0;
  else
    ++m_nElementCursor;
  int nFound = NextInUse(*this, m_nElementCursor);
  if (nFound < 0) return DH_NO_MORE_ELEMENTS;
  m_nElementCursor = nFound;
  return ReportCursor(*this, cmd);
}

}  // namespace mvdh
