// The soak's callers that come in bursts or with bad input, as a cab application makes
// them on an ordinary day: calibration print-outs and display texts back to back,
// continuous reads of every element of a large setup, scripts of the largest size, a
// script that names what its port lacks, a FIFO named as a script and a damaged setup
// given to VQMVH_LoadSetupFile. None of them may end the device-handler thread, lose a
// text or a reading, hold a call or change the active setup.
#include "soak.h"

#include "platform/mvplatform.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace soak {

namespace {

// The soak's setup is the sample widened to this many elements, with setup-held values
// on its switch ports (where nothing else reads them).
constexpr int kSetupElements = 150;
constexpr const char* kExtraKeywords[] = {
    "HOPPEROPENDELAY", "CLEARDELAY",   "NOVRAMLVLTRIG", "NOVRAMLOADOFF", "OPENTRANTIMER",
    "CLOSETRANTIMER",  "OPENSTATETIMER", "TRIGGERLEVEL", "EMCORRECTION", "EMVCOEF",
    "EMFCOEF",         "EMZCOEF",      "MVPERVOLT",     "WEIGHTOFFSET"};

constexpr int kScriptCommands = 100;  // the most a script holds
constexpr int kCalSheets = 3;
constexpr int kDisplayTexts = 60;
constexpr int kContinuousPeriodMs = 2500;
constexpr milliseconds kTextBound{90000};
constexpr milliseconds kScriptBound{60000};

// The header lines of a port block, which make no element.
bool IsHeaderLine(const std::string& sLine) {
  for (const char* szKey :
       {"Type", "Function", "Name", "PortNumber", "ModuleNumber", "Index", "CCUName"})
    if (sLine.rfind(szKey, 0) == 0 && sLine.find(':') != std::string::npos) return true;
  return false;
}

bool ReadText(const fs::path& file, std::string& sText) {
  std::ifstream in(file, std::ios::binary);
  sText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return static_cast<bool>(in) || in.eof();
}

bool WriteText(const fs::path& file, const std::string& sText) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << sText;
  return static_cast<bool>(out);
}

// A script of kScriptCommands commands: reads of a value the setup holds, short delays and
// a few moves of the auxiliary gate, ending with szLast.
std::string ScriptText(const std::string& sLast) {
  std::string sText;
  for (int i = 0; i < kScriptCommands - 1; ++i) {
    if (i % 25 == 10) sText += "OPEN,AUXGATE,NOTIME\n";
    else if (i % 25 == 11) sText += "CLOSE,AUXGATE,NOTIME\n";
    else if (i % 2 == 0) sText += "READ,GENERAL,TESTVOLUME\n";
    else sText += "DELAY,10\n";
  }
  return sText + sLast + "\n";
}

}  // namespace

// Adds setup-held values to the switch ports of the sample setup until it has
// kSetupElements elements.
bool Soak::WidenSetup(const fs::path& file) const {
  std::string sText;
  if (!ReadText(file, sText)) return false;
  std::istringstream in(sText);
  std::vector<std::string> lines;
  for (std::string sLine; std::getline(in, sLine);) lines.push_back(sLine);
  int nElements = 0;
  bool bInPort = false;
  for (const std::string& sLine : lines) {
    if (sLine.rfind("<Start:Port>", 0) == 0) bInPort = true;
    else if (sLine.rfind("<End:Port>", 0) == 0) bInPort = false;
    else if (bInPort && sLine.find(" : ") != std::string::npos && !IsHeaderLine(sLine)) ++nElements;
  }
  std::string sOut;
  bool bSwitch = false;
  for (const std::string& sLine : lines) {
    if (sLine.rfind("Type : Switch", 0) == 0) bSwitch = true;
    if (sLine.rfind("<End:Port>", 0) == 0) {
      for (const char* szKeyword : kExtraKeywords) {
        if (!bSwitch || nElements >= kSetupElements) break;
        sOut += std::string(szKeyword) + " : 1.500000\n";
        ++nElements;
      }
      bSwitch = false;
    }
    sOut += sLine + "\n";
  }
  return nElements == kSetupElements && WriteText(file, sOut);
}

