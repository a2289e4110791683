// The routed operations of CMVDeviceHandler. Each runs on the caller's thread: it fills
// the command block of its own operation, sends the block's address to the device-handler
// thread (router slot 5), waits up to 10000 ms for the reply and copies the outputs back.
//
// Application threads may call one operation at the same time: its callers take turns at
// its block, each from filling it to copying its outputs, so that no argument, output or
// result crosses between them. A caller that does not get its turn within 10000 ms gives
// the time-out result and sends nothing. Different operations have blocks of their own and
// run side by side.
//
// A block whose exchange timed out may still be in the device-handler thread's hands: the
// router keeps that exchange open, and the next call of the operation first waits for the
// old reply before it touches the block again; if the old reply still does not come, the
// call gives the time-out result and leaves the block alone. Each call waits 10000 ms in
// all: its turn, an old reply and its own reply share them.
#include "core/mvdevicehandler_stubs.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvcodes.h"
#include "platform/mvlog.h"
#include "platform/mvplatform.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

constexpr int DH_REPLY_WAIT_MS = 10000;
constexpr std::uint32_t DH_THREAD_END_WAIT_MS = 5000;

// Operations whose integer argument, if any, goes into one field of the data form and
// whose reply line shows only the result.
enum StubArg { ARG_NONE, ARG_ELEMENT, ARG_VALUE };

// What the shared helpers need to know about one operation. The strings are handed to MVTraceLine
// as format strings, so the number of their placeholders must match the arguments that
// TraceRequest and TraceReply pass.
struct StubDef {
  int nCommand;
  // Only Simple reads this to decide where its integer goes. Operations that fill the block
  // themselves, such as VQMVH_GetElementName, write their fields directly whatever stands here.
  StubArg arg;
  // True needs a request format with two %d, false one with a single %d. It is independent of arg:
  // OP_CHECKTARE sends its value in nValue but has false here, so its request line shows only the
  // tick.
  bool bArgInRequestLine;
  // Null where TraceRequest has nothing to write: the operation either builds its own request
  // line, as FileName does for OP_SAVESETUPFILE, or has none, as OP_EXECUTESCRIPT.
  const char* szRequest;  // "(%d)" tick, then the argument when bArgInRequestLine
  const char* szReply;    // "(%d)" tick, then Rtnval; null: the operation traces for itself
};
// The table is indexed by StubOp, which follows the command codes in ascending order.

