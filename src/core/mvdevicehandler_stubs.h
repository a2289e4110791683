// What the routed operations of CMVDeviceHandler share: the operations in the order of
// their command codes, the block of each with the turn its callers take at it, and the
// exchange of a block with the device-handler thread. The table of the operations, the
// exchange and the shutdown are in mvdevicehandler_stubs.cpp; the operations themselves,
// by family, in mvdevicehandler_stubs_*.cpp.
#pragma once

#include "mvdevicehandler.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace mvdh {

// The longest name the data form's file name field carries.
constexpr std::size_t DH_NAME_MAX_CHARS = DH_FILENAME_CHARS - 1;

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

extern DHStub g_Stubs[OP_COUNT];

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

// The trace text of the calling thread's call.
WCHAR* CallTrace();
// An 8-bit text field that the device-handler thread filled, for a "%.*s".
int Len(const char* szField, std::size_t nCap);

struct DHStubCalls {
  using Self = CMVDeviceHandler;

  // Takes the caller's turn at the operation's block and the block for a new exchange, and
  // writes its command code.
  static int Acquire(DHStub& stub, StubTurn& turn, int nOp);

  // What is left of the call's reply wait.
  static int WaitLeft(const DHStub& stub);

  // Sends the filled block and waits for the reply. The router's result; on 0 the
  // operation's result is in the block.
  static int Exchange(Self& self, DHStub& stub);

  // An argument the block cannot carry: nothing is sent.
  static int Refuse(Self&, const char* szWhat, int nValue);

  // A file name for a field of nCap characters: refused rather than cut, because a cut
  // name would name another file. The refusal is the operation's own failure: a delete
  // fails as a delete (629), a saved setup or a curve file as a file that cannot be
  // opened (604), a script as a script file that cannot be opened (636).
  static int CheckName(Self&, int nOp, const WCHAR* szName, std::size_t nCap);

  static void TraceRequest(Self&, int nOp, int nArg);

  static void TraceReply(Self&, int nOp, int nResult);

  // The end of every exchange whose reply line shows only the result.
  static int Finish(Self& self, int nOp, DHStub& stub);

  // An operation with at most one integer argument and no outputs.
  static int Simple(Self& self, int nOp, int nArg);

  // A name in the data form's file name field; one longer than nMaxChars is refused.
  static int FileName(Self& self, int nOp, const char* szOpName, const WCHAR* szName,
                      std::size_t nMaxChars, const void* pContext);

  // The four listings hand the name back whatever the result.
  static int ListName(Self& self, int nOp, const char* szOpName, WCHAR* szName);

  // The element enumeration: both texts are emptied, and filled on result 0.
  static int Enumerate(Self& self, int nOp, int* pnElement, char* szElementName,
                       char* szPortName);

  // A bulk density operation: the window to announce the answer to and, for the four that
  // read or fill a structure, its address. A reading or setup read without a structure is
  // announced with the device handler's own copy; a setup write without one has nothing
  // to send.
  static int BulkDensity(Self& self, int nOp, HWND hWindow, void* pData);

  // A text cut to nChars characters into the text value.
  static int Text(Self& self, int nOp, int nValue, const char* szText, std::size_t nChars);
};

using Calls = DHStubCalls;

}  // namespace mvdh
