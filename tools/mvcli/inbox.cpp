/*
 * Takes the device handler's notifications through a window and turns them into words and JSON.
 * WindowProc fetches each record and puts it on a queue guarded by a mutex, and Next takes records
 * off in order of arrival, waiting if there are none. The formatting functions work on a record
 * already taken, with the element table supplying names and units. The payload has a different
 * member for each kind of message, so the message code or data type decides which one is read.
 */
#include "inbox.h"

#include "codewords.h"
#include "console.h"
#include "mvdevicehandler_codes.h"

#include <cstring>

namespace mvcli {

// Repeated calls return the same window, and a failed creation is tried again on the next call.
// The window keeps a pointer to this object, so the object must stay where it is until Close.
HWND Inbox::Open() {
  if (m_hWnd == 0) m_hWnd = MVCreateWindow(&Inbox::WindowProc, this);
  return m_hWnd;
}

// Zeroing the handle makes a second Close do nothing and lets Open create a new window. Records
// already queued remain for Next.
void Inbox::Close() {
  if (m_hWnd != 0) MVDestroyWindow(m_hWnd);
  m_hWnd = 0;
}

std::intptr_t Inbox::WindowProc(HWND, std::uint32_t uMsg, std::uintptr_t, std::intptr_t,
                                void* pContext) {
  if (uMsg != WM_DH_NOTIFY) return 0;
  // The context is the pointer that Open passed to MVCreateWindow.
  Inbox& inbox = *static_cast<Inbox*>(pContext);
  DH_Windows_Msg_Structure msg;
  // Fetched before the lock is taken, so that a reader in Next is not held up by the call into the
  // device handler.
  inbox.m_dh.VQMVH_GetWinMsgData(msg);
  {
    std::lock_guard<std::mutex> lock(inbox.m_mutex);
    inbox.m_queue.push_back(msg);
  }
  // Notified after the lock is released, so the woken reader does not run straight into a held
  // mutex.
  inbox.m_arrived.notify_one();
  return 1;  // the record was taken
}

// Returns nullopt when the wait runs out with the queue still empty. The condition is tested
// before sleeping as well, so a record that arrived earlier is returned at once, and a spurious
// wake-up just goes on waiting.
std::optional<DH_Windows_Msg_Structure> Inbox::Next(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(m_mutex);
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
  // Values count from 1 and the array from 0: 4 gives "CLOSED (4)", while 0 or 8 is shown as the
  // bare number.
  if (nValue >= 1 && nValue <= 7) return Format("%s (%d)", kTexts[nValue - 1], nValue);
  return Format("%d", nValue);
}

// The port an element of a gate or switch notification stands for.
std::string EntryName(int nElement, const ElementTable& elements) {
  const ElementInfo* pInfo = elements.Find(nElement);
  return pInfo ? pInfo->sPort : elements.Label(nElement);
}

// Entries of a gate or switch notification: the port of each element and its value;
// entries with element -1 are unused.
std::string DescribeEntries(const int* pnElements, const int* pnValues, int nCount,
                            std::string (*pfnValueText)(int), const ElementTable& elements) {
  // The value's wording comes from pfnValueText, which lets gates and switches share this loop.
  // The caller's nCount must not exceed either array.
  std::string s;
  for (int i = 0; i < nCount; ++i) {
    if (pnElements[i] < 0) continue;
    s += (s.empty() ? "" : ", ") + EntryName(pnElements[i], elements) + " " +
         pfnValueText(pnValues[i]);
  }
  return s.empty() ? "nothing reported" : s;
}

// The same as a JSON array of {port, number, value, state}.
jsonline::Json EntriesJson(const int* pnElements, const int* pnValues, int nCount,
                        std::string (*pfnValueText)(int), const ElementTable& elements) {
  // With no entry in use the array is empty, where DescribeEntries says so in words.
  jsonline::Array entries;
  for (int i = 0; i < nCount; ++i) {
    if (pnElements[i] < 0) continue;
    jsonline::Object o;
    o.String("port", EntryName(pnElements[i], elements)).Number("number", pnElements[i]);
    o.Number("value", pnValues[i]).String("state", pfnValueText(pnValues[i]));
    entries.Add(o.Value());
  }
  return entries.Value();
}

// Indexed by data type, so the order must follow the DT_ values; ValueJson checks the range before
// it looks here.
const char* const kTypeNames[] = {nullptr, "integer", "real", "text"};

}  // namespace

