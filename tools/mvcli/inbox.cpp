/*
 * Carries notifications from the device handler's thread to the thread that calls Next, and turns
 * them into readable text. WindowProc copies each record into a queue under a mutex and signals
 * the condition variable; Next waits on it and takes records in order of arrival. Open must have
 * succeeded before anything can arrive, and Close ends the registration. The describing functions
 * work on a copied record and the element table alone, so they need no lock.
 */
#include "inbox.h"

#include "console.h"

#include <cstring>

namespace mvcli {

// A second call returns the window already open, and after a failure the handle stays 0, so Open
// can be tried again. The object's address is registered as the context, so the Inbox must stay
// where it is while the window exists.
HWND Inbox::Open() {
  if (m_hWnd == 0) m_hWnd = MVCreateWindow(&Inbox::WindowProc, this);
  return m_hWnd;
}

// May be called repeatedly: the handle is cleared, so the destructor's own call does nothing after
// an explicit Close.
void Inbox::Close() {
  if (m_hWnd != 0) MVDestroyWindow(m_hWnd);
  m_hWnd = 0;
}

std::intptr_t Inbox::WindowProc(HWND, std::uint32_t uMsg, std::uintptr_t, std::intptr_t,
                                void* pContext) {
  // Returning 0 here and 1 below tells the sender whether the record was taken.
  if (uMsg != WM_DH_NOTIFY) return 0;
  Inbox& inbox = *static_cast<Inbox*>(pContext);
  DH_Windows_Msg_Structure msg;
  // The record is fetched before the lock is taken, so a thread in Next is held up just for the
  // push.
  inbox.m_dh.VQMVH_GetWinMsgData(msg);
  {
    std::lock_guard<std::mutex> lock(inbox.m_mutex);
    inbox.m_queue.push_back(msg);
  }
  // Signalled after the lock's scope has ended, so the woken thread can take the mutex at once.
  inbox.m_arrived.notify_one();
  return 1;  // the record was taken
}

std::optional<DH_Windows_Msg_Structure> Inbox::Next(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The condition is tested before waiting and after each wake-up. A record queued earlier is
  // therefore returned at once, even with a wait of zero, and a spurious wake-up does not end the
  // wait. Nullopt means the time ran out with the queue empty.
  if (!m_arrived.wait_for(lock, wait, [this] { return !m_queue.empty(); })) return std::nullopt;
  DH_Windows_Msg_Structure msg = m_queue.front();
  m_queue.pop_front();
  return msg;
}

// ---------------------------------------------------------------------------------------

namespace {

// A text field of a payload, which need not be terminated.
std::string Text(const char* sz, std::size_t nMax) { return std::string(sz, strnlen(sz, nMax)); }

// The coded values of switch elements: the setup's coded texts, then the limit switches.
std::string SwitchValueText(int nValue) {
  static const char* const kTexts[] = {"AUTO",  "MANUAL", "OPEN",    "CLOSED",
                                       "OTHER", "made",   "not made"};
  // Values count from 1 and the table from 0, so 4 becomes "CLOSED (4)". A value outside 1 to 7,
  // such as 0, is shown as the bare number and never indexes the table.
  if (nValue >= 1 && nValue <= 7) return Format("%s (%d)", kTexts[nValue - 1], nValue);
  return Format("%d", nValue);
}

// Entries of a gate or switch notification: the port of each element and its value;
// entries with element -1 are unused.
std::string DescribeEntries(const int* pnElements, const int* pnValues, int nCount,
                            std::string (*pfnValueText)(int), const ElementTable& elements) {
  std::string s;
  for (int i = 0; i < nCount; ++i) {
    if (pnElements[i] < 0) continue;
    const ElementInfo* pInfo = elements.Find(pnElements[i]);
    // The port alone names a gate or switch here; an element missing from the table still gets its
    // "element N" label.
    std::string sName = pInfo ? pInfo->sPort : elements.Label(pnElements[i]);
    s += (s.empty() ? "" : ", ") + sName + " " + pfnValueText(pnValues[i]);
  }
  return s.empty() ? "nothing reported" : s;
}

}  // namespace

std::string GateStateText(int nValue) {
  if (nValue == kGateClosed) return "closed";
  if (nValue == kGateOpen) return "open";
  // The device handler leaves 0 where the unit's packet held no status for the gate.
  if (nValue == 0) return "not reported";
  // A value without a known meaning keeps its number, for example "status 3".
  return Format("status %d", nValue);
}

std::string NotificationName(int nCode) {
  switch (nCode) {
    case DH_NOTIFY_ANALOGDATA: return "AnalogData";
    case DH_NOTIFY_ERRORDATA: return "ErrorData";
    case DH_NOTIFY_WANDDATA: return "WandData";
    case DH_NOTIFY_TARERESULT: return "TareCheck";
    case DH_NOTIFY_GATESTATUS: return "GateStatus";
    case DH_NOTIFY_VERSION: return "Version";
    case DH_NOTIFY_SWITCHES: return "Switches";
    case DH_NOTIFY_CCUCOMMDOWN: return "CCUCommDown";
    case DH_NOTIFY_CCUNOTSTARTED: return "CCUNotStarted";
    case DH_NOTIFY_DHTHREADCLOSE: return "DHThreadClose";
    case DH_NOTIFY_SCRIPTCOMPLETE: return "ScriptComplete";
    case DH_NOTIFY_REMOTEENTER: return "RemoteEnter";
    case DH_NOTIFY_RETARECOMPLETE: return "RetareComplete";
    case DH_NOTIFY_STARTUPCOMPLETE: return "StartupComplete";
    case DH_NOTIFY_FLUSHTRIGGERED: return "FlushTriggered";
    case DH_NOTIFY_CYCLEDATA: return "CycleData";
    case DH_NOTIFY_SAVEDATA: return "SaveData";
    case DH_NOTIFY_EMULATIONRESTART: return "EmulationRestart";
    // An unknown code keeps its number in the name, so two unknown codes stay distinct in a list
    // of counts.
    default: return "Notification" + std::to_string(nCode);
  }
}

// The type comes from the record itself, not the table, so values can be described before
// LoadTypes has run. Just the unit needs the table; an unlisted element is shown without one.
std::string DescribeValue(const DH_Msg_DataValue& value, const ElementTable& elements) {
  const ElementInfo* pInfo = elements.Find(value.nElement);
  std::string sUnit = pInfo ? elements.UnitOf(*pInfo) : "";
  // The percent sign follows the number directly, as in "14.200%", while other units get a blank
  // before them.
  if (!sUnit.empty() && sUnit != "%") sUnit = " " + sUnit;
  switch (value.nDataType) {
    case DT_REAL: return Format("%.3f%s", static_cast<double>(value.fValue), sUnit.c_str());
    case DT_INTEGER: return Format("%d%s", value.nValue, sUnit.c_str());
    case DT_TEXT: return "\"" + Text(value.szValue, sizeof value.szValue) + "\"";
    default: return Format("(data type %d)", value.nDataType);
  }
}

std::string DescribeNotification(const DH_Windows_Msg_Structure& msg,
                                 const ElementTable& elements) {
  // The message code decides which payload member holds the data, so each case must read the
  // member that belongs to its code.
  const auto& p = msg.payload;
  switch (msg.nMsgCode) {
    case DH_NOTIFY_ANALOGDATA:
    case DH_NOTIFY_CYCLEDATA:
      return Format("%s (element %d) = %s", elements.Label(p.dataValue.nElement).c_str(),
                    p.dataValue.nElement, DescribeValue(p.dataValue, elements).c_str());
    case DH_NOTIFY_ERRORDATA:
      return Format("control-unit error %d: %s", p.codeText.nCode,
                    Text(p.codeText.szText, sizeof p.codeText.szText).c_str());
    case DH_NOTIFY_WANDDATA: return "wand data \"" + Text(p.szWandData, sizeof p.szWandData) + "\"";
    case DH_NOTIFY_TARERESULT:
      return Format(
          "%s (weight %.3f, moisture %.3f)", p.tareResult.nOutOfTare ? "OUT OF TARE" : "in tare",
          static_cast<double>(p.tareResult.fWeight), static_cast<double>(p.tareResult.fMoisture));
    case DH_NOTIFY_GATESTATUS:
      // The 4 here and the 20 for switches are the numbers of entries gone through; unused ones
      // drop out in DescribeEntries.
      return DescribeEntries(p.gateStatus.nElements, p.gateStatus.nValues, 4, GateStateText,
                             elements);
    case DH_NOTIFY_VERSION:
      // Code 1 stands for FOS, and any other code is reported as IOS.
      return Format("%s version \"%s\"", p.codeText.nCode == 1 ? "FOS" : "IOS",
                    Text(p.codeText.szText, sizeof p.codeText.szText).c_str());
    case DH_NOTIFY_SWITCHES:
      return DescribeEntries(p.switches.nElements, p.switches.nValues, 20, SwitchValueText,
                             elements);
    case DH_NOTIFY_CCUCOMMDOWN: return "communication with the control unit is down";
    case DH_NOTIFY_CCUNOTSTARTED: return "the control unit did not come up";
    case DH_NOTIFY_DHTHREADCLOSE:
      return Format("the device-handler thread ended with code %d", p.codeText.nCode);
    case DH_NOTIFY_SCRIPTCOMPLETE: return "the script has finished";
    case DH_NOTIFY_REMOTEENTER: return "the unit reports its remote Enter key";
    case DH_NOTIFY_RETARECOMPLETE: return "retare done; the tare values are saved in Active.dhs";
    case DH_NOTIFY_STARTUPCOMPLETE: return "start-up has finished";
    case DH_NOTIFY_FLUSHTRIGGERED: return "a flush was triggered";
    case DH_NOTIFY_SAVEDATA: return "the script asks the application to save its data";
    case DH_NOTIFY_EMULATIONRESTART: return "the driver restarted in emulation mode";
    // An empty text tells the caller that there is no description for this code; NotificationName
    // still gives it a name.
    default: return "";
  }
}

}  // namespace mvcli
