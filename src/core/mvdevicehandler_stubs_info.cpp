// The routed operations that inform about the device handler and its elements, and the one
// that applies the setup.
#include "core/mvdevicehandler_stubs.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvplatform.h"

using namespace mvdh;

// Asks the device handler about its module, version and elements, and tells it to apply the setup.
// Plain requests go through Calls::Simple and the two enumeration steps through Calls::Enumerate.
// The two lookups work on the block that g_Stubs keeps for their operation: they acquire a turn,
// fill in the question, exchange it and copy the answer out of the same block before returning.
int CMVDeviceHandler::VQMVH_GetModuleInfo() { return Calls::Simple(*this, OP_GETMODULEINFO, 0); }

// The first argument is unnamed and ignored; only the version type goes out.
int CMVDeviceHandler::VQMVH_GetVersionInfo(int, int nVersionType) {
  return Calls::Simple(*this, OP_GETVERSIONINFO, nVersionType);
}

int CMVDeviceHandler::VQMVH_GetElementNumber(const char* szPortName, const char* szElementName,
                                             int* pnElement, int* pnDataType) {
  DHStub& stub = g_Stubs[OP_GETELEMENTNUMBER];
  StubTurn turn;
  int nResult = Calls::Acquire(stub, turn, OP_GETELEMENTNUMBER);
  if (nResult != 0) return nResult;
  DHCommand& b = stub.block;
  // The question uses two text fields of the block: the port name goes in szText, the element name
  // in szValue.
  MVStrCopy(b.szText, sizeof b.szText, szPortName);
  MVStrCopy(b.Params.data.szValue, sizeof b.Params.data.szValue, szElementName);
  if (MVTraceOn(TRACE_APP_REQUEST))
    MVTraceLine(CallTrace(), "\n[App->Dev](%d) GetElementNumber; Port Name=%s; Element Name=%s",
                MVTraceTick(), b.szText, b.Params.data.szValue);
  nResult = Calls::Exchange(*this, stub);
  // A non-zero value here means the exchange itself failed, so the outputs stay unwritten; the
  // answer's own code is b.nResult, returned at the end.
  if (nResult != 0) return nResult;
  // Written whatever b.nResult holds, so a caller must look at the return value first; a null
  // pointer skips that output.
  if (pnElement) *pnElement = b.Params.data.nElement;
  if (pnDataType) *pnDataType = b.Params.data.nDataType;
  if (MVTraceOn(TRACE_APP_REPLY))
    MVTraceLine(CallTrace(), "\n[App<-Dev](%d) GetElementNumber; Rtnval=%d; Datatype=%d; Element=%d",
                MVTraceTick(), b.nResult, b.Params.data.nDataType, b.Params.data.nElement);
  return b.nResult;
}

int CMVDeviceHandler::VQMVH_GetElementName(int nElement, int* pnDataType, char* szPortName,
                                           char* szElementName) {
  DHStub& stub = g_Stubs[OP_GETELEMENTNAME];
  StubTurn turn;
  int nResult = Calls::Acquire(stub, turn, OP_GETELEMENTNAME);
  if (nResult != 0) return nResult;
  DHCommand& b = stub.block;
  b.Params.data.nElement = nElement;
  Calls::TraceRequest(*this, OP_GETELEMENTNAME, nElement);
  nResult = Calls::Exchange(*this, stub);
  if (nResult != 0) return nResult;
  if (pnDataType) *pnDataType = b.Params.data.nDataType;
  // The limit is the size of the block's field, so the caller's buffer must be at least that
  // large.
  if (szPortName) MVStrCopy(szPortName, sizeof b.szText, b.szText);
  if (szElementName) MVStrCopy(szElementName, sizeof b.Params.data.szValue, b.Params.data.szValue);
  if (MVTraceOn(TRACE_APP_REPLY))
    MVTraceLine(CallTrace(), "\n[App<-Dev](%d) GetElementName; Rtnval=%d; DataType=%d; Port=%.*s; Name=%.*s",
                MVTraceTick(), b.nResult, b.Params.data.nDataType, Len(b.szText, sizeof b.szText),
                b.szText, Len(b.Params.data.szValue, sizeof b.Params.data.szValue),
                b.Params.data.szValue);
  return b.nResult;
}

int CMVDeviceHandler::VQMVH_GetFirstDataElement(int* pnElement, char* szElementName,
                                                char* szPortName) {
  return Calls::Enumerate(*this, OP_GETFIRSTDATAELEMENT, pnElement, szElementName, szPortName);
}

int CMVDeviceHandler::VQMVH_GetNextDataElement(int* pnElement, char* szElementName,
                                               char* szPortName) {
  return Calls::Enumerate(*this, OP_GETNEXTDATAELEMENT, pnElement, szElementName, szPortName);
}

int CMVDeviceHandler::VQMVH_ApplySetup() { return Calls::Simple(*this, OP_APPLYSETUP, 0); }
