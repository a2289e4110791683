// The notification queue: up to 80 notifications queued by the device-handler thread and
// delivered oldest first, one at a time, through a one-record mailbox and window message
// 33169 to the application's window.
#pragma once

#include "mvdevicehandler.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvlog.h"

#include <cstdint>

namespace mvdh {

constexpr int MAX_DEVICE_MESSAGES = 80;

using DeviceMessage = DH_Windows_Msg_Structure;

class MVDeviceMessage {
 public:
  MVDeviceMessage();
  virtual ~MVDeviceMessage();

  int InitDMS(HWND hWnd, std::uint32_t uMessageId);
  int GetEmptyDMS(int* pnIndex);

  int QueueDataValue(int nCode, int nElement, int nDataType, int nValue);
  int QueueDataValue(int nCode, int nElement, int nDataType, double dValue);
  int QueueDataValue(int nCode, int nElement, int nDataType, const char* szValue);
  int QueueErrorData(const DH_Msg_CodeText& record);
  // The 260 bytes of the unit's wand data, copied whole (zero bytes may be among them).
  int QueueWandData(const std::uint8_t* pbyRecord);
  int QueueVersion(const DH_Msg_CodeText& record);
  int QueueSwitches(const DH_Msg_Switches& record);
  int QueueDHThreadClose(const DH_Msg_CodeText& record);
  int QueueTareResult(int nOutOfTare, float fWeight, float fMoisture);
  int QueueRetareComplete(int a, int b, int c, int d);
  int QueueGateStatus(const DH_Msg_GateStatus& record);
  // CCUCommDown or CCUNotStarted with the cause of the loss.
  int QueueLinkDown(int nCode, const DH_Msg_LinkDown& cause);
  int QueueCode(int nCode);

  int SendDMS(int nIndex);
  int ReleaseDMS(int nIndex);
  int CheckSendAll();

  // Pending notifications, oldest first (for the purge of a continuous read): walk from
  // UsedHead() through Entry(i).nNext.
  int UsedHead() const { return m_nUsedHead; }
  int FreeHead() const { return m_nFreeHead; }
  const DeviceMessage& Entry(int nIndex) const { return m_Entries[nIndex]; }

 private:
  int m_nUsedHead;
  int m_nFreeHead;
  HWND m_hWnd;
  std::uint32_t m_uMessageId;
  char m_szMsg[MV_MSG_LEN];
  DeviceMessage m_Entries[MAX_DEVICE_MESSAGES];
  int m_nSeqCounter;
  WCHAR m_szTrace[TRACE_TEXT_CHARS];

  DeviceMessage* TakeEntry(int nCode);
  void TraceDelivery(const DeviceMessage& msg);
};

// The process-wide queue.
MVDeviceMessage& TheDeviceMessages();

// The mailbox shared with the application's window procedure. Its lock lives as long as
// the process, so the application may fetch a record at any time.
int VQMVH_SetWinMsgData(const DH_Windows_Msg_Structure& record);
void VQMVH_GetWinMsgDataFromMailbox(DH_Windows_Msg_Structure& msg);
// Frees the mailbox again when it still holds the record of that sequence number: the
// window message for it never reached the application.
void VQMVH_TakeBackWinMsgData(int nSeqNum);

}  // namespace mvdh