// The elements in use that no other caller reads (theirs would get a second answer), nor
// the soak's scripts.
std::vector<int> Soak::UnwatchedElements() {
  std::set<int> watched;
  for (auto [szPort, szName] : {std::pair{"PLOTWEIGHT", "CURWEIGHT"}, {"TESTWEIGHT", "CURWEIGHT"},
                                {"TESTWEIGHT", "CURVOLTS"}, {"MOISTURESENSOR", "MOISTURE"},
                                {"GENERAL", "WGTRETAREWARN"}, {"GENERAL", "TESTVOLUME"}})
    watched.insert(Element(szPort, szName));
  std::vector<int> elements;
  for (int n = 0; n < static_cast<int>(m_readings.size()); ++n) {
    int nType = 0;
    char szPort[DH_TEXT_SIZE] = {}, szName[262] = {};
    if (!watched.count(n) &&
        Call("GetElementName",
             [&] { return m_dh.VQMVH_GetElementName(n, &nType, szPort, szName); }) == DH_OK)
      elements.push_back(n);
  }
  return elements;
}

// Waits for the unit's count of a kind of text to reach nExpected; a shortfall without a
// lost link between is a lost text.
void Soak::AwaitTexts(const char* szWhat, std::size_t (ccusim::CCcuSim::*count)() const,
                      std::size_t nExpected, long nDowns) {
  const Clock::time_point tEnd = Clock::now() + kTextBound;
  std::unique_lock<std::mutex> guard(m_lock);
  AwaitDue(guard, tEnd, [&] { return (m_sim.*count)() >= nExpected || !Running(); });
  std::size_t nGot = (m_sim.*count)();
  if (nGot >= nExpected || !Running() || m_nDowns != nDowns) return;
  m_f.nLost += static_cast<long>(nExpected - nGot);
  std::fprintf(stderr, "soak: lost: %zu %s texts within %.0f s, no CCUCommDown (%.3f s)\n",
               nExpected - nGot, szWhat, Seconds(kTextBound), Since());
}

// Three calibration print-outs in a row, then 60 display texts: every text the device
// handler takes reaches the unit. A full request table refuses a text with 601, and the
// application tries again a little later, as it would after any momentary shortage.
void Soak::Bursts() {
  auto Pause = [&](milliseconds d) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, d, [&] { return !Running(); });
  };
  while (WaitLinkUp()) {
    long nDowns;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      nDowns = m_nDowns;
    }
    std::size_t nPrinted = m_sim.PrintedCount(), nDisplayed = m_sim.DisplayedCount();
    std::size_t nSheets = 0;
    for (int i = 0; i < kCalSheets; ++i) {
      // A sheet refused part way has queued the lines before the refusal: it is not
      // asked for again, and only whole sheets are counted.
      int rc = Call("PrintCalibrations", [&] { return m_dh.VQMVH_PrintCalibrations(i, "SOAK BURST"); });
      if (rc == DH_OK) ++nSheets;
      else if (rc == 601) ++m_f.nTableFull;
      else Failed("a calibration print-out", rc);
    }
    Clock::time_point tEnd = Clock::now() + kTextBound;
    int nShown = 0;
    for (int i = 0; i < kDisplayTexts && Running() && Clock::now() < tEnd;) {
      std::string sText = "SOAK " + std::to_string(i);
      int rc = Call("DisplayMsg", [&] { return m_dh.VQMVH_DisplayMsg(sText.c_str()); });
      if (rc == 601) {
        ++m_f.nTableFull;
        Pause(milliseconds(100));
        continue;
      }
      if (rc != DH_OK) Failed("a display text", rc);
      else ++nShown;
      ++i;
    }
    m_f.nTexts += static_cast<long>(nSheets * m_nCalLines) + nShown;
    AwaitTexts("print", &ccusim::CCcuSim::PrintedCount, nPrinted + nSheets * m_nCalLines, nDowns);
    AwaitTexts("display", &ccusim::CCcuSim::DisplayedCount, nDisplayed + nShown, nDowns);
    Pause(milliseconds(15000));
  }
}

// How many lines one calibration print-out has, counted before the other callers start.
bool Soak::CountCalLines() {
  std::size_t nBefore = m_sim.PrintedCount();
  if (m_dh.VQMVH_PrintCalibrations(0, "SOAK") != DH_OK) return false;
  std::size_t nLast = nBefore;
  for (int nQuiet = 0, nTries = 0; nQuiet < 10 && nTries < 300; ++nTries) {
    std::this_thread::sleep_for(milliseconds(100));
    std::size_t n = m_sim.PrintedCount();
    nQuiet = n == nLast ? nQuiet + 1 : 0;
    nLast = n;
  }
  m_nCalLines = nLast - nBefore;
  return m_nCalLines > 0;
}

