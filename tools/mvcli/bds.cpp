#include "bds.h"

#include "jobs.h"

#include <cctype>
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
  BdsInbox(const BdsInbox&) = delete;
  BdsInbox& operator=(const BdsInbox&) = delete;

  HWND Handle() const { return m_hWnd; }
  // How many messages of that kind have come.
  int Count(std::uint32_t uMsg) {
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
static_assert(sizeof(BDS_SETUP_STRUCT) == 34);

// One FIELD=VALUE of put-setup.
struct SetupValue {
  const SetupField* pField;
  float fValue;
  std::uint16_t wValue;
};

std::string FieldText(const BDS_SETUP_STRUCT& setup, const SetupField& field) {
  const auto* p = reinterpret_cast<const unsigned char*>(&setup) + field.nOffset;
  if (field.bFloat) {
    float f;
    std::memcpy(&f, p, sizeof f);
    return Format("%g", static_cast<double>(f));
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

Status ParseSetupValues(const std::vector<std::string>& items, std::vector<SetupValue>& values) {
  for (const std::string& sItem : items) {
    std::size_t nEq = sItem.find('=');
    std::string sName = sItem.substr(0, nEq);
    for (char& c : sName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const SetupField* pField = nullptr;
    for (const SetupField& f : kSetupFields)
      if (sName == f.szName) pField = &f;
    const std::string sValue = nEq == std::string::npos ? "" : sItem.substr(nEq + 1);
    char* pEnd = nullptr;
    SetupValue v{pField, 0.0f, 0};
    bool bGood = pField && !sValue.empty();
    if (bGood && pField->bFloat) {
      v.fValue = std::strtof(sValue.c_str(), &pEnd);
      bGood = *pEnd == 0;
    } else if (bGood) {
      long n = std::strtol(sValue.c_str(), &pEnd, 10);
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

void ShowSetup(Session& session, const std::string& sTitle, const BDS_SETUP_STRUCT& setup,
               const BDS_SETUP_STRUCT* pBefore) {
  session.Out().Plain(sTitle);
  for (const SetupField& f : kSetupFields) {
    std::string sValue = FieldText(setup, f);
    std::string sWas = pBefore ? FieldText(*pBefore, f) : sValue;
    std::string sLine = Format("  %s  %-6s at %2zu  %s", f.szName, f.bFloat ? "float" : "16-bit",
                               f.nOffset, sValue.c_str());
    if (sWas != sValue) sLine += std::string(sValue.size() < 12 ? 12 - sValue.size() : 1, ' ') +
                                 "(was " + sWas + ")";
    session.Out().Plain(sLine);
  }
}

void ShowReadings(Session& session, const std::string& sTitle, const BDS_READINGS_STRUCT& r) {
  session.Out().Plain(sTitle);
  for (int i = 0; i < 10; ++i)
    session.Out().Plain(Format("  reading %2d  %g", i + 1, static_cast<double>(r.fReadings[i])));
}

// Makes the call and waits for the window message that says its answer is in place.
Status CallAndAwait(Session& session, BdsInbox& inbox, std::uint32_t uMsg, const std::string& sCall,
                    const std::function<int()>& call) {
  const bool bSetup = uMsg == WM_BDS_SETUP;
  const int nBefore = inbox.Count(uMsg);
  session.ShowCall(sCall);
  Status s = session.Check(sCall, call());
  if (!s.Ok()) return s;
  s = session.AwaitCondition(bSetup ? "the cup's setup" : "the cup's readings",
                             [&] { return inbox.Count(uMsg) > nBefore; });
  if (s.Ok())
    session.Out().Line(Format("<- the bulk density %s message (0x%X)",
                              bSetup ? "setup" : "readings", uMsg));
  return s;
}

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

Status PutSetup(Session& session, BdsInbox& inbox, const std::vector<SetupValue>& values,
                const std::vector<std::string>& items) {
  BDS_SETUP_STRUCT before{}, wanted{}, kept{};
  Status s = GetSetup(session, inbox, before);
  if (!s.Ok()) return s;
  wanted = before;
  std::string sItems;
  for (std::size_t i = 0; i < values.size(); ++i) {
    SetField(wanted, values[i]);
    sItems += " " + items[i];
  }
  // The device handler reads the structure when it sends it: it stays as it is until the
  // setup read behind it has been answered.
  session.ShowCall("BDS_PutSetup" + sItems);
  s = session.Check("BDS_PutSetup", session.Handler().VQMVH_BDS_PutSetup(inbox.Handle(), &wanted));
  if (s.Ok()) s = GetSetup(session, inbox, kept);
  if (!s.Ok()) return s;
  bool bSame = std::memcmp(&kept, &wanted, sizeof kept) == 0;
  ShowSetup(session, bSame ? "the bulk density setup the unit keeps now:"
                           : "the unit keeps another bulk density setup than the one written:",
            kept, &before);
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

Status RunCupAction(Session& session, BdsInbox& inbox, const CupAction& action) {
  session.ShowCall(action.szCall);
  Status s = session.Check(action.szCall, (session.Handler().*action.pfnCall)(inbox.Handle()));
  if (!s.Ok()) return s;
  const std::string sTitle = std::string("after ") + action.szCall + ", the bulk density ";
  if (std::strcmp(action.szAction, "reset-setup") == 0) {
    BDS_SETUP_STRUCT setup{};
    s = GetSetup(session, inbox, setup);
    if (s.Ok()) ShowSetup(session, sTitle + "setup:", setup, nullptr);
    return s;
  }
  BDS_READINGS_STRUCT readings{};
  s = GetReadings(session, inbox, false, readings);
  if (s.Ok()) ShowReadings(session, sTitle + "readings:", readings);
  return s;
}

}  // namespace

const std::vector<std::string>& BdsActions() {
  static const std::vector<std::string> kActions = [] {
    std::vector<std::string> v{"read", "cycle", "setup", "put-setup"};
    for (const CupAction& a : kCupActions) v.push_back(a.szAction);
    return v;
  }();
  return kActions;
}

int RunBds(Session& session, const std::string& sAction, const std::vector<std::string>& items) {
  const bool bPut = sAction == "put-setup";
  if (bPut == items.empty())
    return Finish(session, Failure(kExitBadInput,
                                   bPut ? "bds put-setup takes FIELD=VALUE items (bds put-setup "
                                          "f1=812.5 n3=7)"
                                        : "bds " + sAction + " takes no FIELD=VALUE items"));
  std::vector<SetupValue> values;
  if (Status s = ParseSetupValues(items, values); !s.Ok()) return Finish(session, s);

  BdsInbox inbox;
  if (inbox.Handle() == 0)
    return Finish(session, Failure(kExitFailed, "cannot create the bulk density window"));
  return RunUnitStep(session, "bds " + sAction + ": done", [&](std::string&) -> Status {
    if (bPut) return PutSetup(session, inbox, values, items);
    if (sAction == "setup") {
      BDS_SETUP_STRUCT setup{};
      Status s = GetSetup(session, inbox, setup);
      if (s.Ok()) ShowSetup(session, "the bulk density setup:", setup, nullptr);
      return s;
    }
    if (sAction == "read" || sAction == "cycle") {
      BDS_READINGS_STRUCT readings{};
      Status s = GetReadings(session, inbox, sAction == "cycle", readings);
      if (s.Ok())
        ShowReadings(session,
                     sAction == "cycle" ? "the bulk density cycle data:"
                                        : "the bulk density readings:",
                     readings);
      return s;
    }
    for (const CupAction& a : kCupActions)
      if (sAction == a.szAction) return RunCupAction(session, inbox, a);
    return Failure(kExitBadInput, "unknown bds action " + sAction);
  });
}

}  // namespace mvcli
