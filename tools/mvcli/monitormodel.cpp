/*
 * Turns device-handler notifications, trace lines and typed keys into the state the screen is
 * drawn from. Follow lays out the rows that Take then fills; before it, readings and gate reports
 * find no row to update. Take updates what a message concerns and adds the message to the notes,
 * except a watched element's reading, which is only counted there. Key returns an action at once
 * or, for a gate, holds the choice in m_pendingGate until a digit reaches ChooseGate. Carrying out
 * an action is left to the caller.
 */
#include "monitormodel.h"

#include "codewords.h"
#include "console.h"
#include "inbox.h"

#include <algorithm>
#include <cstring>

namespace mvcli {

namespace {

constexpr char kEscape = '\x1b';
constexpr int kVersionFos = 1;  // a Version notification's type: 1 FOS, otherwise IOS

// The text of a code-and-text payload, which need not be terminated.
std::string PayloadText(const DH_Msg_CodeText& codeText) {
  return std::string(codeText.szText, strnlen(codeText.szText, sizeof codeText.szText));
}
const char* const kKeysHelp = "keys: o or c and a gate's number, r retare, t tare check, q quit";

}  // namespace

std::vector<std::string> DefaultWatch(const ElementTable& setup) {
  std::vector<std::string> refs;
  // The outer loop runs over the names, so every CURWEIGHT comes before any MOISTURE and the
  // setup's order holds only within a name. A setup with neither gives an empty list.
  for (const char* szName : {"CURWEIGHT", "MOISTURE"})
    for (const ElementInfo& info : setup.All())
      if (info.sName == szName) refs.push_back(info.sPort + "/" + info.sName);
  return refs;
}

MonitorModel::MonitorModel(std::string sUnit, int nPeriodMs)
    : m_sUnit(std::move(sUnit)), m_nPeriodMs(nPeriodMs) {}

void MonitorModel::SetStep(const std::string& sStep) { m_sStep = sStep; }

void MonitorModel::Follow(const ElementTable& elements, const std::vector<int>& watched) {
  m_bFollowing = true;
  // Both lists are rebuilt, so a second call drops the samples and gate states gathered so far.
  m_values.clear();
  for (int nElement : watched) {
    WatchedValue value;
    value.nElement = nElement;
    value.sLabel = elements.Label(nElement);
    m_values.push_back(value);
  }
  m_gates.clear();
  for (const ElementInfo& info : elements.All())
    if (info.sName == "ACTSTATUS") m_gates.push_back(GateView{info.nElement, info.sPort, -1});
}

std::string MonitorModel::StateText() const {
  switch (m_state) {
    case LinkState::Starting: return m_sStep.empty() ? "starting" : "starting: " + m_sStep;
    case LinkState::Up: return "up";
    case LinkState::Down: break;
  }
  return m_sDownCause.empty() ? "down" : "down: " + m_sDownCause;
}

void MonitorModel::TakeValue(WatchedValue& value, const DH_Msg_DataValue& data,
                             const ElementTable& elements, double dNow) {
  value.sValue = DescribeValue(data, elements);
  value.dTime = dNow;
  // Only numbers can be plotted. Any other type still refreshes the text and the time, but adds no
  // sample.
  if (data.nDataType == DT_REAL || data.nDataType == DT_INTEGER)
    value.samples.push_back(
        {dNow, data.nDataType == DT_REAL ? static_cast<double>(data.fValue) : data.nValue});
  // Samples are appended in time order, so trimming the front is enough: at dNow 100, those before
  // 40 go and one at exactly 40 stays. This runs only when a reading comes, so a quiet element
  // keeps old samples; Sparkline filters by time itself.
  while (!value.samples.empty() && value.samples.front().dTime < dNow - kHistorySeconds)
    value.samples.pop_front();
}

void MonitorModel::Take(const DH_Windows_Msg_Structure& msg, const ElementTable& elements,
                        double dNow) {
  const auto& p = msg.payload;
  switch (msg.nMsgCode) {
    case DH_NOTIFY_ANALOGDATA:
      for (WatchedValue& value : m_values) {
        if (value.nElement != p.dataValue.nElement) continue;
        // The watched values have rows of their own; their readings would crowd out
        // every other notification.
        TakeValue(value, p.dataValue, elements, dNow);
        ++m_nReadingsNotListed;
        return;
      }
      break;
    case DH_NOTIFY_GATESTATUS:
      // A gate the report leaves out (value 0) keeps the state it was last reported in.
      for (int i = 0; i < 4; ++i)
        for (GateView& gate : m_gates)
          if (gate.nElement == p.gateStatus.nElements[i] && p.gateStatus.nValues[i] != 0)
            gate.nValue = p.gateStatus.nValues[i];
      break;
    case DH_NOTIFY_ERRORDATA:
      // An error goes into two lists: here, and into the notes after the switch.
      m_errors.push_front({dNow, p.codeText.nCode, PayloadText(p.codeText)});
      if (m_errors.size() > kErrorsKept) m_errors.pop_back();
      break;
    case DH_NOTIFY_VERSION:
      (p.codeText.nCode == kVersionFos ? m_sFos : m_sIos) = PayloadText(p.codeText);
      break;
    case DH_NOTIFY_STARTUPCOMPLETE:
      // After CCUNotStarted the start-up ends with the link down.
      if (m_state == LinkState::Starting) m_state = LinkState::Up;
      break;
    case DH_NOTIFY_CCUCOMMDOWN:
    case DH_NOTIFY_CCUNOTSTARTED:
      // No notification handled here leads from Down back to Up; only SetLink does.
      m_state = LinkState::Down;
      m_sDownCause = LinkDownCause(msg);
      break;
    case DH_NOTIFY_DHTHREADCLOSE:
      m_state = LinkState::Down;
      m_sDownCause = "the device-handler thread ended with code " + CodeWords(p.codeText.nCode);
      break;
    default: break;
  }
  // The text is made now, while the element table is at hand, so drawing needs only the stored
  // strings.
  m_notes.push_front({dNow, NotificationName(msg.nMsgCode), DescribeNotification(msg, elements)});
  if (m_notes.size() > kNotesKept) m_notes.pop_back();
}

void MonitorModel::SetLink(bool bUp, const std::string& sDownCause) {
  m_state = bUp ? LinkState::Up : LinkState::Down;
  m_sDownCause = bUp ? "" : sDownCause;
}

void MonitorModel::TakeLog(const LogEntry& entry) {
  if (entry.nCategory == kLogCatComm) m_trace.Feed(entry.sLine);
}

KeyAction MonitorModel::Key(char c) {
  // A key other than 1 to 9 drops the pending choice and, unless it is Esc, is then handled as a
  // fresh key: o then r retares, o then c switches to closing.
  if (m_pendingGate != KeyAction::Kind::None) {
    if (c >= '1' && c <= '9') return ChooseGate(c);
    m_pendingGate = KeyAction::Kind::None;
    m_sMessage.clear();
    if (c == kEscape) return {};
  }
  switch (c) {
    case 'o':
    case 'O':
    case 'c':
    case 'C': {
      const bool bOpen = c == 'o' || c == 'O';
      if (m_gates.empty()) {
        m_sMessage = "the setup has no gates";
        return {};
      }
      m_pendingGate = bOpen ? KeyAction::Kind::Open : KeyAction::Kind::Close;
      const std::size_t nKeys = std::min(m_gates.size(), kMaxGateKeys);
      m_sMessage = Format("%s which gate? type its number (1 to %zu); Esc drops it",
                          bOpen ? "open" : "close", nKeys);
      return {};
    }
    case 'r':
    case 'R': return {KeyAction::Kind::Retare, ""};
    case 't':
    case 'T': return {KeyAction::Kind::CheckTare, ""};
    case 'q':
    case 'Q': return {KeyAction::Kind::Quit, ""};
    case kEscape: return {};
    default:
      // The rest of an escape sequence (an arrow key) and other control bytes pass.
      if (static_cast<unsigned char>(c) > ' ' && c != '[') m_sMessage = kKeysHelp;
      return {};
  }
}

KeyAction MonitorModel::ChooseGate(char c) {
  const KeyAction::Kind kind = m_pendingGate;
  // Cleared before the number is checked, so a wrong number ends the choice and o or c must be
  // typed again.
  m_pendingGate = KeyAction::Kind::None;
  // Key passes only 1 to 9, so this cannot go below zero. With three gates, 3 gives index 2 and is
  // taken; 4 gives index 3 and is refused.
  const std::size_t nGate = static_cast<std::size_t>(c - '1');
  const std::size_t nKeys = std::min(m_gates.size(), kMaxGateKeys);
  if (nGate >= nKeys) {
    m_sMessage = Format("there is no gate %c: the gates are 1 to %zu", c, nKeys);
    return {};
  }
  return {kind, m_gates[nGate].sPort};
}

}  // namespace mvcli
