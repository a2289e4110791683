// Notifications: the window whose procedure the device handler calls for each one, a
// queue that hands them to the main thread, and their description in plain words.
#pragma once

#include "elements.h"
#include "jsonline.h"
#include "mvdevicehandler.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace mvcli {

// The window procedure runs on the device-handler thread, which waits for it and answers
// no command meanwhile; so it only takes the record and queues it, and everything else
// happens on the main thread.
class Inbox {
 public:
  explicit Inbox(CMVDeviceHandler& dh) : m_dh(dh) {}
  ~Inbox() { Close(); }
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // Registers the window; 0 when that failed.
  HWND Open();
  void Close();

  // The oldest notification not yet taken, waiting up to wait for one.
  std::optional<DH_Windows_Msg_Structure> Next(std::chrono::milliseconds wait);

 private:
  static std::intptr_t WindowProc(HWND hWnd, std::uint32_t uMsg, std::uintptr_t wParam,
                                  std::intptr_t lParam, void* pContext);

  CMVDeviceHandler& m_dh;
  HWND m_hWnd = 0;
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<DH_Windows_Msg_Structure> m_queue;
};

// What a notification says, in plain words: element, value and unit, error texts, gate
// states.
std::string DescribeNotification(const DH_Windows_Msg_Structure& msg, const ElementTable& elements);
// The same as a JSON record: record, time, wall_time, seq, code, name, text, then the
// keys of its payload (README: mvcli --json).
std::string NotificationJson(const DH_Windows_Msg_Structure& msg, const ElementTable& elements,
                             const Stamp& at);
// What a CCUCommDown or CCUNotStarted puts the loss of the unit down to, in words, from its
// payload: the link's error ("no answer from the unit: ...", "the line was cut: ...") with
// the system error, else the driver's code, else the request left unanswered.
std::string LinkDownCause(const DH_Windows_Msg_Structure& msg);
// An AnalogData value with its unit ("12.460 lb").
std::string DescribeValue(const DH_Msg_DataValue& value, const ElementTable& elements);
// The same as JSON keys: element ("PORT/NAME"), number, type, value, unit.
jsonline::Object ValueJson(const DH_Msg_DataValue& value, const ElementTable& elements);
// Gate status values: 1 closed, 2 open (the unit's status 0 and 1).
std::string GateStateText(int nValue);
constexpr int kGateClosed = 1;
constexpr int kGateOpen = 2;

}  // namespace mvcli