// clang-format off
constexpr StubDef kStubs[OP_COUNT] = {
  /* OP_SHUTDOWN */ {DHC_SHUTDOWN, ARG_NONE, false,
    "\n[App->Dev](%d) Shutdown", "\n[App<-Dev](%d) Shutdown; Rtnval=%d"},
  /* OP_GETFIRSTSETUPFILE */ {DHC_GETFIRSTSETUPFILE, ARG_NONE, false,
    "\n[App->Dev](%d) GetFirstSetupFile", nullptr},
  /* OP_GETNEXTSETUPFILE */ {DHC_GETNEXTSETUPFILE, ARG_NONE, false,
    "\n[App->Dev](%d) GetNextSetupFile", nullptr},
  /* OP_SAVESETUPFILE */ {DHC_SAVESETUPFILE, ARG_NONE, false,
    nullptr, "\n[App<-Dev](%d) SaveSetupFile; Rtnval=%d"},
  /* OP_DELETESETUPFILE */ {DHC_DELETESETUPFILE, ARG_NONE, false,
    nullptr, "\n[App<-Dev](%d) DeleteSetupFile; Rtnval=%d"},
  /* OP_DELETEMOISTURECURVEFILE */ {DHC_DELETEMOISTURECURVEFILE, ARG_NONE, false,
    nullptr, "\n[App<-Dev](%d) DeleteMoistureCurveFile; Rtnval=%d"},
  /* OP_GETFIRSTMOISTURECURVE */ {DHC_GETFIRSTMOISTURECURVE, ARG_NONE, false,
    "\n[App->Dev](%d) GetFirstMoistureCurve", nullptr},
  /* OP_GETNEXTMOISTURECURVE */ {DHC_GETNEXTMOISTURECURVE, ARG_NONE, false,
    "\n[App->Dev](%d) GetNextMoistureCurve", nullptr},
  /* OP_READMOISTURECURVEDATA */ {DHC_READMOISTURECURVEDATA, ARG_NONE, false,
    nullptr, "\n[App<-Dev](%d) ReadMoistureCurveData; Rtnval=%d"},
  /* OP_SAVEMOISTURECURVEDATA */ {DHC_SAVEMOISTURECURVEDATA, ARG_NONE, false,
    nullptr, "\n[App<-Dev](%d) SaveMoistureCurveData; Rtnval=%d"},
  /* OP_GETMODULEINFO */ {DHC_GETMODULEINFO, ARG_NONE, false,
    "\n[App->Dev](%d) GetModuleInfo", "\n[App<-Dev](%d) GetModuleInfo; Rtnval=%d"},
  /* OP_GETVERSIONINFO */ {DHC_GETVERSIONINFO, ARG_VALUE, true,
    "\n[App->Dev](%d) GetVersionInfo; VersionType=%d", "\n[App<-Dev](%d) GetVersionInfo; Rtnval=%d;"},
  /* OP_CANCELSCRIPT */ {DHC_CANCELSCRIPT, ARG_NONE, false,
    "\n[App->Dev](%d) CancelScript", "\n[App<-Dev](%d) CancelScript; Rtnval=%d"},
  /* OP_EXECUTESCRIPT: no trace lines */ {DHC_EXECUTESCRIPT, ARG_NONE, false, nullptr, nullptr},
  /* OP_LOADSCRIPT */ {DHC_LOADSCRIPT, ARG_NONE, false,
    nullptr, "\n[App<-Dev](%d) LoadScript; Rtnval=%d"},
  /* OP_CLEARSCRIPT */ {DHC_CLEARSCRIPT, ARG_NONE, false,
    "\n[App->Dev](%d) ClearScript", "\n[App<-Dev](%d) ClearScript; Rtnval=%d"},
  /* OP_GETELEMENTNUMBER */ {DHC_GETELEMENTNUMBER, ARG_NONE, false, nullptr, nullptr},
  /* OP_GETELEMENTNAME */ {DHC_GETELEMENTNAME, ARG_ELEMENT, true,
    "\n[App->Dev](%d) GetElementName; Element Number=%d", nullptr},
  /* OP_GETFIRSTDATAELEMENT */ {DHC_GETFIRSTDATAELEMENT, ARG_NONE, false,
    "\n[App->Dev](%d) GetFirstDataElement", nullptr},
  /* OP_GETNEXTDATAELEMENT */ {DHC_GETNEXTDATAELEMENT, ARG_NONE, false,
    "\n[App->Dev](%d) GetNextDataElement", "\n[App<-Dev](%d) GetNextDataElement; Rtnval=%d"},
  /* OP_CALCULATELOADCELLCOEF */ {DHC_CALCULATELOADCELLCOEF, ARG_NONE, false, nullptr, nullptr},
  /* OP_CHECKTARE */ {DHC_CHECKTARE, ARG_VALUE, false,
    "\n[App->Dev](%d) CheckTare", "\n[App<-Dev](%d) CheckTare; Rtnval=%d"},
  /* OP_CLOSEACTUATOR */ {DHC_CLOSEACTUATOR, ARG_ELEMENT, true,
    "\n[App->Dev](%d) CloseActuator; Element=%d", "\n[App<-Dev](%d) CloseActuator; Rtnval=%d"},
  /* OP_DORETARE */ {DHC_DORETARE, ARG_VALUE, true,
    "\n[App->Dev](%d) DoRetare; Cycle Value=%d", "\n[App<-Dev](%d) DoRetare; Rtnval=%d"},
  /* OP_OPENACTUATOR */ {DHC_OPENACTUATOR, ARG_ELEMENT, true,
    "\n[App->Dev](%d) OpenActuator; Element=%d", "\n[App<-Dev](%d) OpenActuator; Rtnval=%d"},
  /* OP_READDATA */ {DHC_READDATA, ARG_ELEMENT, true,
    "\n[App->Dev](%d) ReadData; Element=%d", "\n[App<-Dev](%d) ReadData; Rtnval=%d"},
  /* OP_READMULTDATA */ {DHC_READMULTDATA, ARG_NONE, false,
    nullptr, "\n[App<-Dev](%d) ReadMultData; Rtnval=%d"},
  /* OP_READDATACONTINUOUS */ {DHC_READDATACONTINUOUS, ARG_NONE, false,
    nullptr, "\n[App<-Dev](%d) ReadDataContinuous; Rtnval=%d"},
  /* OP_WRITEDATA */ {DHC_WRITEDATA, ARG_NONE, false,
    nullptr, "\n[App<-Dev](%d) WriteData; Rtnval=%d"},
  /* OP_READSWITCHES */ {DHC_READSWITCHES, ARG_NONE, false,
    "\n[App->Dev](%d) ReadSwitches", "\n[App<-Dev](%d) ReadSwitches; Rtnval=%d"},
  /* OP_PRINT */ {DHC_PRINT, ARG_NONE, false,
    nullptr, "\n[App<-Dev](%d) Print; Rtnval=%d"},
  /* OP_RESTARTDEVICECOMMS */ {DHC_RESTARTDEVICECOMMS, ARG_VALUE, true,
    "\n[App->Dev](%d) RestartDeviceComms; CommMode=%d",
    "\n[App<-Dev](%d) RestartDeviceComms; Rtnval=%d"},
  /* OP_APPLYSETUP */ {DHC_APPLYSETUP, ARG_NONE, false,
    "\n[App->Dev](%d) ApplySetup", "\n[App<-Dev](%d) ApplySetup; Rtnval=%d"},
  /* OP_CALIBRATESANDM */ {DHC_CALIBRATESANDM, ARG_NONE, false,
    "\n[App->Dev](%d) CalibrateSANDM", "\n[App<-Dev](%d) CalibrateSANDM; Rtnval=%d"},
  /* OP_PRINTCALIBRATIONS */ {DHC_PRINTCALIBRATIONS, ARG_NONE, false,
    "\n[App->Dev](%d) PrintCalibrations", "\n[App<-Dev](%d) PrintCalibrations; Rtnval=%d"},
  /* OP_BTHARVESTINIT */ {DHC_BTHARVESTINIT, ARG_NONE, false,
    "\n[App->Dev](%d) BTharvestInit", "\n[App<-Dev](%d) BTharvestInit; Rtnval=%d"},
  /* OP_BTHARVESTCYCLEONCE */ {DHC_BTHARVESTCYCLEONCE, ARG_NONE, false,
    "\n[App->Dev](%d) BTHarvestCycleOnce", "\n[App<-Dev](%d) BTHarvestCycleOnce; Rtnval=%d"},
  /* OP_BTHARVESTOVERRIDE */ {DHC_BTHARVESTOVERRIDE, ARG_NONE, false,
    "\n[App->Dev](%d) BTHarvestOverride", "\n[App<-Dev](%d) BTHarvestOverride; Rtnval=%d"},
  /* OP_BTHARVESTTRIGGERFLUSH */ {DHC_BTHARVESTTRIGGERFLUSH, ARG_NONE, false,
    "\n[App->Dev](%d) BTHarvestTriggerFlush", "\n[App<-Dev](%d) BTHarvestTriggerFlush; Rtnval=%d"},
  /* OP_BTHARVESTCLOSE */ {DHC_BTHARVESTCLOSE, ARG_NONE, false,
    "\n[App->Dev](%d) BTHarvestClose", "\n[App<-Dev](%d) BTHarvestClose; Rtnval=%d"},
  /* OP_CONTINUESCRIPT */ {DHC_CONTINUESCRIPT, ARG_NONE, false,
    "\n[App->Dev](%d) ContinueScript", "\n[App<-Dev](%d) ContinueScript; Rtnval=%d"},
  /* OP_DISPLAYMSG */ {DHC_DISPLAYMSG, ARG_NONE, false,
    nullptr, "\n[App<-Dev](%d) DisplayMsg; Rtnval=%d"},
  /* OP_PERFORMINTERNALCALIBRATION */ {DHC_PERFORMINTERNALCALIBRATION, ARG_VALUE, false,
    "\n[App->Dev](%d) VQMVH_PerformInternalCalibration",
    "\n[App<-Dev](%d) VQMVH_PerformInternalCalibration; Rtnval=%d"},
  /* OP_BDS_CYCLEDATA */ {DHC_BDS_CYCLEDATA, ARG_NONE, false,
    "\n[App->Dev](%d) CycleDataBDS", "\n[App<-Dev](%d) BDS_CycleData; Rtnval=%d"},
  /* OP_BDS_READDATA */ {DHC_BDS_READDATA, ARG_NONE, false,
    "\n[App->Dev](%d) ReadDataBDS", "\n[App<-Dev](%d) ReadData; Rtnval=%d"},
  /* OP_BDS_GETSETUP */ {DHC_BDS_GETSETUP, ARG_NONE, false,
    "\n[App->Dev](%d) GetSetupBDS", "\n[App<-Dev](%d) GetSetupBDS; Rtnval=%d"},
  /* OP_BDS_PUTSETUP */ {DHC_BDS_PUTSETUP, ARG_NONE, false,
    "\n[App->Dev](%d) GetSetupBDS", "\n[App<-Dev](%d) GetSetupBDS; Rtnval=%d"},
  /* OP_BDS_DUMP */ {DHC_BDS_DUMP, ARG_NONE, false,
    "\n[App->Dev](%d) ReadDataBDS", "\n[App<-Dev](%d) ReadData; Rtnval=%d"},
  /* OP_BDS_LEVEL */ {DHC_BDS_LEVEL, ARG_NONE, false,
    "\n[App->Dev](%d) ReadDataBDS", "\n[App<-Dev](%d) ReadData; Rtnval=%d"},
  /* OP_BDS_TAREACC */ {DHC_BDS_TAREACC, ARG_NONE, false,
    "\n[App->Dev](%d) ReadDataBDS", "\n[App<-Dev](%d) ReadData; Rtnval=%d"},
  /* OP_BDS_TARELC */ {DHC_BDS_TARELC, ARG_NONE, false,
    "\n[App->Dev](%d) ReadDataBDS", "\n[App<-Dev](%d) ReadData; Rtnval=%d"},
  /* OP_BDS_RESETSETUP */ {DHC_BDS_RESETSETUP, ARG_NONE, false,
    "\n[App->Dev](%d) ResetSetup", "\n[App<-Dev](%d) ReadData; Rtnval=%d"},
  /* OP_APPLYEMCALTEMP */ {DHC_APPLYEMCALTEMP, ARG_NONE, false,
    "\n[App->Dev](%d) VQMVH_ApplyEMCalTemp", "\n[App<-Dev](%d) VQMVH_ApplyEMCalTemp; Rtnval=%d"},
  /* OP_BDS_OPENCUP */ {DHC_BDS_OPENCUP, ARG_NONE, false,
    "\n[App->Dev](%d) VQMVH_BDS_OpenCup", "\n[App<-Dev](%d) VQMVH_BDS_OpenCup; Rtnval=%d"},
  /* OP_BDS_CLOSECUP */ {DHC_BDS_CLOSECUP, ARG_NONE, false,
    "\n[App->Dev](%d) VQMVH_BDS_CloseCup", "\n[App<-Dev](%d) VQMVH_BDS_CloseCup; Rtnval=%d"},
};
// clang-format on

