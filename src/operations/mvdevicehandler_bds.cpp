// The bulk density system: the cup on the control unit that the application fills, reads,
// tares, levels, dumps, opens and closes. Every operation queues one request and returns;
// only the readings and the setup are answered. The answer goes into the caller's
// structure, when one was given, and into the device handler's own copy, and the caller's
// window is told with a message of its own that points to that copy.
#include "core/dhcontext.h"
#include "driver/pdd.h"

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

constexpr std::uint32_t NO_ACTION = 0xFFFFFFFFu;

// The routed operations and the requests they queue; four of them hand over the address
// of the caller's structure.
struct BulkDensityOperation {
  int nCommand;
  int nRType;
  bool bStructure;
};

constexpr BulkDensityOperation kOperations[] = {
    {DHC_BDS_CYCLEDATA, RT_BDS_CYCLE_DATA, true},
    {DHC_BDS_READDATA, RT_BDS_READ_DATA, true},
    {DHC_BDS_GETSETUP, RT_BDS_GET_SETUP, true},
    {DHC_BDS_PUTSETUP, RT_BDS_PUT_SETUP, true},
    {DHC_BDS_DUMP, RT_BDS_DUMP, false},
    {DHC_BDS_LEVEL, RT_BDS_LEVEL, false},
    {DHC_BDS_TAREACC, RT_BDS_TARE_ACC, false},
    {DHC_BDS_TARELC, RT_BDS_TARE_LC, false},
    {DHC_BDS_RESETSETUP, RT_BDS_RESET_SETUP, false},
    {DHC_BDS_OPENCUP, RT_BDS_OPEN_CUP, false},
    {DHC_BDS_CLOSECUP, RT_BDS_CLOSE_CUP, false},
};

}  // namespace

int CDHContext::Worker_BulkDensity(DHCommand& cmd) {
  for (const BulkDensityOperation& op : kOperations)
    if (op.nCommand == cmd.nCommand)
      return BDSRequest(op.nRType, cmd.hWindow, op.bStructure ? BlockAddress(cmd) : nullptr,
                        RSRC_APPLICATION);
  MV_LOG_ERROR(m_szMsg, kModule, "Invalid Database Command = %d.", cmd.nCommand);
  return DH_UNKNOWN_COMMAND;
}

int CDHContext::BDSRequest(int nRType, HWND hWindow, void* pData, int nRSource) {
  int nIndex = -1;
  int nResult = NewRequest(nRType, NO_ACTION, nRSource, &nIndex);
  if (nResult != 0) return nResult;
  RequestRecord& r = m_Requests[nIndex];
  r.hBDSWindow = hWindow;
  r.pBDSData = pData;
  // Readings are the test weight's: a script waits on that element for them.
  const bool bReadings = nRType == RT_BDS_CYCLE_DATA || nRType == RT_BDS_READ_DATA;
  r.nElement = bReadings ? m_nHarvestTestWeight : -1;
  r.nElements[0] = -1;
  return m_Requests.QueueRequest(nIndex, POS_TAIL);
}

int CDHContext::HandleBulkDensity(const DecodedPacket& decoded) {
  int nIndex = FindReplyRecord(decoded.byType);
  if (nIndex < 0) return 0;  // nobody waits for it, or it came after its time-out
  RequestRecord& r = m_Requests[nIndex];
  const bool bSetup = decoded.byType == PTYPE_BDS_SETUP;
  void* pCopy = bSetup ? static_cast<void*>(&m_BDSSetup) : static_cast<void*>(&m_BDSReadings);
  const std::size_t nBytes = bSetup ? sizeof m_BDSSetup : sizeof m_BDSReadings;
  std::memcpy(pCopy, decoded.byData + (DP_BDS_DATA - 4), nBytes);
  if (r.pBDSData) std::memcpy(r.pBDSData, pCopy, nBytes);

  // The window procedure runs now, on this thread. A window that is gone (or none) loses
  // the message; the data are in place all the same and the request is done.
  const std::uint32_t uMessage = bSetup ? WM_BDS_SETUP : WM_BDS_READINGS;
  if (MVSendMessage(r.hBDSWindow, uMessage, 0, reinterpret_cast<std::intptr_t>(pCopy)) == 0) {
    const int nError = MVGetLastError();
    if (nError != 0)
      MV_LOG_ERROR(m_szMsg, kModule, "The bulk density %s message to window %u failed. Error=%d",
                   bSetup ? "setup" : "readings", static_cast<unsigned>(r.hBDSWindow), nError);
  }
  if (r.nRSource == RSRC_SCRIPT) m_Script.Release(r.nElement);
  return m_Requests.FreeReply(nIndex);
}

}  // namespace mvdh
