// The routed operations of the script engine: load, execute, cancel, continue and clear.
#include "core/mvdevicehandler_stubs.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvplatform.h"

using namespace mvdh;

// Sends the script commands to the device handler. Loading hands a wide-character name,
// DH_NAME_MAX_CHARS and the caller's context pointer to Calls::FileName; execute, cancel, clear
// and continue carry no argument and go through Calls::Simple with 0.
int CMVDeviceHandler::VQMVH_LoadScript(const WCHAR* szName, void* pContext) {
  return Calls::FileName(*this, OP_LOADSCRIPT, "LoadScript", szName, DH_NAME_MAX_CHARS, pContext);
}

int CMVDeviceHandler::VQMVH_ExecuteScript() { return Calls::Simple(*this, OP_EXECUTESCRIPT, 0); }
int CMVDeviceHandler::VQMVH_CancelScript() { return Calls::Simple(*this, OP_CANCELSCRIPT, 0); }
int CMVDeviceHandler::VQMVH_ClearScript() { return Calls::Simple(*this, OP_CLEARSCRIPT, 0); }
int CMVDeviceHandler::VQMVH_ContinueScript() { return Calls::Simple(*this, OP_CONTINUESCRIPT, 0); }