constexpr bool CommandsAscend() {
  // Starts at 1 because each row is compared with the one before it. Equal codes fail as well as
  // falling ones: 5, 6, 6 is refused just like 5, 7, 6. The static_assert below runs this at
  // compile time, so a misplaced or duplicated code stops the build.
  for (int i = 1; i < OP_COUNT; ++i)
    if (kStubs[i].nCommand <= kStubs[i - 1].nCommand) return false;
  return true;
}
static_assert(CommandsAscend(), "one entry per operation, in the order of their codes");

// Each call formats its trace lines and messages into texts of its own: application
// threads may call different operations at the same time. A thread makes one call at a
// time, so the texts of the calling thread serve.
struct CallTexts {
  WCHAR szTrace[TRACE_TEXT_CHARS];
  char szMsg[MV_MSG_LEN];
};

CallTexts& ThisCall() {
  thread_local CallTexts texts{};
  return texts;
}

char* CallMsg() { return ThisCall().szMsg; }

// Both results mean that the reply may still come, so the block has to stay reserved. Any other
// result, an error included, counts as the end of the exchange.
bool IsTimeout(int nRouterResult) {
  return nRouterResult == VQ_ERR_TIMEOUT || nRouterResult == VQ_ERR_NO_MESSAGE;
}

// A full address: its low 32 bits at nLowOffset of the parameter area (where the exported
// layout keeps it) and all of it after the data form.
void PutAddress(DHCommand& block, std::size_t nLowOffset, const void* pAddress) {
  // With a 64-bit address such as 0x00007FF612345678, the low part 0x12345678 goes to nLowOffset
  // and all eight bytes go to DH_PARAMS_ADDRESS_OFFSET. The low part alone could not be turned
  // back into the pointer.
  std::uintptr_t address = reinterpret_cast<std::uintptr_t>(pAddress);
  std::uint32_t low = static_cast<std::uint32_t>(address);
  // Copied byte by byte because an offset into the raw area need not be aligned for the type being
  // stored.
  std::memcpy(block.Params.byRaw + nLowOffset, &low, sizeof low);
  std::memcpy(block.Params.byRaw + DH_PARAMS_ADDRESS_OFFSET, &address, sizeof address);
}

}  // namespace

