// VQMVH_SetTare runs on the application's thread, but the request table belongs to the
// device-handler thread. The call therefore only hands its selection over; the thread
// takes the hand-overs in on each pass of its main loop and queues one set-tare request
// for each, in the order they were made.
#include "core/dhcontext.h"

#include <mutex>

namespace {

const char* const kModule = "mvdevicehandler";

}  // namespace

int CMVDeviceHandler::VQMVH_SetTare(unsigned int nSelection) {
  DHSetTareHandOff& handOff = TheDHContext().m_SetTareHandOff;
  std::lock_guard<MVLock> lock(handOff.lock);
  // Without a device-handler thread nobody would ever take the selection: answer as the
  // router does for a slot without a reader.
  if (!handOff.bOpen) return VQ_ERR_STRUCT_NOT_FOUND;
  if (handOff.nCount >= MAX_REQUESTS) {
    MV_LOG_ERROR(m_szMsg, kModule, "All of the '%s' tracking structures are in use.", "Request");
    return DH_TABLE_FULL;
  }
  handOff.nSelections[handOff.nCount++] = nSelection;
  return 0;
}

void CDHContext::OpenSetTareHandOff() {
  std::lock_guard<MVLock> lock(m_SetTareHandOff.lock);
  m_SetTareHandOff.nCount = 0;
  m_SetTareHandOff.bOpen = true;
}

void CDHContext::CloseSetTareHandOff() {
  // Selections still waiting belonged to this run of the thread.
  std::lock_guard<MVLock> lock(m_SetTareHandOff.lock);
  m_SetTareHandOff.bOpen = false;
  m_SetTareHandOff.nCount = 0;
}

int CDHContext::TakeSetTareHandOffs() {
  unsigned int nSelections[MAX_REQUESTS];
  int nCount = 0;
  {
    std::lock_guard<MVLock> lock(m_SetTareHandOff.lock);
    nCount = m_SetTareHandOff.nCount;
    for (int i = 0; i < nCount; ++i) nSelections[i] = m_SetTareHandOff.nSelections[i];
    m_SetTareHandOff.nCount = 0;
  }
  // Every call queues its own request, unchecked and unmerged. A full table has logged
  // its message; that selection is lost and the thread carries on.
  for (int i = 0; i < nCount; ++i) {
    int nIndex = -1;
    if (NewRequest(RT_SET_TARE, nSelections[i], RSRC_APPLICATION, &nIndex) == 0)
      QueueRequest(nIndex, POS_TAIL);
  }
  return 0;
}
