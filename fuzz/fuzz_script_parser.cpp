// Script files from arbitrary bytes: no input may overrun a field or break the command
// table's three lists, and whatever loads must run step by step to its end (every reply
// arriving, every pause continued) without leaving the table inconsistent.
#include "script/mvdevicehandler_script.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace mvdh;

namespace {

// A configuration of a few ports whose elements have odd timer values, and a device
// handler that accepts every request.
class FuzzHost final : public CScriptHost {
 public:
  int LookupElement(const char* szPort, const char* szElement, int* pnElement) override {
    static const char* const kPorts[] = {"HOPPER", "GATE", "PLOT", "PANEL", "BDS"};
    bool bPort = false;
    for (const char* sz : kPorts) bPort = bPort || std::strcmp(szPort, sz) == 0;
    if (!bPort) return 624;
    // Element names hash to numbers; some a port lacks.
    unsigned nHash = 0;
    for (const char* p = szElement; *p; ++p) nHash = nHash * 31 + static_cast<unsigned char>(*p);
    *pnElement = nHash % 7 == 0 ? -1 : static_cast<int>(nHash % 250);
    return 0;
  }
  double ElementReal(int nElement) override {
    static const double kValues[] = {2.5, -1.0, 1e12, NAN, 0.9, 1e-300, -1e12};
    return kValues[static_cast<unsigned>(nElement) % 7];
  }
  int WeighTimeMs() override { return 800; }
  int HarvestTestWeight() override { return 7; }
  int DeviceType() override { return m_nDeviceType; }
  std::uint32_t Tick() override { return m_dwTick += 997; }
  int ReadData(int) override { return 0; }
  int OpenActuator(int) override { return 0; }
  int CloseActuator(int) override { return 0; }
  int CheckTare(int) override { return 0; }
  int Print(int, const char* szText) override {
    if (std::strlen(szText) >= SCRIPT_TEXT_BYTES) std::abort();
    return 0;
  }
  int ActuateTwo(int nMode, int, int) override {
    if (nMode < 1 || nMode > 4) std::abort();
    return 0;
  }
  int BDSRequest(int, void*, int) override { return 0; }
  int QueueNotification(int) override { return 0; }
  void SendNotifications() override {}

  int m_nDeviceType = 1;
  std::uint32_t m_dwTick = 0xFFFF0000u;  // the steps cross the tick wrap
};

// Every entry stands on exactly one list, each list linked both ways, and every entry's
// text is terminated.
void CheckTable(const CScriptEngine& engine) {
  bool bSeen[MAX_SCRIPT_COMMANDS] = {};
  int nCount = 0;
  for (int nHead : {engine.ScriptHead(), engine.DelayedHead(), engine.FreeHead()}) {
    int nPrev = -1;
    for (int i = nHead; i != -1; i = engine.Command(i).nNext) {
      if (!ValidScriptCommand(i) || bSeen[i] || engine.Command(i).nPrev != nPrev) std::abort();
      if (!std::memchr(engine.Command(i).szText, 0, SCRIPT_TEXT_BYTES)) std::abort();
      bSeen[i] = true;
      ++nCount;
      nPrev = i;
    }
  }
  if (nCount != MAX_SCRIPT_COMMANDS) std::abort();
}

struct FuzzScript {
  FuzzHost host;
  CScriptEngine engine;
  std::u16string dir;
  std::string sPath;

  FuzzScript() {
    char szTemplate[] = "/tmp/mvdh-fuzz-XXXXXX";
    if (!mkdtemp(szTemplate)) std::abort();
    dir = MVUtf8ToWide(szTemplate);
    sPath = std::string(szTemplate) + "/fuzz.scr";
    engine.Reset();
  }
};

FuzzScript& TheFuzzScript() {
  static FuzzScript* pScript = new FuzzScript;
  return *pScript;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  FuzzScript& f = TheFuzzScript();
  std::FILE* pFile = std::fopen(f.sPath.c_str(), "wb");
  if (!pFile) std::abort();
  if (nSize && std::fwrite(pData, 1, nSize, pFile) != nSize) std::abort();
  std::fclose(pFile);

  if (f.engine.Clear() != 0) std::abort();
  f.host.m_nDeviceType = nSize % 2 ? 3 : 1;
  int nResult = f.engine.Load(f.host, f.dir.c_str(), u"fuzz.scr", nullptr);
  CheckTable(f.engine);
  if (nResult != 0) return 0;

  f.engine.Execute();
  for (int nStep = 0; nStep < 1000 && f.engine.State() == SCRIPT_RUNNING; ++nStep) {
    bool bComplete = false;
    if (f.engine.Step(f.host, &bComplete) != 0) std::abort();
    CheckTable(f.engine);
    // Every command waiting gets its reply; a pause is continued.
    for (int i = f.engine.ScriptHead(); i != -1; i = f.engine.Command(i).nNext)
      if (f.engine.Command(i).nStatus == CMD_WAITING_REPLY) f.engine.Release(f.engine.Command(i).nElement);
    f.engine.Continue();
  }
  // Timed waits run on the host's tick, which moves about a second a call: a script
  // that has not ended by now waits on a long delay, which is allowed.
  return 0;
}
