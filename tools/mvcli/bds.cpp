/*
 * Runs a bulk density command from its checked item texts to its printed result. A request hands
 * the device handler a window and a buffer that outlives the command, then waits until the
 * window's message counter rises above its value from before the call. Writing the setup is a
 * cycle of read, change, write and read back, so that what the unit kept can be compared with what
 * was sent. Actions without an answer are followed by a read that shows their effect. Results go
 * out twice, as text lines and as JSON fields.
 */
#include "bds.h"

#include "jobs.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

namespace mvcli {

namespace {

// The window the bulk density answers come to. Its procedure runs on the device-handler
// thread, which waits for it: it only counts what came (the device handler has filled the
// structure given with the call before it sends the message).
class BdsInbox {
 public:
  BdsInbox() : m_hWnd(MVCreateWindow(&Proc, this)) {}
  ~BdsInbox() {
    if (m_hWnd) MVDestroyWindow(m_hWnd);
  }
  // The window carries this object's address as its context and is destroyed with it; a copy would
  // destroy the same window a second time.
  BdsInbox(const BdsInbox&) = delete;
  BdsInbox& operator=(const BdsInbox&) = delete;

  HWND Handle() const { return m_hWnd; }
  // How many messages of that kind have come.
  int Count(std::uint32_t uMsg) {
    // The counters are raised on the device-handler thread and read on the waiting one, so both
    // sides take the mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    return uMsg == WM_BDS_SETUP ? m_nSetups : m_nReadings;
  }

 private:
  static std::intptr_t Proc(HWND, std::uint32_t uMsg, std::uintptr_t, std::intptr_t,
                            void* pContext) {
    auto& inbox = *static_cast<BdsInbox*>(pContext);
    std::lock_guard<std::mutex> lock(inbox.m_mutex);
    if (uMsg == WM_BDS_SETUP) ++inbox.m_nSetups;
    if (uMsg == WM_BDS_READINGS) ++inbox.m_nReadings;
    return 1;
  }

