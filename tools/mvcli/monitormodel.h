// What mvcli monitor shows, apart from how it is drawn: the unit (its versions, the state
// of the link and its frame counts, its last errors), the values watched with their last
// minute, the gates, the last notifications, and the key being typed. Notifications, the
// diagnostic log's lines and keys change it; nothing here needs a terminal.
#pragma once

#include "elements.h"
#include "linedecode.h"
#include "logfollow.h"
#include "mvdevicehandler.h"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace mvcli {

// The elements watched when none are named: the setup's current weights (the plot and test
// weights, whatever their ports are called) and its moisture, in element order.
std::vector<std::string> DefaultWatch(const ElementTable& setup);

struct Sample {
  double dTime = 0;  // seconds, on the model's clock
  double dValue = 0;
};

struct WatchedValue {
  int nElement = -1;
  std::string sLabel;          // PORT/NAME
  std::string sValue;          // the last value with its unit; empty before the first
  double dTime = 0;            // when the last value came
  std::deque<Sample> samples;  // the numbers of the last minute, oldest first
};

struct GateView {
  int nElement = -1;  // its ACTSTATUS element
  std::string sPort;
  int nValue = -1;  // as the last GateStatus reported it; -1 before the first
};

struct NoteView {
  double dTime = 0;
  std::string sName;  // the notification's name
  std::string sText;  // what it says
};

struct UnitError {
  double dTime = 0;
  int nNumber = 0;
  std::string sText;
};

enum class LinkState { Starting, Up, Down };

// What a key asks for.
struct KeyAction {
  enum class Kind { None, Open, Close, Retare, CheckTare, Quit };
  Kind kind = Kind::None;
  std::string sGate;  // Open, Close: the gate's port
};

class MonitorModel {
 public:
  static constexpr double kHistorySeconds = 60;
  static constexpr std::size_t kNotesKept = 100;
  static constexpr std::size_t kErrorsKept = 10;
  static constexpr std::size_t kMaxGateKeys = 9;  // gates 1 to 9 have a key

  // sUnit: where the unit is; nPeriodMs: how often the watched values are read.
  MonitorModel(std::string sUnit, int nPeriodMs);

  void SetUnit(const std::string& sUnit) { m_sUnit = sUnit; }
  // The step of the start-up under way.
  void SetStep(const std::string& sStep);
  // A device handler that runs already (the shell's): the link as it stands.
  void SetLink(bool bUp, const std::string& sDownCause);
  // Once the device handler runs: the values watched (element numbers) and the setup's
  // gates (the ports of its ACTSTATUS elements, in element order).
  void Follow(const ElementTable& elements, const std::vector<int>& watched);
  // A notification at dNow seconds; elements names its elements.
  void Take(const DH_Windows_Msg_Structure& msg, const ElementTable& elements, double dNow);
  // A line of the diagnostic log: the frame counts come from the communication trace.
  void TakeLog(const LogEntry& entry);
  // One key typed: o or c then a gate's number, r, t, q; Esc drops a gate choice.
  KeyAction Key(char c);
  // The line at the bottom: the outcome of the last key's action, or what it waits for.
  void SetMessage(const std::string& sMessage) { m_sMessage = sMessage; }

  const std::string& Unit() const { return m_sUnit; }
  int PeriodMs() const { return m_nPeriodMs; }
  LinkState State() const { return m_state; }
  // "starting: the step", "up", "down" or "down: the cause".
  std::string StateText() const;
  const std::string& Fos() const { return m_sFos; }
  const std::string& Ios() const { return m_sIos; }
  linedecode::Summary Counts() const { return m_trace.Counts(); }
  const std::deque<UnitError>& Errors() const { return m_errors; }  // newest first
  // Follow has been called: the values and gates are known.
  bool Following() const { return m_bFollowing; }
  const std::vector<WatchedValue>& Values() const { return m_values; }
  const std::vector<GateView>& Gates() const { return m_gates; }
  const std::deque<NoteView>& Notes() const { return m_notes; }  // newest first
  // The readings of the watched values, which the notifications leave out.
  long ReadingsNotListed() const { return m_nReadingsNotListed; }
  const std::string& Message() const { return m_sMessage; }

 private:
  void TakeValue(WatchedValue& value, const DH_Msg_DataValue& data, const ElementTable& elements,
                 double dNow);
  KeyAction ChooseGate(char c);

  std::string m_sUnit;
  int m_nPeriodMs;
  LinkState m_state = LinkState::Starting;
  std::string m_sStep;
  std::string m_sDownCause;
  std::string m_sFos, m_sIos;
  linedecode::TraceCounter m_trace;
  std::deque<UnitError> m_errors;
  bool m_bFollowing = false;
  std::vector<WatchedValue> m_values;
  std::vector<GateView> m_gates;
  std::deque<NoteView> m_notes;
  long m_nReadingsNotListed = 0;
  std::string m_sMessage;
  KeyAction::Kind m_pendingGate = KeyAction::Kind::None;  // o or c typed, the number awaited
};

}  // namespace mvcli