// Continuous reads of every element nobody else reads: each definition is taken or
// refused with 601 (the request table keeps records for single reads and actuators);
// each taken one gets readings; once stopped, none goes on.
void Soak::ContinuousAll() {
  std::vector<int> elements = UnwatchedElements();
  auto Readings = [&] {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_readings;
  };
  auto Downs = [&] {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nDowns;
  };
  auto Sleep = [&](milliseconds d) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, d, [&] { return !Running(); });
  };
  while (WaitLinkUp()) {
    long nDowns = Downs();
    std::vector<int> taken;
    for (int n : elements) {
      int rc = Call("ReadDataContinuous (every element)",
                    [&] { return m_dh.VQMVH_ReadDataContinuous(n, kContinuousPeriodMs); });
      if (rc == DH_OK) taken.push_back(n);
      else if (rc == 601) ++m_f.nRefusedDefinitions;
      else Failed("a continuous read of every element", rc);
    }
    m_f.nDefinitions += static_cast<long>(taken.size());
    auto before = Readings();
    {
      std::unique_lock<std::mutex> guard(m_lock);
      AwaitDue(guard, Clock::now() + milliseconds(4 * kContinuousPeriodMs + 5000),
               [&] { return !Running(); });
    }
    auto after = Readings();
    if (Running() && Downs() == nDowns) {
      std::string sSilent;
      long nSilent = 0;
      for (int n : taken)
        if (after[n] == before[n]) {
          ++nSilent;
          sSilent += " " + std::to_string(n);
        }
      m_f.nLost += nSilent;
      if (nSilent > 0)
        std::fprintf(stderr,
                     "soak: lost: %ld of %zu continuous reads gave nothing in %.0f s, no "
                     "CCUCommDown (%.3f s): elements%s\n",
                     nSilent, taken.size(), (4 * kContinuousPeriodMs + 5000) / 1000.0, Since(),
                     sSilent.c_str());
    }
    for (int n : taken)
      Call("ReadDataContinuous (every element)",
           [&] { return m_dh.VQMVH_ReadDataContinuous(n, 0); });
    nDowns = Downs();
    Sleep(milliseconds(kContinuousPeriodMs + 1000));  // a reading under way may still come
    before = Readings();
    Sleep(milliseconds(2 * kContinuousPeriodMs));
    after = Readings();
    if (Running() && Downs() == nDowns)
      for (int n : taken)
        if (after[n] != before[n])
          Wrong(("element " + std::to_string(n) + "'s stopped continuous read went on").c_str());
    Sleep(milliseconds(5000));
  }
}

// Runs the loaded script to its end; a lost link on the way excuses it (it is cancelled).
void Soak::RunScript(const char* szName) {
  Slot s;
  s.szName = szName;
  s.nCode = DH_NOTIFY_SCRIPTCOMPLETE;
  Registered reg(*this, {&s});
  {
    std::lock_guard<std::mutex> guard(m_lock);
    s.nDue = 1;
    s.tDeadline = Clock::now() + kScriptBound;
  }
  long nDowns;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    nDowns = m_nDowns;
  }
  if (int rc = Call("ExecuteScript", [&] { return m_dh.VQMVH_ExecuteScript(); })) {
    Failed(szName, rc);
    return;
  }
  std::unique_lock<std::mutex> guard(m_lock);
  if (!AwaitDue(guard, s.tDeadline, [&] { return s.nDue == 0 || !Running(); }) &&
      m_nDowns == nDowns) {
    ++m_f.nLost;
    std::fprintf(stderr, "soak: lost: %s did not end within %.0f s (%.3f s)\n", szName,
                 Seconds(kScriptBound), Since());
  }
  if (s.nDue == 0) ++m_f.nScripts;
  guard.unlock();
  if (s.nDue != 0) Call("CancelScript", [&] { return m_dh.VQMVH_CancelScript(); });
}

// Loads a script: rc is what the load gave, the loaded script is cleared again after a
// failed load.
int Soak::LoadScript(const char* szFile) {
  std::u16string sName = MVUtf8ToWide(szFile);
  int rc = Call("LoadScript", [&] { return m_dh.VQMVH_LoadScript(sName.c_str(), nullptr); });
  if (rc != DH_OK) Call("ClearScript", [&] { return m_dh.VQMVH_ClearScript(); });
  return rc;
}