// Also passed as pfnValueText for gate notifications, so its words appear in both the text and the
// JSON state.
std::string GateStateText(int nValue) {
  if (nValue == kGateClosed) return "closed";
  if (nValue == kGateOpen) return "open";
  // The device handler leaves 0 where the unit's packet held no status for the gate.
  if (nValue == 0) return "not reported";
  return Format("status %d", nValue);
}

// Reads the linkDown member, so it fits only messages that carry one, as the two control-unit
// failures do. The first cause found wins: a link error hides a driver code, and with both zero
// the unanswered request is the explanation left.
std::string LinkDownCause(const DH_Windows_Msg_Structure& msg) {
  const DH_Msg_LinkDown& cause = msg.payload.linkDown;
  if (cause.nLinkError != 0) {
    const DHCodeInfo* pInfo = DHFindCode(cause.nLinkError, DHCodeKind::Link);
    // A code without an entry still shows its number.
    std::string s = pInfo ? pInfo->szMeaning : Format("link error %d", cause.nLinkError);
    if (cause.nSystemError != 0)
      s += Format(" (%s, errno %d)", std::strerror(cause.nSystemError), cause.nSystemError);
    return s;
  }
  if (cause.nDriverError != 0) return "the driver's code " + DriverCodeWords(cause.nDriverError);
  return "the unit left a request unanswered four times";
}

// The value's own data type picks the member to read, so this works without LoadTypes. An element
// the table does not hold is shown without a unit.
std::string DescribeValue(const DH_Msg_DataValue& value, const ElementTable& elements) {
  const ElementInfo* pInfo = elements.Find(value.nElement);
  std::string sUnit = pInfo ? elements.UnitOf(*pInfo) : "";
  // The percent sign follows the number directly and other units after a space: 12.5 reads
  // "12.500%" for MOISTURE and "12.500 lb" for CURWEIGHT.
  if (!sUnit.empty() && sUnit != "%") sUnit = " " + sUnit;
  switch (value.nDataType) {
    case DT_REAL: return Format("%.3f%s", static_cast<double>(value.fValue), sUnit.c_str());
    case DT_INTEGER: return Format("%d%s", value.nValue, sUnit.c_str());
    case DT_TEXT: return "\"" + Text(value.szValue, sizeof value.szValue) + "\"";
    default: return Format("(data type %d)", value.nDataType);
  }
}

// A code not listed here gives an empty text.
std::string DescribeNotification(const DH_Windows_Msg_Structure& msg,
                                 const ElementTable& elements) {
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
    // The 4 here and the 20 for switches are the numbers of entries read from the payload's
    // arrays; NotificationJson passes the same counts, and the two must stay in step.
    case DH_NOTIFY_GATESTATUS:
      return DescribeEntries(p.gateStatus.nElements, p.gateStatus.nValues, 4, GateStateText,
                             elements);
    case DH_NOTIFY_VERSION:
      return Format("%s version \"%s\"", p.codeText.nCode == 1 ? "FOS" : "IOS",
                    Text(p.codeText.szText, sizeof p.codeText.szText).c_str());
    case DH_NOTIFY_SWITCHES:
      return DescribeEntries(p.switches.nElements, p.switches.nValues, 20, SwitchValueText,
                             elements);
    case DH_NOTIFY_CCUCOMMDOWN:
      return "communication with the control unit is down: " + LinkDownCause(msg);
    case DH_NOTIFY_CCUNOTSTARTED: return "the control unit did not come up: " + LinkDownCause(msg);
    case DH_NOTIFY_DHTHREADCLOSE:
      return "the device-handler thread ended with code " + CodeWords(p.codeText.nCode);
    case DH_NOTIFY_SCRIPTCOMPLETE: return "the script has finished";
    case DH_NOTIFY_REMOTEENTER: return "the unit reports its remote Enter key";
    case DH_NOTIFY_RETARECOMPLETE: return "retare done; the tare values are saved in Active.dhs";
    case DH_NOTIFY_STARTUPCOMPLETE: return "start-up has finished";
    case DH_NOTIFY_FLUSHTRIGGERED: return "a flush was triggered";
    case DH_NOTIFY_SAVEDATA: return "the script asks the application to save its data";
    case DH_NOTIFY_EMULATIONRESTART: return "the driver restarted in emulation mode";
    default: return "";
  }
}