  HWND m_hWnd;
  std::mutex m_mutex;
  // Counters rather than flags: they never go back, so a waiter needs no reset and just compares
  // with the count it noted before its call.
  int m_nSetups = 0;
  int m_nReadings = 0;
};

// The setup's fields in the unit's layout: three floats, seven 16-bit integers, two floats.
struct SetupField {
  const char* szName;
  std::size_t nOffset;
  bool bFloat;
};
constexpr SetupField kSetupFields[] = {
    {"f1", 0, true},   {"f2", 4, true},   {"f3", 8, true},   {"n1", 12, false},
    {"n2", 14, false}, {"n3", 16, false}, {"n4", 18, false}, {"n5", 20, false},
    {"n6", 22, false}, {"n7", 24, false}, {"f4", 26, true},  {"f5", 30, true},
};
// Five floats and seven 16-bit integers make 20 + 14 = 34 bytes, so the structure has no padding.
// With ordinary float alignment f4 would move from 26 to 28 and the offsets above would be wrong.
static_assert(sizeof(BDS_SETUP_STRUCT) == 34);

// One FIELD=VALUE of put-setup.
struct SetupValue {
  // Points into the static field table. Its bFloat tells which of the two values below counts; the
  // other stays 0.
  const SetupField* pField;
  float fValue;
  std::uint16_t wValue;
};

// Gives a field's value as text for both the printed line and the JSON. The bytes are copied out
// because f4 and f5, at 26 and 30, are not aligned for a float.
std::string FieldText(const BDS_SETUP_STRUCT& setup, const SetupField& field) {
  const auto* p = reinterpret_cast<const unsigned char*>(&setup) + field.nOffset;
  if (field.bFloat) {
    float f;
    std::memcpy(&f, p, sizeof f);
    // JSON has no notation for NaN or infinity, so such a float is shown as null.
    return std::isfinite(f) ? Format("%g", static_cast<double>(f)) : std::string("null");
  }
  std::uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return Format("%u", static_cast<unsigned>(w));
}

void SetField(BDS_SETUP_STRUCT& setup, const SetupValue& v) {
  auto* p = reinterpret_cast<unsigned char*>(&setup) + v.pField->nOffset;
  if (v.pField->bFloat)
    std::memcpy(p, &v.fValue, sizeof v.fValue);
  else
    std::memcpy(p, &v.wValue, sizeof v.wValue);
}

// Turns each item into one value, in the same order, so that values[i] belongs to items[i]. Stops
// at the first bad item with a message that quotes it; no items at all is a success.
Status ParseSetupValues(const std::vector<std::string>& items, std::vector<SetupValue>& values) {
  for (const std::string& sItem : items) {
    std::size_t nEq = sItem.find('=');
    std::string sName = sItem.substr(0, nEq);
    // Field names match in either case, so "F1=2" sets f1. The cast keeps tolower defined for
    // bytes above 127.
    for (char& c : sName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const SetupField* pField = nullptr;
    for (const SetupField& f : kSetupFields)
      if (sName == f.szName) pField = &f;
    const std::string sValue = nEq == std::string::npos ? "" : sItem.substr(nEq + 1);
    char* pEnd = nullptr;
    SetupValue v{pField, 0.0f, 0};
    // The empty text must be refused here: the number parsers would stop at its end at once, and
    // the end test below would take it for a good 0.
    bool bGood = pField && !sValue.empty();
    if (bGood && pField->bFloat) {
      v.fValue = std::strtof(sValue.c_str(), &pEnd);
      bGood = *pEnd == 0;
    } else if (bGood) {
      long n = std::strtol(sValue.c_str(), &pEnd, 10);
      // The whole text must be a number in range: "7x" stops at the x, and 65536 or a number too
      // large for long fails the range test. The narrowing below may cut such a number, but the
      // value is then not stored.
      bGood = *pEnd == 0 && n >= 0 && n <= 65535;
      v.wValue = static_cast<std::uint16_t>(n);
    }
    if (!bGood)
      return Failure(kExitBadInput,
                     "'" + sItem +
                         "' is not FIELD=VALUE of the bulk density setup (fields f1 to f5: "
                         "numbers; n1 to n7: whole numbers 0 to 65535; bds setup shows them)");
    values.push_back(v);
  }
  return {};
}

// Lists the setup in table order. With pBefore, a field whose printed text differs also shows its
// old value; without it nothing is marked.
void ShowSetup(Result& r, const std::string& sTitle, const BDS_SETUP_STRUCT& setup,
               const BDS_SETUP_STRUCT* pBefore) {
  r.lines.push_back(sTitle);
  jsonline::Object json;
  for (const SetupField& f : kSetupFields) {
    std::string sValue = FieldText(setup, f);
    std::string sWas = pBefore ? FieldText(*pBefore, f) : sValue;
    std::string sLine = Format("  %s  %-6s at %2zu  %s", f.szName, f.bFloat ? "float" : "16-bit",
                               f.nOffset, sValue.c_str());
    // The old values line up 12 characters after the start of the new ones: "812.5" gets 7 blanks.
    // A text of 12 characters or more still gets one.
    if (sWas != sValue) sLine += std::string(sValue.size() < 12 ? 12 - sValue.size() : 1, ' ') +
                                 "(was " + sWas + ")";
    r.lines.push_back(sLine);
    json.Add(f.szName, jsonline::NumberText(sValue));
  }
  r.fields.Add("setup", json.Value());
}

void ShowReadings(Result& r, const std::string& sTitle, const BDS_READINGS_STRUCT& readings) {
  r.lines.push_back(sTitle);
  jsonline::Array json;
  for (int i = 0; i < 10; ++i) {
    const double d = static_cast<double>(readings.fReadings[i]);
    r.lines.push_back(Format("  reading %2d  %g", i + 1, d));
    // The JSON carries seven significant digits, one more than the printed line.
    json.Add(jsonline::NumberText(Format("%.7g", d)));
  }
  r.fields.Add("readings", json.Value());
}

// Makes the call and waits for the window message that says its answer is in place.
Status CallAndAwait(Session& session, BdsInbox& inbox, std::uint32_t uMsg, const std::string& sCall,
                    const std::function<int()>& call) {
  const bool bSetup = uMsg == WM_BDS_SETUP;
  // Noted before the call, because the answer may arrive before the wait begins. If the count was
  // 3 and is already 4 by then, the wait's condition holds at once.
  const int nBefore = inbox.Count(uMsg);
  session.ShowCall(sCall);
  // A call that the handler refuses returns here, without waiting for a message.
  Status s = session.Check(sCall, call());
  if (!s.Ok()) return s;
  s = session.AwaitCondition(bSetup ? "the cup's setup" : "the cup's readings",
                             [&] { return inbox.Count(uMsg) > nBefore; });
  if (s.Ok())
    session.Out().Line(Format("<- the bulk density %s message (0x%X)",
                              bSetup ? "setup" : "readings", uMsg));
  return s;
}

// The handler keeps the address of setup until the answer comes, so the caller must pass storage
// that outlives the command, as the place's members do.
Status GetSetup(Session& session, BdsInbox& inbox, BDS_SETUP_STRUCT& setup) {
  return CallAndAwait(session, inbox, WM_BDS_SETUP, "BDS_GetSetup", [&] {
    return session.Handler().VQMVH_BDS_GetSetup(inbox.Handle(), &setup);
  });
}

Status GetReadings(Session& session, BdsInbox& inbox, bool bCycle, BDS_READINGS_STRUCT& r) {
  CMVDeviceHandler& dh = session.Handler();
  return CallAndAwait(session, inbox, WM_BDS_READINGS, bCycle ? "BDS_CycleData" : "BDS_ReadData",
                      [&] {
                        return bCycle ? dh.VQMVH_BDS_CycleData(inbox.Handle(), &r)
                                      : dh.VQMVH_BDS_ReadData(inbox.Handle(), &r);
                      });
}

// The window and the structures the bulk density answers come to. They live as long as
// the program, because an answer that came too late for its command is still written
// into them and announced to the window.
struct BdsPlace {
  BdsInbox inbox;
  BDS_READINGS_STRUCT readings{};
  BDS_SETUP_STRUCT setup{};
  BDS_SETUP_STRUCT wanted{};  // what put-setup writes: read when the request goes out
};

BdsPlace& Place() {
  // Built on first use, so the window is not created before a bulk density command needs it.
  static BdsPlace place;
  return place;
}

// Changes just the named fields and checks the result against a second read. The first read is
// needed because the request carries the whole structure.
Status PutSetup(Session& session, BdsPlace& place, const std::vector<SetupValue>& values,
                const std::vector<std::string>& items, Result& r) {
  Status s = GetSetup(session, place.inbox, place.setup);
  if (!s.Ok()) return s;
  // A copy, because the read after the write overwrites place.setup; it supplies the old values in
  // the listing.
  const BDS_SETUP_STRUCT before = place.setup;
  place.wanted = before;
  std::string sItems;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Applied in order, so of a field named twice the later value wins: "n1=3 n1=4" writes 4.
    SetField(place.wanted, values[i]);
    sItems += " " + items[i];
  }
  session.ShowCall("BDS_PutSetup" + sItems);
  s = session.Check("BDS_PutSetup",
                    session.Handler().VQMVH_BDS_PutSetup(place.inbox.Handle(), &place.wanted));
  // The setup read behind the write is answered only after the write has gone out.
  if (s.Ok()) s = GetSetup(session, place.inbox, place.setup);
  if (!s.Ok()) return s;
  // Comparing bytes covers exactly the fields, as the structure has no padding, and is stricter
  // than the printed text, which rounds floats to six digits.
  bool bSame = std::memcmp(&place.setup, &place.wanted, sizeof place.setup) == 0;
  // Listed before the mismatch is reported, so that the failing result still shows what the unit
  // holds.
  ShowSetup(r, bSame ? "the bulk density setup the unit keeps now:"
                     : "the unit keeps another bulk density setup than the one written:",
            place.setup, &before);
  if (!bSame) return Failure(kExitFailed, "the unit did not take the bulk density setup");
  return {};
}

// The actions that the unit does not answer, and what is read afterwards to show their
// effect (which also tells that the unit has had them).
struct CupAction {
  const char* szAction;
  const char* szCall;
  int (CMVDeviceHandler::*pfnCall)(HWND);
};
const CupAction kCupActions[] = {
    {"tare-acc", "BDS_TareAcc", &CMVDeviceHandler::VQMVH_BDS_TareAcc},
    {"tare-lc", "BDS_TareLC", &CMVDeviceHandler::VQMVH_BDS_TareLC},
    {"level", "BDS_Level", &CMVDeviceHandler::VQMVH_BDS_Level},
    {"dump", "BDS_Dump", &CMVDeviceHandler::VQMVH_BDS_Dump},
    {"open", "BDS_OpenCup", &CMVDeviceHandler::VQMVH_BDS_OpenCup},
    {"close", "BDS_CloseCup", &CMVDeviceHandler::VQMVH_BDS_CloseCup},
    {"reset-setup", "BDS_ResetSetup", &CMVDeviceHandler::VQMVH_BDS_ResetSetup},
};

Status RunCupAction(Session& session, BdsPlace& place, const CupAction& action, Result& r) {
  session.ShowCall(action.szCall);
  Status s = session.Check(action.szCall, (session.Handler().*action.pfnCall)(place.inbox.Handle()));
  if (!s.Ok()) return s;
  const std::string sTitle = std::string("after ") + action.szCall + ", the bulk density ";
  // This action changes the setup, so the setup is read back; after the others the readings are.
  if (std::strcmp(action.szAction, "reset-setup") == 0) {
    s = GetSetup(session, place.inbox, place.setup);
    if (s.Ok()) ShowSetup(r, sTitle + "setup:", place.setup, nullptr);
    return s;
  }
  s = GetReadings(session, place.inbox, false, place.readings);
  if (s.Ok()) ShowReadings(r, sTitle + "readings:", place.readings);
  return s;
}

}  // namespace

const std::vector<std::string>& BdsActions() {
  static const std::vector<std::string> kActions = [] {
    std::vector<std::string> v{"read", "cycle", "setup", "put-setup"};
    // Names come from the action table, which BulkDensity also searches, so a new row there is
    // both listed and runnable.
    for (const CupAction& a : kCupActions) v.push_back(a.szAction);
    return v;
  }();
  return kActions;
}

// Needs no session, so items can be checked before there is one. An unknown action without items
// passes here; BulkDensity refuses it.
Status CheckBdsItems(const std::string& sAction, const std::vector<std::string>& items) {
  const bool bPut = sAction == "put-setup";
  // One test for both errors: put-setup without items (true == true) and another action with items
  // (false == false).
  if (bPut == items.empty())
    return Failure(kExitBadInput, bPut ? "bds put-setup takes FIELD=VALUE items (bds put-setup "
                                         "f1=812.5 n3=7)"
                                       : "bds " + sAction + " takes no FIELD=VALUE items");
  std::vector<SetupValue> values;
  return ParseSetupValues(items, values);
}

Status BulkDensity(Session& session, const std::string& sAction,
                   const std::vector<std::string>& items, Result& r) {
  Status s = CheckBdsItems(sAction, items);
  std::vector<SetupValue> values;
  if (s.Ok()) s = ParseSetupValues(items, values);
  if (!s.Ok()) return s;
  BdsPlace& place = Place();
  // The place is built once, so a window that could not be created then is not tried again by
  // later commands.
  if (place.inbox.Handle() == 0)
    return Failure(kExitFailed, "cannot create the bulk density window");
  r.fields.String("action", sAction);
  if (sAction == "put-setup") {
    s = PutSetup(session, place, values, items, r);
  } else if (sAction == "setup") {
    s = GetSetup(session, place.inbox, place.setup);
    if (s.Ok()) ShowSetup(r, "the bulk density setup:", place.setup, nullptr);
  } else if (sAction == "read" || sAction == "cycle") {
    s = GetReadings(session, place.inbox, sAction == "cycle", place.readings);
    if (s.Ok())
      ShowReadings(r, sAction == "cycle" ? "the bulk density cycle data:" : "the bulk density readings:",
                   place.readings);
  } else {
    // The failure stands unless a table row matches and replaces it with the outcome of its
    // action.
    s = Failure(kExitBadInput, "unknown bds action " + sAction);
    for (const CupAction& a : kCupActions)
      if (sAction == a.szAction) s = RunCupAction(session, place, a, r);
  }
  if (s.Ok()) r.lines.push_back("bds " + sAction + ": done");
  return s;
}

}  // namespace mvcli
