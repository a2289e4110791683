// The script engine on its own, with a stand-in for the device handler that records every
// call the engine makes, answers lookups from a small configuration, and keeps a tick
// count the test moves.
#pragma once

#include "script/mvdevicehandler_script.h"
#include "support/testdir.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mvdh {

// A port and its elements, as the stand-in knows them: element numbers and real values.
struct FakePort {
  std::map<std::string, int> elements;  // upper-case element name -> element number
};

class FakeScriptHost : public CScriptHost {
 public:
  // What the engine asked for, in order: "Read 50", "Print 60 Hi", "BDS 30 readings 2", ...
  std::vector<std::string> calls;
  // The answer of the calls that do work (read, open, close, tare check, print, the
  // two-actuator request, the bulk density requests, notifications).
  int nResult = 0;
  // Called after a call is recorded, before it answers: a reply given at once.
  std::function<void(const std::string&)> onCall;

  std::map<std::string, FakePort> ports;
  std::map<int, double> reals;
  int nWeighTimeMs = 800;
  int nHarvestTestWeight = 77;
  int nDeviceType = 1;
  std::uint32_t dwTick = 1000;
  void* pReadings = nullptr;  // recognised in the calls as "readings"

  int LookupElement(const char* szPort, const char* szElement, int* pnElement) override {
    auto port = ports.find(Upper(szPort));
    if (port == ports.end()) return 624;
    auto element = port->second.elements.find(Upper(szElement));
    *pnElement = element == port->second.elements.end() ? -1 : element->second;
    return 0;
  }
  // What the device handler says of an element a step will need: 612 for one not in
  // use, 621 for an actuator without a bucket letter, as the tests list them.
  std::map<int, int> refused;
  int CheckElement(int e) override { return refused.count(e) && refused[e] == 612 ? 612 : 0; }
  int CheckActuator(int e) override { return refused.count(e) ? refused[e] : 0; }
  double ElementReal(int nElement) override { return reals.count(nElement) ? reals[nElement] : 0.0; }
  int WeighTimeMs() override { return nWeighTimeMs; }
  int HarvestTestWeight() override { return nHarvestTestWeight; }
  int DeviceType() override { return nDeviceType; }
  std::uint32_t Tick() override { return dwTick; }

  int ReadData(int e) override { return Did("Read " + std::to_string(e)); }
  int OpenActuator(int e) override { return Did("Open " + std::to_string(e)); }
  int CloseActuator(int e) override { return Did("Close " + std::to_string(e)); }
  int CheckTare(int nType) override { return Did("CheckTare " + std::to_string(nType)); }
  int Print(int e, const char* szText) override {
    return Did("Print " + std::to_string(e) + " " + szText);
  }
  int ActuateTwo(int nMode, int e1, int e2) override {
    return Did("Two " + std::to_string(nMode) + " " + std::to_string(e1) + " " + std::to_string(e2));
  }
  int BDSRequest(int nRType, void* pData, int nRSource) override {
    std::string sData = !pData ? "none" : pData == pReadings ? "readings" : "other";
    return Did("BDS " + std::to_string(nRType) + " " + sData + " " + std::to_string(nRSource));
  }
  int QueueNotification(int nCode) override { return Did("Note " + std::to_string(nCode)); }
  void SendNotifications() override { calls.push_back("Send"); }

 private:
  static std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
  }
  int Did(const std::string& sCall) {
    calls.push_back(sCall);
    if (onCall) onCall(sCall);
    return nResult;
  }
};

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVLog::SetLogFile(log.File("dh.log").c_str()), 0);
    CVLog::SetMinimumLevel(1);
    // Actuators with their open-state timers (seconds), a scale, two panels.
    host.ports["HOPPER"] = {{{"ACTSTATUS", 10}, {"OPENSTATETIMER", 11}}};
    host.ports["GATE2"] = {{{"ACTSTATUS", 20}, {"OPENSTATETIMER", 21}}};
    host.ports["SHORT"] = {{{"ACTSTATUS", 30}, {"OPENSTATETIMER", 31}}};
    host.ports["NOTIMER"] = {{{"ACTSTATUS", 40}}};
    host.ports["PLOT"] = {{{"CURWEIGHT", 50}, {"TOTALWEIGHT", 51}}};
    host.ports["PANEL"] = {{{"LASTVALUE", 60}}};
    host.ports["GENERAL"] = {};
    host.ports["NOBUCKET"] = {{{"ACTSTATUS", 70}}};
    host.ports["STALE"] = {{{"ACTSTATUS", 80}, {"CURWEIGHT", 81}}};
    host.refused = {{70, 621}, {80, 612}, {81, 612}};
    host.reals = {{11, 2.5}, {21, 1.0}, {31, 0.9}};
    host.pReadings = &readings;
    engine.Reset();
  }
  void TearDown() override { CVLog::SetLogFile(nullptr); }

  // Writes the text as a script file of the directory and loads it.
  int LoadText(const std::string& sText, const std::u16string& sName = u"test.scr") {
    dir.Write(MVWideToUtf8(sName.c_str()), sText);
    return engine.Load(host, dir.Wide().c_str(), sName.c_str(), &readings);
  }
  // Loads and starts a script that must load.
  void Start(const std::string& sText) {
    ASSERT_EQ(LoadText(sText), 0) << Log();
    ASSERT_EQ(engine.Execute(), 0);
    ASSERT_EQ(engine.State(), SCRIPT_RUNNING);
  }
  // One step; true when the script completed in it.
  bool Step(int nExpected = 0) {
    bool bComplete = false;
    EXPECT_EQ(engine.Step(host, &bComplete), nExpected);
    return bComplete;
  }
  // The calls made since the last look.
  std::vector<std::string> NewCalls() {
    std::vector<std::string> v(host.calls.begin() + static_cast<long>(nSeen), host.calls.end());
    nSeen = host.calls.size();
    return v;
  }

  std::vector<int> List(int nHead) const {
    std::vector<int> v;
    for (int i = nHead; ValidScriptCommand(i) && v.size() <= MAX_SCRIPT_COMMANDS;
         i = engine.Command(i).nNext)
      v.push_back(i);
    return v;
  }
  std::vector<int> Script() const { return List(engine.ScriptHead()); }
  std::vector<int> Delayed() const { return List(engine.DelayedHead()); }
  const ScriptCommand& Cmd(int nIndex) const { return engine.Command(nIndex); }

  // Every entry stands on exactly one of the three lists, each list linked both ways.
  void ExpectListsWhole() const {
    std::set<int> seen;
    for (int nHead : {engine.ScriptHead(), engine.DelayedHead(), engine.FreeHead()}) {
      int nPrev = -1;
      for (int i : List(nHead)) {
        EXPECT_TRUE(seen.insert(i).second) << "entry " << i << " on two lists";
        EXPECT_EQ(Cmd(i).nPrev, nPrev) << "entry " << i;
        nPrev = i;
      }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(MAX_SCRIPT_COMMANDS));
  }

  std::string Log() const { return log.Read("dh.log"); }
  bool Logged(const std::string& sText) const { return Log().find(sText) != std::string::npos; }

  TestDir log;
  TestDir dir;
  FakeScriptHost host;
  CScriptEngine engine;
  int readings = 0;  // stands for the application's readings structure
  std::size_t nSeen = 0;
};

}  // namespace mvdh