// Used for notifications and also for the values in the results of the watch and write commands,
// so a changed key changes both.
jsonline::Object ValueJson(const DH_Msg_DataValue& value, const ElementTable& elements) {
  jsonline::Object o;
  const ElementInfo* pInfo = elements.Find(value.nElement);
  o.String("element", elements.Label(value.nElement)).Number("number", value.nElement);
  // Keeps the index into kTypeNames within bounds, as the data type comes from the record and may
  // be something else.
  const bool bKnownType = value.nDataType >= DT_INTEGER && value.nDataType <= DT_TEXT;
  o.OptionalString("type", bKnownType ? kTypeNames[value.nDataType] : nullptr);
  switch (value.nDataType) {
    case DT_INTEGER: o.Number("value", value.nValue); break;
    case DT_REAL: o.Real("value", static_cast<double>(value.fValue)); break;
    case DT_TEXT: o.String("value", Text(value.szValue, sizeof value.szValue)); break;
    // An unknown type still gets a value member, so a reader finds the key in each record.
    default: o.Null("value"); break;
  }
  const std::string sUnit = pInfo ? elements.UnitOf(*pInfo) : "";
  return o.OptionalString("unit", sUnit.empty() ? nullptr : sUnit.c_str());
}

// Each record begins with the same members: sequence number, code, name and the text from
// DescribeNotification. The switch then adds the payload's fields for the codes that have any; a
// code not listed ends after the text.
std::string NotificationJson(const DH_Windows_Msg_Structure& msg, const ElementTable& elements,
                             const Stamp& at) {
  const auto& p = msg.payload;
  jsonline::Object o = RecordHead("notification", at);
  o.Number("seq", msg.nSeqNum);
  o.Number("code", msg.nMsgCode).String("name", NotificationName(msg.nMsgCode));
  o.String("text", DescribeNotification(msg, elements));
  switch (msg.nMsgCode) {
    case DH_NOTIFY_ANALOGDATA:
    case DH_NOTIFY_CYCLEDATA: o.Append(ValueJson(p.dataValue, elements)); break;
    case DH_NOTIFY_ERRORDATA:
      o.Number("error", p.codeText.nCode);
      o.String("error_text", Text(p.codeText.szText, sizeof p.codeText.szText));
      break;
    case DH_NOTIFY_WANDDATA: o.String("wand_data", Text(p.szWandData, sizeof p.szWandData)); break;
    case DH_NOTIFY_TARERESULT:
      o.Bool("out_of_tare", p.tareResult.nOutOfTare != 0);
      o.Real("weight", static_cast<double>(p.tareResult.fWeight));
      o.Real("moisture", static_cast<double>(p.tareResult.fMoisture));
      break;
    case DH_NOTIFY_GATESTATUS:
      o.Add("gates", EntriesJson(p.gateStatus.nElements, p.gateStatus.nValues, 4, GateStateText,
                                 elements));
      break;
    case DH_NOTIFY_VERSION:
      o.String("which", p.codeText.nCode == 1 ? "FOS" : "IOS");
      o.String("version", Text(p.codeText.szText, sizeof p.codeText.szText));
      break;
    case DH_NOTIFY_SWITCHES:
      o.Add("switches", EntriesJson(p.switches.nElements, p.switches.nValues, 20,
                                    SwitchValueText, elements));
      break;
    case DH_NOTIFY_CCUCOMMDOWN:
    case DH_NOTIFY_CCUNOTSTARTED: {
      const DHCodeInfo* pLink = DHFindCode(p.linkDown.nLinkError, DHCodeKind::Link);
      // All three numbers are recorded because the cause text tells only the first that applies:
      // with a link error set, a driver code would otherwise be lost.
      o.Number("link_error", p.linkDown.nLinkError);
      o.OptionalString("link_error_name", pLink ? pLink->szName : nullptr);
      o.Number("system_error", p.linkDown.nSystemError).Number("driver_error", p.linkDown.nDriverError);
      o.String("cause", LinkDownCause(msg));
      break;
    }
    // The braces give the local variables their own scope; without them, the jump to a later case
    // would pass their initialisation, which does not compile.
    case DH_NOTIFY_DHTHREADCLOSE: {
      o.Number("result", p.codeText.nCode);
      // Held in a variable so that the pointer from c_str() is still valid during the call below.
      const std::string sName = CodeName(p.codeText.nCode);
      o.OptionalString("result_name", sName.empty() ? nullptr : sName.c_str());
      break;
    }
    case DH_NOTIFY_RETARECOMPLETE: {
      // The values go out as bare numbers in payload order, without element names.
      jsonline::Array values;
      for (int n : p.retareComplete.nValues) values.Add(n);
      o.Add("values", values.Value());
      break;
    }
    default: break;
  }
  return o.End();
}

}  // namespace mvcli
