// The routed operations that write a value, print, display, print the calibrations,
// restart the control-unit link and start a slope-and-motion calibration.
#include "core/mvdevicehandler_stubs.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvplatform.h"

#include <cstdio>

using namespace mvdh;

// Sends values and texts to the device handler, along with the link restart and the calibration
// start. A write checks its pointer, takes a turn on its stub, copies the one value that fits the
// data type and finishes the call; texts go through Calls::Text with a limit for their kind, and
// the rest through Calls::Simple.
int CMVDeviceHandler::VQMVH_WriteData(int nElement, const DH_Message_Data_Structure* pData) {
  if (!pData) return Calls::Refuse(*this, "Data Value", 0);
  DHStub& stub = g_Stubs[OP_WRITEDATA];
  StubTurn turn;
  int nResult = Calls::Acquire(stub, turn, OP_WRITEDATA);
  if (nResult != 0) return nResult;
  DH_Message_Data_Structure& data = stub.block.Params.data;
  // The element comes from the argument; pData->nElement is not read.
  data.nElement = nElement;
  data.nDataType = pData->nDataType;
  // Only the value of the given type travels.
  char szShown[sizeof data.szValue];
  switch (pData->nDataType) {
    case DT_INTEGER:
      data.nValue = pData->nValue;
      std::snprintf(szShown, sizeof szShown, "%d", data.nValue);
      break;
    case DT_REAL:
      data.dValue = pData->dValue;
      // A long number is cut in the trace text only; the block holds the whole double.
      std::snprintf(szShown, sizeof szShown, "%f", data.dValue);
      break;
    case DT_TEXT:
      MVStrCopy(data.szValue, sizeof data.szValue, pData->szValue);
      MVStrCopy(szShown, sizeof szShown, data.szValue);
      break;
    default:
      // An unknown type is still sent, with its element and type but no value set here.
      MVStrCopy(szShown, sizeof szShown, "??????");
      break;
  }
  if (MVTraceOn(TRACE_APP_REQUEST))
    MVTraceLine(CallTrace(), "\n[App->Dev](%d) WriteData; Element=%d; Data=%s", MVTraceTick(),
                nElement, szShown);
  return Calls::Finish(*this, OP_WRITEDATA, stub);
}

int CMVDeviceHandler::VQMVH_Print(int nElement, const char* szText) {
  return Calls::Text(*this, OP_PRINT, nElement, szText, DH_PRINT_CHARS);
}

int CMVDeviceHandler::VQMVH_DisplayMsg(const char* szText) {
  return Calls::Text(*this, OP_DISPLAYMSG, 0, szText, DH_PRINT_CHARS);
}

// Calibration texts have their own limit, DH_CALSHEET_CHARS, where the other two use
// DH_PRINT_CHARS.
int CMVDeviceHandler::VQMVH_PrintCalibrations(int nValue, const char* szText) {
  return Calls::Text(*this, OP_PRINTCALIBRATIONS, nValue, szText, DH_CALSHEET_CHARS);
}

int CMVDeviceHandler::VQMVH_RestartDeviceComms(int nMode) {
  return Calls::Simple(*this, OP_RESTARTDEVICECOMMS, nMode);
}

int CMVDeviceHandler::VQMVH_CalibrateSANDM() { return Calls::Simple(*this, OP_CALIBRATESANDM, 0); }
