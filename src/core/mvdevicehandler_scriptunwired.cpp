// The script's print and two-actuator calls. This device handler has no
// worker for them yet, so each answers as an unknown command does (245) and says in the
// log what the script asked for; the step that made the call then fails with 245.
//
// Wiring them: Print is QueuePrint(nElement, szText); ActuateTwo is the two-actuator cycle
// worker (request type 18) with nMode 1 open/open, 2 open/close, 3 close/close, 4
// close/open.
#include "core/dhcontext.h"
#include "core/dhscripthost.h"

namespace {

const char* const kModule = "mvdevicehandler";

int Unwired(CDHContext& dh, const char* szCall) {
  MV_LOG_ERROR(dh.m_szMsg, kModule, "The script's '%s' command has no worker in this device handler.",
               szCall);
  return DH_UNKNOWN_COMMAND;
}

}  // namespace

int CDHScriptHost::Print(int, const char*) { return Unwired(m_dh, "PRINT"); }

int CDHScriptHost::ActuateTwo(int, int, int) { return Unwired(m_dh, "ACTUATETWO"); }
