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
      ValidPortNumber(element.nPortNumber) ? dh.m_Config.Ports()[element.nPortNumber].szName : "";
  MVStrCopy(cmd.szText, DH_TEXT_SIZE, szPort);
}

}  // namespace

int CDHContext::Worker_GetModuleInfo(DHCommand&) { return DH_MODULE_INFO; }

int CDHContext::Worker_GetElementNumber(DHCommand& cmd) {
  FieldText port(cmd.szText);
  FieldText element(cmd.Params.data.szValue);
  int nElement = -1, nDataType = -1;
  int nResult = m_Config.LookupElement(port.sz, element.sz, &nElement, &nDataType);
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
  const ElementRecord& element = m_Config.Elements()[nElement];
  if (element.nInUse != IN_USE) {
    MV_LOG_ERROR(m_szMsg, kModule, "Specified element number (%d) is not in use.", nElement);
    return DH_ELEMENT_NOT_IN_USE;
  }
  cmd.Params.data.nDataType = element.nDataType;
  DescribeElement(*this, element, cmd);
  return 0;
}

namespace {

// Reports the element the walk stands on, or 612 when its port number is out of range.
int ReportCursor(CDHContext& dh, int nElement, DHCommand& cmd) {
  const ElementRecord& element = dh.m_Config.Elements()[nElement];
  if (!ValidPortNumber(element.nPortNumber)) {
    MV_LOG_ERROR(dh.m_szMsg, kModule, "Value '%d' is out of range for '%s'.", element.nPortNumber,
                 "Port Number");
    return DH_OUT_OF_RANGE;
  }
  cmd.Params.data.nElement = nElement;
  DescribeElement(dh, element, cmd);
  return 0;
}

}  // namespace

int CDHContext::Worker_GetFirstDataElement(DHCommand& cmd) {
  int nFound = m_Config.FirstElement();
  return nFound < 0 ? DH_NO_MORE_ELEMENTS : ReportCursor(*this, nFound, cmd);
}

int CDHContext::Worker_GetNextDataElement(DHCommand& cmd) {
  int nFound = m_Config.NextElement();
  return nFound < 0 ? DH_NO_MORE_ELEMENTS : ReportCursor(*this, nFound, cmd);
}

}  // namespace mvdh
