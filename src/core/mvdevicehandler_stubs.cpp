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
#include "mvdevicehandler.h"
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
constexpr std::uint32_t DH_CONTINUOUS_STOP_PAUSE_MS = 200;
// The longest name the data form's file name field carries.
constexpr std::size_t DH_NAME_MAX_CHARS = DH_FILENAME_CHARS - 1;
// The moisture form's name field, terminator included.
constexpr std::size_t DH_MOISTURE_NAME_CHARS =
    sizeof(DH_Message_Moisture_Array_Structure::szFileName) / sizeof(WCHAR);

enum StubOp {
  OP_SHUTDOWN, OP_GETFIRSTSETUPFILE, OP_GETNEXTSETUPFILE, OP_SAVESETUPFILE, OP_DELETESETUPFILE,
  OP_DELETEMOISTURECURVEFILE, OP_GETFIRSTMOISTURECURVE, OP_GETNEXTMOISTURECURVE,
  OP_READMOISTURECURVEDATA, OP_SAVEMOISTURECURVEDATA, OP_GETMODULEINFO, OP_GETVERSIONINFO,
  OP_CANCELSCRIPT, OP_EXECUTESCRIPT, OP_LOADSCRIPT, OP_CLEARSCRIPT, OP_GETELEMENTNUMBER,
  OP_GETELEMENTNAME, OP_GETFIRSTDATAELEMENT, OP_GETNEXTDATAELEMENT, OP_CALCULATELOADCELLCOEF,
  OP_CHECKTARE, OP_CLOSEACTUATOR, OP_DORETARE, OP_OPENACTUATOR, OP_READDATA, OP_READMULTDATA,
  OP_READDATACONTINUOUS, OP_WRITEDATA, OP_READSWITCHES, OP_PRINT, OP_RESTARTDEVICECOMMS,
  OP_APPLYSETUP, OP_CALIBRATESANDM, OP_PRINTCALIBRATIONS, OP_BTHARVESTINIT,
  OP_BTHARVESTCYCLEONCE, OP_BTHARVESTOVERRIDE, OP_BTHARVESTTRIGGERFLUSH, OP_BTHARVESTCLOSE,
  OP_CONTINUESCRIPT, OP_DISPLAYMSG, OP_PERFORMINTERNALCALIBRATION, OP_BDS_CYCLEDATA,
  OP_BDS_READDATA, OP_BDS_GETSETUP, OP_BDS_PUTSETUP, OP_BDS_DUMP, OP_BDS_LEVEL, OP_BDS_TAREACC,
  OP_BDS_TARELC, OP_BDS_RESETSETUP, OP_APPLYEMCALTEMP, OP_BDS_OPENCUP, OP_BDS_CLOSECUP,
  OP_COUNT
};

// Operations whose integer argument, if any, goes into one field of the data form and
// whose reply line shows only the result.
enum StubArg { ARG_NONE, ARG_ELEMENT, ARG_VALUE };

struct StubDef {
  int nCommand;
  StubArg arg;
  bool bArgInRequestLine;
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
  for (int i = 1; i < OP_COUNT; ++i)
    if (kStubs[i].nCommand <= kStubs[i - 1].nCommand) return false;
  return true;
}
static_assert(CommandsAscend(), "one entry per operation, in the order of their codes");


// The block of one operation, for the life of the process, the turn its callers take at
// it, and the exchange that timed out on it (0: none), which the device-handler thread may
// still be working on.
struct DHStub {
  std::mutex lock;  // guards bTaken
  std::condition_variable given;
  bool bTaken = false;
  DHCommand block;
  int nHeldSeq;
  int nHeldConn;
  std::uint32_t dwCallStart;  // when the call that holds the turn began
};

DHStub g_Stubs[OP_COUNT];

// A caller's turn at a block, held until the caller's outputs are copied (or given back
// earlier with Release).
class StubTurn {
 public:
  StubTurn() = default;
  ~StubTurn() { Release(); }
  StubTurn(const StubTurn&) = delete;
  StubTurn& operator=(const StubTurn&) = delete;