// Static storage starts zeroed, so no block is held at the beginning. The array is shared by all
// CMVDeviceHandler objects and has no lock here: two calls of the same operation must not overlap,
// whereas different operations use different blocks.
DHStub g_Stubs[OP_COUNT];

WCHAR* CallTrace() { return ThisCall().szTrace; }

// An 8-bit text field that the device-handler thread filled, for a "%.*s".
int Len(const char* szField, std::size_t nCap) { return static_cast<int>(strnlen(szField, nCap)); }

int DHStubCalls::Acquire(DHStub& stub, StubTurn& turn, int nOp) {
  const std::uint32_t dwStart = MVGetTickCount();
  if (!turn.Take(stub, DH_REPLY_WAIT_MS)) return VQ_ERR_TIMEOUT;
  stub.dwCallStart = dwStart;
  if (stub.nHeldSeq != 0) {
    int nResult = CVQMsgRouter::MRReadReply(stub.nHeldConn, stub.nHeldSeq, WaitLeft(stub));
    if (IsTimeout(nResult)) return nResult;  // still held: the block is left alone
    stub.nHeldSeq = 0;                       // answered late, or the exchange is gone
  }
  stub.block.nCommand = kStubs[nOp].nCommand;
  return 0;
}

int DHStubCalls::WaitLeft(const DHStub& stub) {
  return static_cast<int>(
      MVTickRemaining(MVGetTickCount(), stub.dwCallStart, DH_REPLY_WAIT_MS));
}

