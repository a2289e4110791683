// VQMVH_SetTare runs on the application's thread, but the request table belongs to the
// device-handler thread. The call therefore hands its selection over, with a request
// record promised to it, and the thread turns the hand-overs into set-tare requests, in
// the order they were made, before it runs the next application command: so a set tare
// goes on the wire before any request the application makes after the call returned.
#include "core/dhcontext.h"

#include <mutex>

using namespace mvdh;

namespace {

const char* const kModule = "mvdevicehandler";

}  // namespace

int CMVDeviceHandler::VQMVH_SetTare(unsigned int nSelection) {
  DHSetTareHandOff& handOff = TheDHContext().m_SetTareHandOff;
  std::lock_guard<MVLock> lock(handOff.lock);
  // Without a device-handler thread nobody would ever take the selection: answer as the
  // router does for a slot without a reader.
  if (!handOff.bOpen) return VQ_ERR_STRUCT_NOT_FOUND;
  // Every free record may already be promised: the table is full for this call.
  if (handOff.nCount >= handOff.nFreeRecords) {
    MV_LOG_ERROR(m_szMsg, kModule, "All of the '%s' tracking structures are in use.", "Request");
    return DH_TABLE_FULL;
  }
  handOff.nSelections[handOff.nCount++] = nSelection;
  MVSetEvent(handOff.hWake);  // the thread may sleep until its next deadline
  return 0;
}

namespace mvdh {

void CDHContext::OpenSetTareHandOff() {
  std::lock_guard<MVLock> lock(m_SetTareHandOff.lock);
  m_SetTareHandOff.nCount = 0;
  m_SetTareHandOff.bOpen = true;
  if (m_SetTareHandOff.hWake == MV_INVALID_HANDLE)
    m_SetTareHandOff.hWake = MVCreateEvent(false, nullptr);
}

void CDHContext::CloseSetTareHandOff() {
  // Selections still waiting belonged to this run of the thread.
  std::lock_guard<MVLock> lock(m_SetTareHandOff.lock);
  m_SetTareHandOff.bOpen = false;
  m_SetTareHandOff.nCount = 0;
  if (m_SetTareHandOff.hWake != MV_INVALID_HANDLE) MVCloseHandle(m_SetTareHandOff.hWake);
  m_SetTareHandOff.hWake = MV_INVALID_HANDLE;
}

int CDHContext::TakeSetTareHandOffs() {
  // Under the lock, so that no new hand-over is promised a record taken here. Every call
  // queues its own request, unchecked and unmerged.
  std::lock_guard<MVLock> lock(m_SetTareHandOff.lock);
  for (int i = 0; i < m_SetTareHandOff.nCount; ++i) {
    int nIndex = -1;
    if (TakeFreeRequest(0, &nIndex) != 0) break;  // the promise holds: not reached
    InitRequest(nIndex, RT_SET_TARE, m_SetTareHandOff.nSelections[i], RSRC_APPLICATION);
    QueueRequest(nIndex, POS_TAIL);
  }
  m_SetTareHandOff.nCount = 0;
  return 0;
}

}  // namespace mvdh