  // Waits at most nWaitMs for the block; false when another caller kept it that long.
  bool Take(DHStub& stub, int nWaitMs) {
    std::unique_lock<std::mutex> guard(stub.lock);
    if (!stub.given.wait_for(guard, std::chrono::milliseconds(nWaitMs),
                             [&] { return !stub.bTaken; }))
      return false;
    stub.bTaken = true;
    m_pStub = &stub;
    return true;
  }
  void Release() {
    if (!m_pStub) return;
    {
      std::lock_guard<std::mutex> guard(m_pStub->lock);
      m_pStub->bTaken = false;
    }
    m_pStub->given.notify_one();
    m_pStub = nullptr;
  }

 private:
  DHStub* m_pStub = nullptr;
};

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

WCHAR* CallTrace() { return ThisCall().szTrace; }
char* CallMsg() { return ThisCall().szMsg; }

bool IsTimeout(int nRouterResult) {
  return nRouterResult == VQ_ERR_TIMEOUT || nRouterResult == VQ_ERR_NO_MESSAGE;
}

// An 8-bit text field that the device-handler thread filled, for a "%.*s".
int Len(const char* szField, std::size_t nCap) { return static_cast<int>(strnlen(szField, nCap)); }

// A full address: its low 32 bits at nLowOffset of the parameter area (where the exported
// layout keeps it) and all of it after the data form.
void PutAddress(DHCommand& block, std::size_t nLowOffset, const void* pAddress) {
  std::uintptr_t address = reinterpret_cast<std::uintptr_t>(pAddress);
  std::uint32_t low = static_cast<std::uint32_t>(address);
  std::memcpy(block.Params.byRaw + nLowOffset, &low, sizeof low);
  std::memcpy(block.Params.byRaw + DH_PARAMS_ADDRESS_OFFSET, &address, sizeof address);
}

}  // namespace

struct DHStubCalls {
  using Self = CMVDeviceHandler;