int DHStubCalls::Exchange(Self& self, DHStub& stub) {
  // A call whose wait went on its turn and an old reply sends nothing.
  if (WaitLeft(stub) == 0) return VQ_ERR_TIMEOUT;
  int nSeqNum = 0;
  int nResult =
      CVQMsgRouter::MRSendMessage(self.m_nRouterConn, DH_ROUTER_SLOT, &stub.block, &nSeqNum);
  if (nResult != 0) return nResult;
  nResult = CVQMsgRouter::MRReadReply(self.m_nRouterConn, nSeqNum, WaitLeft(stub));
  if (IsTimeout(nResult)) {
    stub.nHeldSeq = nSeqNum;
    stub.nHeldConn = self.m_nRouterConn;
  }
  return nResult;
}

int DHStubCalls::Refuse(Self&, const char* szWhat, int nValue) {
  MV_LOG_ERROR(CallMsg(), kModule, "Value '%d' is out of range for '%s'.", nValue, szWhat);
  return DH_OUT_OF_RANGE;
}

int DHStubCalls::CheckName(Self&, int nOp, const WCHAR* szName, std::size_t nCap) {
  std::size_t nLen = MVWcsLen(szName);
  if (nLen < nCap) return 0;
  char szName8[4 * DH_FILENAME_CHARS];
  MVWideToUtf8Field(szName8, sizeof szName8, szName);
  switch (nOp) {
    case OP_DELETESETUPFILE:
    case OP_DELETEMOISTURECURVEFILE:
      MV_LOG_ERROR(CallMsg(), kModule, "Error %d returned from call to delete file '%s'.",
                   ENAMETOOLONG, szName8);
      return DH_DELETE_FAILED;
    case OP_SAVESETUPFILE:
    case OP_READMOISTURECURVEDATA:
    case OP_SAVEMOISTURECURVEDATA:
      MV_LOG_ERROR(CallMsg(), kModule, "Error opening setup file '%s' = %d.", szName8,
                   ENAMETOOLONG);
      return DH_FILE_OPEN_FAILED;
    default:  // the script load
      MV_LOG_ERROR(CallMsg(), kModule, "Error opening script file '%s' = %d.", szName8,
                   ENAMETOOLONG);
      return DH_SCRIPT_OPEN_FAILED;
  }
}

