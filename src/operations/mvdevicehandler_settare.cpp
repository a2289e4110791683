// VQMVH_SetTare runs on the application's thread, but the request table belongs to the
// device-handler thread. The call therefore hands its selection over, with a request
// record promised to it, and the thread turns the hand-overs into set-tare requests, in
// the order they were made, before it runs the next application command: so a set tare
// goes on the wire before any request the application makes after the call returned.
#include "core/dhcontext.h"

using namespace mvdh;

int CMVDeviceHandler::VQMVH_SetTare(unsigned int nSelection) {
  return TheDHContext().m_Requests.HandOver(nSelection, m_szMsg);
}

namespace mvdh {

int CDHContext::TakeSetTareHandOffs() {
  // Every call queues its own request, unchecked and unmerged.
  m_Requests.TakeHandOffs([this](int nIndex, std::uint32_t dwSelection) {
    InitRequest(nIndex, RT_SET_TARE, dwSelection, RSRC_APPLICATION);
    m_Requests.QueueRequest(nIndex, POS_TAIL);
  });
  return 0;
}

}  // namespace mvdh
