// Reading several elements at once, and the standing definitions of continuous reads.
// The definitions live on the continuous queue; the continuous-read step of the main loop
// serves them at their periods.
#include "core/dhcontext.h"
#include "operations/mvdevicehandler_ops.h"

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

}  // namespace

// ---------------------------------------------------------------------------------------
// Several elements
// ---------------------------------------------------------------------------------------

int CDHContext::Worker_ReadMultData(DHCommand& cmd) {
  const DH_Message_Array_Structure& list = cmd.Params.array;
  if (list.nCount < 1 || list.nCount > DH_MAX_ARRAY_ELEMENTS) {
    MV_LOG_ERROR(m_szMsg, kModule, "Value '%d' is out of range for '%s'.", list.nCount,
                 "Element Count");
    return DH_OUT_OF_RANGE;
  }
  // The elements go, in their order, into one target request as long as it lacks their
  // data-selection bits. An element whose bits the target already carries gets a request
  // of its own, which becomes the target: every element named is answered, as single
  // reads are.
  int nTarget = -1;
  int nResult = 0;
  for (int i = 0; i < list.nCount && nResult == 0; ++i) {
    const int e = list.nElements[i];
    nResult = m_Config.CheckElement(e);
    if (nResult != 0) break;
    const ElementRecord& element = m_Config.Elements()[e];
    if (element.nSource == SRC_SETUP) {
      nResult = QueueElementValue(DH_NOTIFY_ANALOGDATA, e);
      continue;
    }
    const std::uint32_t dwMask = element.dwDataMask;
    // The first read waiting on the queue may be the first target.
    if (nTarget < 0) nTarget = FindWaitingRequest(RT_READ_ANALOG);
    if (nTarget >= 0 && CanList(m_Requests[nTarget], e) &&
        (m_Requests[nTarget].dwActionValue | dwMask) != m_Requests[nTarget].dwActionValue) {
      m_Requests[nTarget].dwActionValue |= dwMask;
      ListRequestElement(m_Requests[nTarget], e);
      continue;
    }
    nResult = QueueNewRequest(RT_READ_ANALOG, dwMask, RSRC_APPLICATION, &nTarget);
    if (nResult != 0) break;
    RequestRecord& r = m_Requests[nTarget];
    r.nElement = e;
    r.nElements[0] = e;
    r.nElementCount = 1;
  }
  return nResult;
}

// ---------------------------------------------------------------------------------------
// Continuous reads
// ---------------------------------------------------------------------------------------

int CDHContext::Worker_ReadDataContinuous(DHCommand& cmd) {
  return ReadDataContinuous(cmd.Params.data.nElement, cmd.Params.data.nValue);
}

int CDHContext::ReadDataContinuous(int nElement, int nPeriod) {
  int nResult = m_Config.CheckElement(nElement);
  if (nResult != 0) return nResult;

  // At most one definition per element: a new period replaces the old one (when it was
  // last served stays), a period below 1 ends the reading.
  for (int i = m_General.nContinuousHead, n = 0; ValidRequest(i) && n < MAX_REQUESTS;
       i = m_Requests[i].nNext, ++n) {
    if (m_Requests[i].nElement != nElement) continue;
    if (nPeriod < 1) return FreeContinuous(i);
    m_Requests[i].nPeriod = nPeriod;
    return 0;
  }
  if (nPeriod < 1) return 0;
  // Definitions never take the records that reads and commands need.
  if (m_General.nContinuousCount >= MAX_CONTINUOUS_READS) {
    MV_LOG_ERROR(m_szMsg, kModule, "All of the '%s' tracking structures are in use.", "Request");
    return DH_TABLE_FULL;
  }

  int nIndex = -1;
  nResult = NewRequest(RT_READ_ANALOG, m_Config.Elements()[nElement].dwDataMask, RSRC_APPLICATION, &nIndex);
  if (nResult != 0) return nResult;
  RequestRecord& r = m_Requests[nIndex];
  r.nMsgType = MSG_CONTINUOUS;
  r.nElement = nElement;
  r.nElements[0] = nElement;
  r.nElementCount = 1;
  r.nPeriod = nPeriod;
  // Served now, as far as the step knows: the first reading is due one period from now.
  r.dwTimeStamp = MVGetTickCount();
  return QueueContinuous(nIndex, POS_TAIL);
}

}  // namespace mvdh