void DHStubCalls::TraceRequest(Self&, int nOp, int nArg) {
  const StubDef& def = kStubs[nOp];
  if (!def.szRequest || !MVTraceOn(TRACE_APP_REQUEST)) return;
  if (def.bArgInRequestLine)
    MVTraceLine(CallTrace(), def.szRequest, MVTraceTick(), nArg);
  else
    MVTraceLine(CallTrace(), def.szRequest, MVTraceTick());
}

void DHStubCalls::TraceReply(Self&, int nOp, int nResult) {
  const StubDef& def = kStubs[nOp];
  if (def.szReply && MVTraceOn(TRACE_APP_REPLY))
    MVTraceLine(CallTrace(), def.szReply, MVTraceTick(), nResult);
}

int DHStubCalls::Finish(Self& self, int nOp, DHStub& stub) {
  int nResult = Exchange(self, stub);
  if (nResult != 0) return nResult;
  TraceReply(self, nOp, stub.block.nResult);
  return stub.block.nResult;
}

int DHStubCalls::Simple(Self& self, int nOp, int nArg) {
  DHStub& stub = g_Stubs[nOp];
  StubTurn turn;
  int nResult = Acquire(stub, turn, nOp);
  if (nResult != 0) return nResult;
  if (kStubs[nOp].arg == ARG_ELEMENT) stub.block.Params.data.nElement = nArg;
  if (kStubs[nOp].arg == ARG_VALUE) stub.block.Params.data.nValue = nArg;
  TraceRequest(self, nOp, nArg);
  return Finish(self, nOp, stub);
}

int DHStubCalls::FileName(Self& self, int nOp, const char* szOpName, const WCHAR* szName,
                          std::size_t nMaxChars, const void* pContext) {
  int nResult = CheckName(self, nOp, szName, nMaxChars + 1);
  if (nResult != 0) return nResult;
  DHStub& stub = g_Stubs[nOp];
  StubTurn turn;
  nResult = Acquire(stub, turn, nOp);
  if (nResult != 0) return nResult;
  MVWcsCopy(stub.block.Params.data.szFileName, DH_FILENAME_CHARS, szName);
  if (nOp == OP_LOADSCRIPT)
    PutAddress(stub.block, offsetof(DH_Message_Data_Structure, dwContext), pContext);
  if (MVTraceOn(TRACE_APP_REQUEST))
    MVTraceLineWithName(CallTrace(), stub.block.Params.data.szFileName,
                        "\n[App->Dev](%d) %s; Filename=", MVTraceTick(), szOpName);
  return Finish(self, nOp, stub);
}

int DHStubCalls::ListName(Self& self, int nOp, const char* szOpName, WCHAR* szName) {
  DHStub& stub = g_Stubs[nOp];
  StubTurn turn;
  int nResult = Acquire(stub, turn, nOp);
  if (nResult != 0) return nResult;
  TraceRequest(self, nOp, 0);
  nResult = Exchange(self, stub);
  if (nResult != 0) return nResult;
  const WCHAR* szFound = stub.block.Params.data.szFileName;
  if (szName) MVWcsCopy(szName, DH_FILENAME_CHARS, szFound);
  nResult = stub.block.nResult;
  if (MVTraceOn(TRACE_APP_REPLY)) {
    WCHAR szShown[DH_FILENAME_CHARS];
    MVWcsCopy(szShown, DH_FILENAME_CHARS, szFound);
    MVTraceLineWithName(CallTrace(), szShown, "\n[App<-Dev](%d) %s; Rtnval=%d; Filename=",
                        MVTraceTick(), szOpName, nResult);
  }
  return nResult;
}