// The largest scripts, with a delayed command last and without; a script with a typo in
// an element; a FIFO named as a script; a damaged setup for VQMVH_LoadSetupFile.
void Soak::Scripts() {
  std::error_code ec;
  const fs::path fifo = m_dir / "SoakFifo.txt";
  bool bFiles = WriteText(m_dir / "SoakDelayed.txt", ScriptText("DELAYEDOPEN,AUXGATE,100")) &&
                WriteText(m_dir / "SoakPlain.txt", ScriptText("CLOSE,AUXGATE,NOTIME")) &&
                WriteText(m_dir / "SoakTypo.txt", ScriptText("READ,AUXGATE,CURWEIGHT")) &&
                mkfifo(fifo.c_str(), 0600) == 0;
  if (!bFiles) {
    Wrong("the soak's scripts could not be written");
    return;
  }
  auto Pause = [&](milliseconds d) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, d, [&] { return !Running(); });
  };
  for (unsigned nRound = 0; WaitLinkUp();) {
    // A delayed command needs room of its own: the script either runs to its end or is
    // refused at its load as too large.
    int rc = LoadScript("SoakDelayed.txt");
    if (rc == DH_OK) {
      RunScript("a script of 100 commands ending with a delayed one");
      Call("ClearScript", [&] { return m_dh.VQMVH_ClearScript(); });
    } else if (rc == 601) {
      ++m_f.nBadInputRefused;
    } else {
      Failed("the load of a script ending with a delayed command", rc);
    }
    if ((rc = LoadScript("SoakPlain.txt")) == DH_OK) {
      RunScript("a script of 100 commands");
      Call("ClearScript", [&] { return m_dh.VQMVH_ClearScript(); });
    } else {
      Failed("the load of a script of 100 commands", rc);
    }
    if (LoadScript("SoakTypo.txt") == DH_OK) {
      Wrong("a script that reads an element its port lacks was loaded");
      Call("ClearScript", [&] { return m_dh.VQMVH_ClearScript(); });
    } else {
      ++m_f.nBadInputRefused;
    }
    if ((rc = LoadScript("SoakFifo.txt")) != 636)
      Wrong(("a FIFO named as a script gave " + std::to_string(rc)).c_str());
    else
      ++m_f.nBadInputRefused;
    // A setup load restarts the device handler: now and then, not every round.
    if (++nRound % 6 == 0) DamagedSetup();
    Pause(milliseconds(10000));
  }
  fs::remove(fifo, ec);
}

// A damaged setup given to VQMVH_LoadSetupFile is refused and the active setup stays. The
// load stops the device-handler thread and starts it again on the active setup, as every
// setup load does: what was waiting is excused, as after a CCUCommDown (a call the router
// held over may still be answered by the new thread), and the other threads wait for
// the start-up.
void Soak::DamagedSetup() {
  std::string sActive;
  const fs::path broken = m_dir / "SoakBroken.dhs";
  if (!ReadText(m_dir / "Active.dhs", sActive)) return Wrong("Active.dhs could not be read");
  // Cut off inside a port block.
  std::string sBroken = sActive.substr(0, sActive.rfind("<End:Port>"));
  if (!WriteText(broken, sBroken)) return Wrong("the damaged setup could not be written");
  std::u16string sName = MVUtf8ToWide(broken.filename().string().c_str());
  long nStartups;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bReloading = true;
    ++m_nDowns;
    nStartups = m_nStartups;
    for (Slot* s : m_slots) {
      s->nLate += s->nDue;
      s->nDue = 0;
    }
  }
  int rc = Call("LoadSetupFile", [&] { return m_dh.VQMVH_LoadSetupFile(sName.c_str()); },
                kRestartCallBound);
  std::error_code ec;
  fs::remove(broken, ec);
  std::string sAfter;
  if (rc == DH_OK) Wrong("a damaged setup was taken by VQMVH_LoadSetupFile");
  else ++m_f.nBadInputRefused;
  if (!ReadText(m_dir / "Active.dhs", sAfter) || sAfter == sBroken || LoadFile(m_dir / "Active.dhs") != 0)
    Wrong("a damaged setup replaced Active.dhs");
  std::unique_lock<std::mutex> guard(m_lock);
  if (!m_changed.wait_for(guard, kStartupBound,
                          [&] { return m_nStartups > nStartups || m_bLinkDown || !Running(); })) {
    ++m_f.nHangs;
    std::fprintf(stderr, "soak: hang: no start-up %.0f s after a refused setup load\n",
                 Seconds(kStartupBound));
  }
  m_bReloading = false;
  m_tRestartEnd = Clock::now();
  m_changed.notify_all();
}

}  // namespace soak