  // Takes the caller's turn at the operation's block and the block for a new exchange, and
  // writes its command code.
  static int Acquire(DHStub& stub, StubTurn& turn, int nOp) {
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

  // What is left of the call's reply wait.
  static int WaitLeft(const DHStub& stub) {
    return static_cast<int>(
        MVTickRemaining(MVGetTickCount(), stub.dwCallStart, DH_REPLY_WAIT_MS));
  }

  // Sends the filled block and waits for the reply. The router's result; on 0 the
  // operation's result is in the block.
  static int Exchange(Self& self, DHStub& stub) {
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

  // An argument the block cannot carry: nothing is sent.
  static int Refuse(Self&, const char* szWhat, int nValue) {
    MV_LOG_ERROR(CallMsg(), kModule, "Value '%d' is out of range for '%s'.", nValue, szWhat);
    return DH_OUT_OF_RANGE;
  }

  // A file name for a field of nCap characters: refused rather than cut, because a cut
  // name would name another file. The refusal is the operation's own failure: a delete
  // fails as a delete (629), a saved setup or a curve file as a file that cannot be
  // opened (604), a script as a script file that cannot be opened (636).
  static int CheckName(Self&, int nOp, const WCHAR* szName, std::size_t nCap) {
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

  static void TraceRequest(Self&, int nOp, int nArg) {
    const StubDef& def = kStubs[nOp];
    if (!def.szRequest || !MVTraceOn(TRACE_APP_REQUEST)) return;
    if (def.bArgInRequestLine)
      MVTraceLine(CallTrace(), def.szRequest, MVTraceTick(), nArg);
    else
      MVTraceLine(CallTrace(), def.szRequest, MVTraceTick());
  }

  static void TraceReply(Self&, int nOp, int nResult) {
    const StubDef& def = kStubs[nOp];
    if (def.szReply && MVTraceOn(TRACE_APP_REPLY))
      MVTraceLine(CallTrace(), def.szReply, MVTraceTick(), nResult);
  }

  // The end of every exchange whose reply line shows only the result.
  static int Finish(Self& self, int nOp, DHStub& stub) {
    int nResult = Exchange(self, stub);
    if (nResult != 0) return nResult;
    TraceReply(self, nOp, stub.block.nResult);
    return stub.block.nResult;
  }

  // An operation with at most one integer argument and no outputs.
  static int Simple(Self& self, int nOp, int nArg) {
    DHStub& stub = g_Stubs[nOp];
    StubTurn turn;
    int nResult = Acquire(stub, turn, nOp);
    if (nResult != 0) return nResult;
    if (kStubs[nOp].arg == ARG_ELEMENT) stub.block.Params.data.nElement = nArg;
    if (kStubs[nOp].arg == ARG_VALUE) stub.block.Params.data.nValue = nArg;
    TraceRequest(self, nOp, nArg);
    return Finish(self, nOp, stub);
  }

  // A name in the data form's file name field; one longer than nMaxChars is refused.
  static int FileName(Self& self, int nOp, const char* szOpName, const WCHAR* szName,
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

  // The four listings hand the name back whatever the result.
  static int ListName(Self& self, int nOp, const char* szOpName, WCHAR* szName) {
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

  // The element enumeration: both texts are emptied, and filled on result 0.
  static int Enumerate(Self& self, int nOp, int* pnElement, char* szElementName,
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

  // A bulk density operation: the window to announce the answer to and, for the four that
  // read or fill a structure, its address. A reading or setup read without a structure is
  // announced with the device handler's own copy; a setup write without one has nothing
  // to send.
  static int BulkDensity(Self& self, int nOp, HWND hWindow, void* pData) {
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

  // A text cut to nChars characters into the text value.
  static int Text(Self& self, int nOp, int nValue, const char* szText, std::size_t nChars) {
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
};

using Calls = DHStubCalls;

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

// ---------------------------------------------------------------------------------------
// Setup and moisture-curve files
// ---------------------------------------------------------------------------------------

int CMVDeviceHandler::VQMVH_GetFirstSetupFile(WCHAR* szName) {
  return Calls::ListName(*this, OP_GETFIRSTSETUPFILE, "GetFirstSetupFile", szName);
}

int CMVDeviceHandler::VQMVH_GetNextSetupFile(WCHAR* szName) {
  return Calls::ListName(*this, OP_GETNEXTSETUPFILE, "GetNextSetupFile", szName);
}

int CMVDeviceHandler::VQMVH_GetFirstMoistureCurve(WCHAR* szName) {
  return Calls::ListName(*this, OP_GETFIRSTMOISTURECURVE, "GetFirstMoistureCurve", szName);
}

int CMVDeviceHandler::VQMVH_GetNextMoistureCurve(WCHAR* szName) {
  return Calls::ListName(*this, OP_GETNEXTMOISTURECURVE, "GetNextMoistureCurve", szName);
}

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
  nResult = Calls::Exchange(*this, stub);
  if (nResult != 0) return nResult;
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
  curve = *pData;
  MVWcsCopy(curve.szFileName, DH_MOISTURE_NAME_CHARS, szName);
  if (MVTraceOn(TRACE_APP_REQUEST))
    MVTraceLineWithName(CallTrace(), curve.szFileName,
                        "\n[App->Dev](%d) SaveMoistureCurveData; Filename=", MVTraceTick());
  return Calls::Finish(*this, OP_SAVEMOISTURECURVEDATA, stub);
}

// ---------------------------------------------------------------------------------------
// Information and setup application
// ---------------------------------------------------------------------------------------

int CMVDeviceHandler::VQMVH_GetModuleInfo() { return Calls::Simple(*this, OP_GETMODULEINFO, 0); }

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
  MVStrCopy(b.szText, sizeof b.szText, szPortName);
  MVStrCopy(b.Params.data.szValue, sizeof b.Params.data.szValue, szElementName);
  if (MVTraceOn(TRACE_APP_REQUEST))
    MVTraceLine(CallTrace(), "\n[App->Dev](%d) GetElementNumber; Port Name=%s; Element Name=%s",
                MVTraceTick(), b.szText, b.Params.data.szValue);
  nResult = Calls::Exchange(*this, stub);
  if (nResult != 0) return nResult;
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

// ---------------------------------------------------------------------------------------
// Scripts
// ---------------------------------------------------------------------------------------

int CMVDeviceHandler::VQMVH_LoadScript(const WCHAR* szName, void* pContext) {
  return Calls::FileName(*this, OP_LOADSCRIPT, "LoadScript", szName, DH_NAME_MAX_CHARS, pContext);
}

int CMVDeviceHandler::VQMVH_ExecuteScript() { return Calls::Simple(*this, OP_EXECUTESCRIPT, 0); }
int CMVDeviceHandler::VQMVH_CancelScript() { return Calls::Simple(*this, OP_CANCELSCRIPT, 0); }
int CMVDeviceHandler::VQMVH_ClearScript() { return Calls::Simple(*this, OP_CLEARSCRIPT, 0); }
int CMVDeviceHandler::VQMVH_ContinueScript() { return Calls::Simple(*this, OP_CONTINUESCRIPT, 0); }

// ---------------------------------------------------------------------------------------
// Measurement and actuation
// ---------------------------------------------------------------------------------------

int CMVDeviceHandler::VQMVH_CalculateLoadCellCoef(DH_Weight_Calibration_Data_Structure* pCal) {
  if (!pCal) return Calls::Refuse(*this, "Calibration Data", 0);
  DHStub& stub = g_Stubs[OP_CALCULATELOADCELLCOEF];
  StubTurn turn;
  int nResult = Calls::Acquire(stub, turn, OP_CALCULATELOADCELLCOEF);
  if (nResult != 0) return nResult;
  DH_Weight_Calibration_Data_Structure& c = stub.block.Params.calibration;
  c = *pCal;
  if (MVTraceOn(TRACE_APP_REQUEST))
    MVTraceLine(CallTrace(),
                "\n[App->Dev](%d) CalculateLoadCellCoef;ACoef=%f;BCoef=%f;A1=%f;A2-%f;B1=%f;"
                "B2=%f;Cal=%f",
                MVTraceTick(), c.dACoef, c.dBCoef, c.dA1, c.dA2, c.dB1, c.dB2, c.dCal);
  nResult = Calls::Exchange(*this, stub);
  if (nResult != 0) return nResult;
  nResult = stub.block.nResult;
  if (nResult == 0) *pCal = c;  // a failed calculation leaves the caller's values
  if (MVTraceOn(TRACE_APP_REPLY))
    MVTraceLine(CallTrace(),
                "\n[App<-Dev](%d) CalculateLoadCellCoef; Rtnval=%d;ACoef=%f;BCoef=%f;A1=%f;"
                "A2=%f;B1=%f;B2=%f;Cal=%f",
                MVTraceTick(), nResult, c.dACoef, c.dBCoef, c.dA1, c.dA2, c.dB1, c.dB2, c.dCal);
  return nResult;
}

int CMVDeviceHandler::VQMVH_CheckTare(int nType) { return Calls::Simple(*this, OP_CHECKTARE, nType); }

int CMVDeviceHandler::VQMVH_CloseActuator(int nElement) {
  return Calls::Simple(*this, OP_CLOSEACTUATOR, nElement);
}

int CMVDeviceHandler::VQMVH_OpenActuator(int nElement) {
  return Calls::Simple(*this, OP_OPENACTUATOR, nElement);
}

int CMVDeviceHandler::VQMVH_DoRetare(int nCycle) { return Calls::Simple(*this, OP_DORETARE, nCycle); }

int CMVDeviceHandler::VQMVH_ReadData(int nElement) {
  return Calls::Simple(*this, OP_READDATA, nElement);
}

int CMVDeviceHandler::VQMVH_ReadMultData(DH_Message_Array_Structure* pList) {
  if (!pList) return Calls::Refuse(*this, "Element List", 0);
  DHStub& stub = g_Stubs[OP_READMULTDATA];
  StubTurn turn;
  int nResult = Calls::Acquire(stub, turn, OP_READMULTDATA);
  if (nResult != 0) return nResult;
  DH_Message_Array_Structure& list = stub.block.Params.array;
  list = *pList;
  if (MVTraceOn(TRACE_APP_REQUEST)) {
    char szData[DH_MAX_ARRAY_ELEMENTS * 12 + 1] = "";
    int nShown = list.nCount < 0 ? 0 : list.nCount > DH_MAX_ARRAY_ELEMENTS ? DH_MAX_ARRAY_ELEMENTS
                                                                           : list.nCount;
    std::size_t nUsed = 0;
    for (int i = 0; i < nShown; ++i)
      nUsed += std::snprintf(szData + nUsed, sizeof szData - nUsed, ";%d", list.nElements[i]);
    MVTraceLine(CallTrace(), "\n[App->Dev](%d) ReadMultData; Count=%d; Data=%s", MVTraceTick(),
                list.nCount, szData);
  }
  return Calls::Finish(*this, OP_READMULTDATA, stub);
}

int CMVDeviceHandler::VQMVH_ReadDataContinuous(int nElement, int nPeriod) {
  DHStub& stub = g_Stubs[OP_READDATACONTINUOUS];
  StubTurn turn;
  int nResult = Calls::Acquire(stub, turn, OP_READDATACONTINUOUS);
  if (nResult == 0) {
    stub.block.Params.data.nElement = nElement;
    stub.block.Params.data.nValue = nPeriod;
    if (MVTraceOn(TRACE_APP_REQUEST))
      MVTraceLine(CallTrace(), "\n[App->Dev](%d) ReadDataContinuous; Element=%d; Period=%d",
                  MVTraceTick(), nElement, nPeriod);
    nResult = Calls::Finish(*this, OP_READDATACONTINUOUS, stub);
  }
  turn.Release();  // the pause needs no block
  // Stopping is followed by a fixed pause, whatever the exchange gave.
  if (nPeriod < 1) MVPause(DH_CONTINUOUS_STOP_PAUSE_MS);
  return nResult;
}

int CMVDeviceHandler::VQMVH_ReadSwitches() { return Calls::Simple(*this, OP_READSWITCHES, 0); }

// ---------------------------------------------------------------------------------------
// Write, print, display and calibration
// ---------------------------------------------------------------------------------------

int CMVDeviceHandler::VQMVH_WriteData(int nElement, const DH_Message_Data_Structure* pData) {
  if (!pData) return Calls::Refuse(*this, "Data Value", 0);
  DHStub& stub = g_Stubs[OP_WRITEDATA];
  StubTurn turn;
  int nResult = Calls::Acquire(stub, turn, OP_WRITEDATA);
  if (nResult != 0) return nResult;
  DH_Message_Data_Structure& data = stub.block.Params.data;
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
      std::snprintf(szShown, sizeof szShown, "%f", data.dValue);
      break;
    case DT_TEXT:
      MVStrCopy(data.szValue, sizeof data.szValue, pData->szValue);
      MVStrCopy(szShown, sizeof szShown, data.szValue);
      break;
    default:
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

int CMVDeviceHandler::VQMVH_PrintCalibrations(int nValue, const char* szText) {
  return Calls::Text(*this, OP_PRINTCALIBRATIONS, nValue, szText, DH_CALSHEET_CHARS);
}

int CMVDeviceHandler::VQMVH_RestartDeviceComms(int nMode) {
  return Calls::Simple(*this, OP_RESTARTDEVICECOMMS, nMode);
}

int CMVDeviceHandler::VQMVH_CalibrateSANDM() { return Calls::Simple(*this, OP_CALIBRATESANDM, 0); }

// ---------------------------------------------------------------------------------------
// Harvest cycle and internal calibration
// ---------------------------------------------------------------------------------------

int CMVDeviceHandler::VQMVH_BTharvestInit() { return Calls::Simple(*this, OP_BTHARVESTINIT, 0); }

int CMVDeviceHandler::VQMVH_BTHarvestCycleOnce() {
  return Calls::Simple(*this, OP_BTHARVESTCYCLEONCE, 0);
}

int CMVDeviceHandler::VQMVH_BTHarvestOverride() {
  return Calls::Simple(*this, OP_BTHARVESTOVERRIDE, 0);
}

int CMVDeviceHandler::VQMVH_BTHarvestTriggerFlush() {
  return Calls::Simple(*this, OP_BTHARVESTTRIGGERFLUSH, 0);
}

int CMVDeviceHandler::VQMVH_BTHarvestClose() { return Calls::Simple(*this, OP_BTHARVESTCLOSE, 0); }

int CMVDeviceHandler::VQMVH_PerformInternalCalibration(int nValue) {
  return Calls::Simple(*this, OP_PERFORMINTERNALCALIBRATION, nValue);
}

int CMVDeviceHandler::VQMVH_ApplyEMCalTemp(double dTemperature) {
  DHStub& stub = g_Stubs[OP_APPLYEMCALTEMP];
  StubTurn turn;
  int nResult = Calls::Acquire(stub, turn, OP_APPLYEMCALTEMP);
  if (nResult != 0) return nResult;
  stub.block.Params.data.dValue = dTemperature;
  Calls::TraceRequest(*this, OP_APPLYEMCALTEMP, 0);
  return Calls::Finish(*this, OP_APPLYEMCALTEMP, stub);
}

// ---------------------------------------------------------------------------------------
// Bulk density system
// ---------------------------------------------------------------------------------------

int CMVDeviceHandler::VQMVH_BDS_CycleData(HWND hWindow, BDS_READINGS_STRUCT* pReadings) {
  return Calls::BulkDensity(*this, OP_BDS_CYCLEDATA, hWindow, pReadings);
}

int CMVDeviceHandler::VQMVH_BDS_ReadData(HWND hWindow, BDS_READINGS_STRUCT* pReadings) {
  return Calls::BulkDensity(*this, OP_BDS_READDATA, hWindow, pReadings);
}

int CMVDeviceHandler::VQMVH_BDS_GetSetup(HWND hWindow, BDS_SETUP_STRUCT* pSetup) {
  return Calls::BulkDensity(*this, OP_BDS_GETSETUP, hWindow, pSetup);
}

int CMVDeviceHandler::VQMVH_BDS_PutSetup(HWND hWindow, BDS_SETUP_STRUCT* pSetup) {
  return Calls::BulkDensity(*this, OP_BDS_PUTSETUP, hWindow, pSetup);
}

int CMVDeviceHandler::VQMVH_BDS_Dump(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_DUMP, hWindow, nullptr);
}

int CMVDeviceHandler::VQMVH_BDS_Level(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_LEVEL, hWindow, nullptr);
}

int CMVDeviceHandler::VQMVH_BDS_TareAcc(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_TAREACC, hWindow, nullptr);
}

int CMVDeviceHandler::VQMVH_BDS_TareLC(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_TARELC, hWindow, nullptr);
}

int CMVDeviceHandler::VQMVH_BDS_ResetSetup(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_RESETSETUP, hWindow, nullptr);
}

int CMVDeviceHandler::VQMVH_BDS_OpenCup(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_OPENCUP, hWindow, nullptr);
}

int CMVDeviceHandler::VQMVH_BDS_CloseCup(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_CLOSECUP, hWindow, nullptr);
}