int DHStubCalls::Enumerate(Self& self, int nOp, int* pnElement, char* szElementName,
                           char* szPortName) {
  DHStub& stub = g_Stubs[nOp];
  StubTurn turn;
  int nResult = Acquire(stub, turn, nOp);
  if (nResult != 0) return nResult;
  TraceRequest(self, nOp, 0);
  nResult = Exchange(self, stub);
  if (nResult != 0) return nResult;
  const DHCommand& b = stub.block;
  nResult = b.nResult;
  if (szElementName) szElementName[0] = 0;
  if (szPortName) szPortName[0] = 0;
  if (nResult == 0) {
    if (pnElement) *pnElement = b.Params.data.nElement;
    if (szElementName)
      MVStrCopy(szElementName, sizeof b.Params.data.szValue, b.Params.data.szValue);
    if (szPortName) MVStrCopy(szPortName, sizeof b.szText, b.szText);
  }
  if (nOp == OP_GETNEXTDATAELEMENT) {
    TraceReply(self, nOp, nResult);
  } else if (MVTraceOn(TRACE_APP_REPLY)) {
    bool bFound = nResult == 0;
    MVTraceLine(CallTrace(),
                "\n[App<-Dev](%d) GetFirstDataElement; Rtnval=%d; Element=%d; Name=%.*s; "
                "Port=%.*s",
                MVTraceTick(), nResult, b.Params.data.nElement,
                bFound ? Len(b.Params.data.szValue, sizeof b.Params.data.szValue) : 0,
                b.Params.data.szValue, bFound ? Len(b.szText, sizeof b.szText) : 0, b.szText);
  }
  return nResult;
}

int DHStubCalls::BulkDensity(Self& self, int nOp, HWND hWindow, void* pData) {
  if (nOp == OP_BDS_PUTSETUP && !pData) return Refuse(self, "Bulk Density Setup", 0);
  bool bStructure = nOp == OP_BDS_CYCLEDATA || nOp == OP_BDS_READDATA ||
                    nOp == OP_BDS_GETSETUP || nOp == OP_BDS_PUTSETUP;
  DHStub& stub = g_Stubs[nOp];
  StubTurn turn;
  int nResult = Acquire(stub, turn, nOp);
  if (nResult != 0) return nResult;
  stub.block.hWindow = hWindow;
  if (bStructure) PutAddress(stub.block, 0, pData);
  TraceRequest(self, nOp, 0);
  return Finish(self, nOp, stub);
}

int DHStubCalls::Text(Self& self, int nOp, int nValue, const char* szText, std::size_t nChars) {
  DHStub& stub = g_Stubs[nOp];
  StubTurn turn;
  int nResult = Acquire(stub, turn, nOp);
  if (nResult != 0) return nResult;
  DH_Message_Data_Structure& data = stub.block.Params.data;
  data.nValue = nValue;
  MVStrCopy(data.szValue, nChars + 1, szText);
  if (nOp == OP_PRINTCALIBRATIONS) {
    TraceRequest(self, nOp, 0);
  } else if (MVTraceOn(TRACE_APP_REQUEST)) {
    if (nOp == OP_PRINT)
      MVTraceLine(CallTrace(), "\n[App->Dev](%d) Print; Element=%d; Data=%s", MVTraceTick(),
                  nValue, data.szValue);
    else
      MVTraceLine(CallTrace(), "\n[App->Dev](%d) DisplayMsg; Data=%s", MVTraceTick(),
                  data.szValue);
  }
  return Finish(self, nOp, stub);
}
}  // namespace mvdh

using namespace mvdh;

// ---------------------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------------------

int CMVDeviceHandler::VQMVH_Shutdown() {
  // The thread closes the driver, replies and ends; whatever the exchange gave, give it
  // time to end. Its slot exists from VQMVH_Init on, so the shutdown reaches it at any
  // moment of its start-up, which then gives up at its next step.
  int nResult = Calls::Simple(*this, OP_SHUTDOWN, 0);
  if (m_hThread == MV_INVALID_HANDLE) return nResult;
  if (MVWaitForSingleObject(m_hThread, DH_THREAD_END_WAIT_MS) != MV_WAIT_OBJECT_0) {
    // A thread cannot be killed. It still has the shutdown to take (a window procedure
    // holds it up, say): the object keeps its handle, so that the next call waits again.
    MV_LOG_ERROR(m_szMsg, kModule, "The device handler thread did not end within %u ms.",
                 static_cast<unsigned>(DH_THREAD_END_WAIT_MS));
    return nResult != 0 ? nResult : VQ_ERR_TIMEOUT;
  }
  MVCloseHandle(m_hThread);
  m_hThread = MV_INVALID_HANDLE;
  return nResult;
}
