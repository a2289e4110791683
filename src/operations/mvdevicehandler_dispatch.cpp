// The request dispatcher: the one place where queued requests become commands on the
// wire. Each call sends at most the request at the head of the request queue, and only
// while no earlier request still waits for its answer, so the conversation with the unit
// is strictly one request at a time.
#include "core/dhcontext.h"
#include "operations/mvdevicehandler_ops.h"
#include "operations/mvdevicehandler_rtypes.h"
#include "driver/pdd.h"
#include "platform/mvcodes.h"

#include <cstring>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

// The most of the link's 50 message blocks that the dispatcher fills with messages the
// comms thread has not taken yet. Sixteen hold more line time at 9600 baud (a short print
// and the unit's ACK take some 20 ms) than the longest pass of the main loop (32 commands
// with a 10 ms pause after each), so the line never waits for the dispatcher; the other
// blocks stay free for the driver's own sends (a display text the unit asks for again, a
// NOVRAM store, the setup transfer), which then never find the table full. A request the
// link has no room for yet waits at the head of the request queue, and the ones behind it
// in their order, until the comms thread has taken some off the link.
constexpr int DISPATCH_LINK_BLOCKS = 16;

bool IsTareElementName(const char* szName) {
  return std::strcmp(szName, "WGTRETAREVALUE") == 0 || std::strcmp(szName, "MOISTRETAREVALUE") == 0 ||
         std::strcmp(szName, "TAREVOLTS") == 0 || std::strcmp(szName, "TAREFREQ") == 0;
}

// A level detector's tare level: the detector's port name goes with its data bit.
bool IsTareLevel(const PortRecord& port, const ElementRecord& element) {
  if (std::strcmp(element.szName, "TARELEVEL") != 0) return false;
  if (std::strcmp(port.szName, "LEFTLEVELDETECT") == 0 || std::strcmp(port.szName, "LEVELDETECT") == 0)
    return element.dwDataMask == 0x400000;
  if (std::strcmp(port.szName, "RIGHTLEVELDETECT") == 0) return element.dwDataMask == 0x800000;
  return false;
}

// Sends the request at the head of the request queue; then it waits on the reply queue
// or is given back, as its type says.
int SendRequest(CDHContext& dh, int nIndex) {
  RequestRecord& r = dh.m_Requests[nIndex];
  const RequestTypeRow* pType = FindRequestType(r.nRType);
  if (!pType) {
    MV_LOG_ERROR(dh.m_szMsg, kModule, "Unrecognized request type '%d' being sent to the CCU.",
                 r.nRType);
    dh.m_Requests.FreeRequest(nIndex);
    return DH_UNKNOWN_REQUEST;
  }
  RequestSend send{*dh.m_pPDD, r, *pType, dh.m_nPacketId, dh.m_Config.DeviceType(),
                   dh.m_Config.WeighTimeMs(), dh.m_szMsg, dh.m_szTrace};
  // Every port is looked at, and each bad one reported, before anything is sent.
  const int nPorts[MAX_REQUEST_BUCKETS] = {r.nPortNumber, r.nPortNumber2};
  int nResult = 0;
  for (int k = 0; k < pType->nBuckets && k < MAX_REQUEST_BUCKETS; ++k) {
    int nBucket = dh.m_Config.BucketLetter(nPorts[k], &send.cBuckets[k]);
    if (nResult == 0) nResult = nBucket;
  }
  if (nResult != 0) return nResult;
  // The text lent to a print or display request, in a data value given back once sent.
  const bool bLent = pType->bLendsText && r.nValueIndex >= 0 && r.nValueIndex < MAX_DATA_VALUES;
  char szText[VALUE_TEXT_BYTES + 1] = {};
  if (bLent) {
    std::memcpy(szText, dh.m_Config.DataValues()[r.nValueIndex].szValue, VALUE_TEXT_BYTES);
    send.szText = szText;
  }
  if (pType->bTareElements) dh.CollectTareElements(r);
  pType->pfnEncode(send);

  // Every creator starts the count at 50, so the first failure of a record is reported at
  // once; the record stays at the head of the queue to be sent again.
  if (send.nSendResult != 0 && ++r.nSendRetries > SEND_RETRIES_START) {
    r.nSendRetries = 0;
    MV_LOG_ERROR(dh.m_szMsg, kModule, "Error sending command to the CCU.  Error = %d.",
                 send.nSendResult);
    return DH_SEND_FAILED;
  }

  if (bLent) dh.m_Config.FreeDataValue(r.nValueIndex);
  if (!WaitsForAnswer(*pType, dh.m_Config.DeviceType())) return dh.m_Requests.FreeRequest(nIndex);
  r.dwTimeStamp = MVGetTickCount();
  return dh.m_Requests.MoveRequest(nIndex, Q_REQUEST, Q_REPLY, POS_TAIL);
}

}  // namespace

void CDHContext::CollectTareElements(RequestRecord& r) const {
  r.nElementCount = 0;
  for (int i = 0; i < MAX_ELEMENTS && r.nElementCount < MAX_REQUEST_ELEMENTS; ++i) {
    const ElementRecord& element = m_Config.Elements()[i];
    if (element.nInUse != IN_USE || !ValidPortNumber(element.nPortNumber)) continue;
    const PortRecord& port = m_Config.Ports()[element.nPortNumber];
    bool bTare = (port.nType == PORT_GENERAL && IsTareElementName(element.szName)) ||
                 (port.nType == PORT_DIGITALIN && IsTareLevel(port, element));
    if (bTare) r.nElements[r.nElementCount++] = i;
  }
}

bool CDHContext::LinkHasRoom(int nIndex) const {
  const int nUnread = MSG_BLOCKS - m_pPDD->FreeSendBlocks();
  return nUnread + PacketsOf(m_Requests[nIndex]) <= DISPATCH_LINK_BLOCKS;
}

int CDHContext::DispatchRequest() {
  if (ValidRequest(m_Requests.Head(RequestList::Reply))) return 0;
  const int nHead = m_Requests.Head(RequestList::Request);
  if (!ValidRequest(nHead)) return 0;
  // Not now: the request keeps its place, nothing is sent and no packet id is taken.
  if (!LinkHasRoom(nHead)) return 0;
  return SendRequest(*this, nHead);
}

}  // namespace mvdh
