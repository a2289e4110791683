// The routed operations on setup and moisture-curve files: the listings, saving and deleting
// a setup, and reading, saving and deleting a moisture curve.
#include "core/mvdevicehandler_stubs.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvplatform.h"

using namespace mvdh;

namespace {

// The moisture form's name field, terminator included.
constexpr std::size_t DH_MOISTURE_NAME_CHARS =
    sizeof(DH_Message_Moisture_Array_Structure::szFileName) / sizeof(WCHAR);

}  // namespace

// ListName copies with a bound of DH_FILENAME_CHARS, so szName needs room for that many
// characters; null skips the copy. If the exchange itself fails, szName is left untouched.
int CMVDeviceHandler::VQMVH_GetFirstSetupFile(WCHAR* szName) {
  return Calls::ListName(*this, OP_GETFIRSTSETUPFILE, "GetFirstSetupFile", szName);
}

// The request carries no name or position from the caller, and the turn covers this one call, not
// a whole walk through the listing.
int CMVDeviceHandler::VQMVH_GetNextSetupFile(WCHAR* szName) {
  return Calls::ListName(*this, OP_GETNEXTSETUPFILE, "GetNextSetupFile", szName);
}

int CMVDeviceHandler::VQMVH_GetFirstMoistureCurve(WCHAR* szName) {
  return Calls::ListName(*this, OP_GETFIRSTMOISTURECURVE, "GetFirstMoistureCurve", szName);
}

int CMVDeviceHandler::VQMVH_GetNextMoistureCurve(WCHAR* szName) {
  return Calls::ListName(*this, OP_GETNEXTMOISTURECURVE, "GetNextMoistureCurve", szName);
}

// FileName adds one for the terminator: a name of exactly DH_SAVENAME_CHARS characters passes, one
// more gives 604.
int CMVDeviceHandler::VQMVH_SaveSetupFile(const WCHAR* szName) {
  return Calls::FileName(*this, OP_SAVESETUPFILE, "SaveSetupFile", szName, DH_SAVENAME_CHARS,
                         nullptr);
}

int CMVDeviceHandler::VQMVH_DeleteSetupFile(const WCHAR* szName) {
  return Calls::FileName(*this, OP_DELETESETUPFILE, "DeleteSetupFile", szName, DH_NAME_MAX_CHARS,
                         nullptr);
}

int CMVDeviceHandler::VQMVH_DeleteMoistureCurveFile(const WCHAR* szName) {
  return Calls::FileName(*this, OP_DELETEMOISTURECURVEFILE, "DeleteMoistureCurveFile", szName,
                         DH_NAME_MAX_CHARS, nullptr);
}

int CMVDeviceHandler::VQMVH_ReadMoistureCurveData(const WCHAR* szName,
                                                  DH_Message_Moisture_Array_Structure* pData) {
  // This capacity already counts the terminator, so the longest name accepted is
  // DH_MOISTURE_NAME_CHARS - 1. Checking before Acquire lets a bad name fail without waiting for a
  // turn.
  int nResult = Calls::CheckName(*this, OP_READMOISTURECURVEDATA, szName, DH_MOISTURE_NAME_CHARS);
  if (nResult != 0) return nResult;
  DHStub& stub = g_Stubs[OP_READMOISTURECURVEDATA];
  StubTurn turn;
  nResult = Calls::Acquire(stub, turn, OP_READMOISTURECURVEDATA);
  if (nResult != 0) return nResult;
  DH_Message_Moisture_Array_Structure& curve = stub.block.Params.moisture;
  MVWcsCopy(curve.szFileName, DH_MOISTURE_NAME_CHARS, szName);
  if (MVTraceOn(TRACE_APP_REQUEST))
    MVTraceLineWithName(CallTrace(), curve.szFileName,
                        "\n[App->Dev](%d) ReadMoistureCurveData; Filename=", MVTraceTick());
  // Exchange is called directly instead of Finish, because a router failure must be told apart
  // from the operation's own result: without a reply the block holds no curve to copy.
  nResult = Calls::Exchange(*this, stub);
  if (nResult != 0) return nResult;
  // The copy is made whatever nResult says and replaces the caller's szFileName too. It has to
  // happen while turn is still held, since the next caller refills this block.
  if (pData) *pData = curve;
  Calls::TraceReply(*this, OP_READMOISTURECURVEDATA, stub.block.nResult);
  return stub.block.nResult;
}

int CMVDeviceHandler::VQMVH_SaveMoistureCurveData(
    const WCHAR* szName, const DH_Message_Moisture_Array_Structure* pData) {
  if (!pData) return Calls::Refuse(*this, "Moisture Curve Data", 0);
  int nResult = Calls::CheckName(*this, OP_SAVEMOISTURECURVEDATA, szName, DH_MOISTURE_NAME_CHARS);
  if (nResult != 0) return nResult;
  DHStub& stub = g_Stubs[OP_SAVEMOISTURECURVEDATA];
  StubTurn turn;
  nResult = Calls::Acquire(stub, turn, OP_SAVEMOISTURECURVEDATA);
  if (nResult != 0) return nResult;
  DH_Message_Moisture_Array_Structure& curve = stub.block.Params.moisture;
  // The whole structure goes first because it brings its own szFileName, which the next line
  // replaces: with "A" in pData and "B" in szName, "B" is sent. The block then holds its own copy,
  // so pData is not needed after a time-out.
  curve = *pData;
  MVWcsCopy(curve.szFileName, DH_MOISTURE_NAME_CHARS, szName);
  if (MVTraceOn(TRACE_APP_REQUEST))
    MVTraceLineWithName(CallTrace(), curve.szFileName,
                        "\n[App->Dev](%d) SaveMoistureCurveData; Filename=", MVTraceTick());
  return Calls::Finish(*this, OP_SAVEMOISTURECURVEDATA, stub);
}
