/*
 * Turns one line of text into calls on the simulator. RunCommand strips the line end, splits the
 * line into words and walks a chain of command names, while the small parsers turn words into
 * numbers, bytes or text. Arguments are checked before the simulator is called, so a line refused
 * for its arguments changes nothing there. Quitting and sleeping are only reported in the
 * CommandResult, for the caller to carry out. Nothing is kept here between lines.
 */
#include "ccucommands.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace ccusim {

namespace {

// A line in two views: words for arguments of fixed form, and Rest() for free text, which keeps
// inner and trailing blanks as typed. words and starts run in parallel. For "send 17 a  b" starts
// is 0, 5, 8, 11 and Rest(2) gives "a  b" with both blanks.
struct Line {
  std::vector<std::string> words;
  std::vector<std::size_t> starts;  // where each word begins in the line
  std::string sText;

  // Everything from word n to the end of the line.
  std::string Rest(std::size_t n) const { return n < starts.size() ? sText.substr(starts[n]) : ""; }
};

Line Split(const std::string& s) {
  Line line;
  line.sText = s;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    // Trailing blanks end here; without this check they would add an empty word and upset the word
    // counts the commands test.
    if (i >= s.size()) break;
    std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    line.starts.push_back(start);
    line.words.push_back(s.substr(start, i - start));
  }
  return line;
}

// Base 0 lets strtol take decimal, 0x hex and octal with a leading 0, so "010" is 8. The end check
// refuses trailing characters, as in "12ms". n is written even when the result is false, so
// callers use it only on success.
bool ParseLong(const std::string& s, long nMin, long nMax, long& n) {
  if (s.empty()) return false;
  char* end = nullptr;
  n = std::strtol(s.c_str(), &end, 0);
  return *end == 0 && n >= nMin && n <= nMax;
}

bool ParseFloat(const std::string& s, float& f) {
  if (s.empty()) return false;
  char* end = nullptr;
  f = std::strtof(s.c_str(), &end);
  return *end == 0;
}

// A byte given as a number (65, 0x41) or as one character ('A' or A).
bool ParseByte(const std::string& s, std::uint8_t& by) {
  // The number form is tried first, so a lone digit is a number: 5 gives the byte 5, while '5' in
  // quotes gives 0x35. A fails as a number and falls through to the character form, giving 65. 300
  // is out of range and has no quotes, so it is refused.
  long n;
  if (ParseLong(s, 0, 255, n)) {
    by = static_cast<std::uint8_t>(n);
    return true;
  }
  if (s.size() == 1 || (s.size() == 3 && s.front() == '\'' && s.back() == '\'')) {
    by = static_cast<std::uint8_t>(s.size() == 1 ? s[0] : s[1]);
    return true;
  }
  return false;
}

// Hex bytes, separated by blanks or not: "01 A5 53" or "01A553".
bool ParseHex(const std::string& s, Bytes& out) {
  // Blanks go first, so pairs are formed from the digits alone: "1 2 3 4" reads as 12 34. An odd
  // count fails before anything is appended, but a bad digit leaves the earlier bytes in out, so
  // callers drop out on failure.
  std::string digits;
  for (char c : s)
    if (c != ' ' && c != '\t') digits.push_back(c);
  if (digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    char* end = nullptr;
    std::string pair = digits.substr(i, 2);
    long n = std::strtol(pair.c_str(), &end, 16);
    if (*end != 0) return false;
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return true;
}

// Text with the escapes \\, \n, \r, \t, \0 and \xNN.
bool Unescape(const std::string& s, std::string& out) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case '\\': out.push_back('\\'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '0': out.push_back('\0'); break;
      case 'x': {
        Bytes b;
        // i stands on the x here, so the two digits must lie at i + 1 and i + 2. Adding 2 leaves i
        // on the second digit, and the loop's ++i moves past it.
        if (i + 2 >= s.size() || !ParseHex(s.substr(i + 1, 2), b)) return false;
        out.push_back(static_cast<char>(b[0]));
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

struct FaultName {
  const char* szName;
  FaultKind kind;
};
constexpr FaultName kFaults[] = {
    {"nak", FaultKind::Nak},         {"can", FaultKind::Can},
    {"ignore", FaultKind::Ignore},   {"noreply", FaultKind::NoReply},
    {"corrupt", FaultKind::CorruptCheck}, {"drop", FaultKind::Drop},
    {"truncate", FaultKind::Truncate}, {"duplicate", FaultKind::Duplicate},
    {"garbage", FaultKind::Garbage}, {"cutline", FaultKind::CutLine},
};

CommandResult Fail(const std::string& s) { return CommandResult{false, false, 0, s}; }
CommandResult Done(const std::string& s = "") { return CommandResult{true, false, 0, s}; }

// b is left alone unless the line is exactly two words ending in on or off; otherwise the caller
// falls through to the unknown-command answer.
bool OnOff(const Line& l, bool& b) {
  if (l.words.size() != 2 || (l.words[1] != "on" && l.words[1] != "off")) return false;
  b = l.words[1] == "on";
  return true;
}

CommandResult FaultCommand(CCcuSim& sim, const Line& l) {
  // fault KIND [COUNT [PARAM]] [data|control|any]
  Fault fault;
  std::size_t n = l.words.size();
  if (n < 2) return Fail("fault: which fault?");
  const FaultName* pName = nullptr;
  for (const FaultName& f : kFaults)
    if (l.words[1] == f.szName) pName = &f;
  if (!pName) return Fail("fault: unknown fault " + l.words[1]);
  fault.kind = pName->kind;
  // The target word may follow the kind, the count or the parameter, so it is taken off the end
  // first and nNumbers counts the words left. "fault truncate 2 5 data" has n = 5 and nNumbers =
  // 4: count 2, parameter 5. In "fault nak data" nNumbers is 2, so count and parameter keep the
  // defaults of Fault.
  std::size_t nNumbers = n;
  const std::string& sLast = l.words[n - 1];
  if (sLast == "data" || sLast == "control" || sLast == "any") {
    fault.target = sLast == "data" ? FaultTarget::Data
                   : sLast == "control" ? FaultTarget::Control
                                        : FaultTarget::Any;
    --nNumbers;
  }
  long nValue = 0;
  if (nNumbers > 2) {
    if (!ParseLong(l.words[2], 1, 100000, nValue)) return Fail("fault: bad count");
    fault.nCount = static_cast<int>(nValue);
  }
  if (nNumbers > 3) {
    if (!ParseLong(l.words[3], 0, 100000, nValue)) return Fail("fault: bad parameter");
    fault.nParam = static_cast<int>(nValue);
  }
  if (nNumbers > 4) return Fail("fault: too many words");
  sim.InjectFault(fault);
  return Done();
}

std::string Stats(const CCcuSim& sim) {
  Counters c = sim.GetCounters();
  std::ostringstream s;
  s << "received=" << c.nFramesReceived << " bad-check=" << c.nBadCheck
    << " bad-length=" << c.nBadLength << " cut=" << c.nCutFrames
    << " dropped-bytes=" << c.nDroppedBytes << " acks-in=" << c.nAcksReceived
    << " naks-in=" << c.nNaksReceived << " stray=" << c.nStrayControl
    << " acks-out=" << c.nAcksSent << " naks-out=" << c.nNaksSent << " cans-out=" << c.nCansSent
    << " sent=" << c.nFramesSent << " resends=" << c.nResends << " given-up=" << c.nGivenUp
    << " ignored=" << c.nIgnored << " duplicate-blocks=" << c.nDuplicateBlocks;
  return s.str();
}

std::string FileList(const CCcuSim& sim) {
  std::ostringstream s;
  bool bFirst = true;
  for (const ReceivedFile& f : sim.Files()) {
    if (!bFirst) s << '\n';
    bFirst = false;
    // Header type 2 prints as download, any other as setup. A kind of 0 prints as '-' because a
    // NUL character would not show.
    s << (f.byHeaderType == 2 ? "download " : "setup ") << f.sDrive << f.sName << " kind="
      << (f.cKind ? f.cKind : '-') << " bytes=" << f.bytes.size() << " declared=" << f.dwDeclaredSize
      << (f.bComplete ? "" : " incomplete") << (f.bBlockError ? " block-error" : "");
  }
  return s.str();
}

// The cup's readings and the sub-commands it received, the last few of them.
std::string CupState(const CCcuSim& sim) {
  constexpr std::size_t kShown = 8;
  std::ostringstream s;
  s << "readings";
  for (float f : sim.CupReadings()) s << ' ' << f;
  std::vector<CupCommand> commands = sim.CupCommands();
  s << "; sub-commands " << commands.size();
  // The size test keeps the unsigned subtraction from wrapping. With 11 commands nFrom is 3 and
  // entries 3 to 10 are shown, while the count printed before them is still 11.
  std::size_t nFrom = commands.size() > kShown ? commands.size() - kShown : 0;
  for (std::size_t i = nFrom; i < commands.size(); ++i)
    s << ' ' << commands[i].cLetter << static_cast<int>(commands[i].byCounter);
  return s.str();
}

CommandResult CupCommandLine(CCcuSim& sim, const Line& l) {
  float f;
  if (l.words.size() == 1) return Done(CupState(sim));
  if (l.words.size() != 3 || (l.words[1] != "fill" && l.words[1] != "tilt") ||
      !ParseFloat(l.words[2], f))
    return Fail("cup [fill WEIGHT | tilt VALUE]");
  if (l.words[1] == "fill") sim.FillCup(f);
  if (l.words[1] == "tilt") sim.SetCupTilt(f);
  return Done();
}

// The print and display texts received, one line each, escaped as the send command
// takes them.
std::string PrintedList(const CCcuSim& sim) {
  std::string sOut;
  auto add = [&sOut](const char* szKind, const std::string& sText) {
    // The newline goes before each entry but the first, so the output has no final one. In the
    // text only newline and backslash are escaped; other characters, a carriage return included,
    // pass through as they are.
    sOut += (sOut.empty() ? "" : "\n") + std::string(szKind);
    for (char c : sText) sOut += c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
  };
  for (const std::string& sText : sim.PrintedTexts()) add("print ", sText);
  for (const std::string& sText : sim.DisplayedTexts()) add("display ", sText);
  return sOut;
}

}  // namespace

// RunCommand does not read this text, so a command added or changed there must be changed here
// too. In the raw string the backslashes stand as written.
std::string CommandHelp() {
  return R"(Commands (one per line; '#' starts a comment):
  send TYPE TEXT        send a frame of packet TYPE with TEXT (escapes \xNN \n \0 \\)
  hex TYPE BYTES        send a frame of packet TYPE with hex BYTES ("01 A5 53")
  raw BYTES             put hex BYTES on the line as they are
  error TEXT            control-unit error text (17), e.g. "error 1234Sensor fault"
  gate H|T|P|A open|closed   gate status (17, "311".."318")
  data TYPE LETTERS     data packet (132, 137) with the plant's readings of LETTERS
  harvest               harvest data (137) with the harvest letters
  event TEXT            IOS event (138)      wand TEXT    wand data (140)
  flush                 flush triggered (143)
  novram                NOVRAM values (145)  switches     switch bytes (21)
  sensor N              moisture sensor id (146)
  set LETTER VALUE      set a channel's raw value (settled)
  batch PLOT TEST       grain one hopper opening drops
  settle MS | travel MS weight settle time, gate travel time
  cup                   the bulk density cup's readings and the sub-commands it got
  cup fill WEIGHT | cup tilt VALUE   pour grain into the cup, tilt its accelerometer
  switchbytes AM TOGGLES [LIMIT]  set the switch bytes (LIMIT -1: follow the gates)
  fos TEXT | ios TEXT   version texts
  fault KIND [COUNT [PARAM]] [data|control|any]
                        KIND: nak can ignore noreply corrupt drop truncate duplicate
                        garbage cutline (PARAM: bytes for truncate, garbage, cutline)
  clearfaults           silent on|off        pace on|off        cut (close the line)
  restore               bring a cut line back (prints the new device path)
  printed               the print and display texts received
  sleep MS              stats                files              quit)";
}

// Commands without arguments mostly test n == 1 in their condition, so "stats now" matches no
// branch and ends at the unknown-command answer. Those that take arguments mostly answer a bad
// line with their own usage text.
CommandResult RunCommand(CCcuSim& sim, const std::string& sLine) {
  // A file with CRLF line ends would otherwise leave '\r' on the last word, and "stats" would not
  // be recognised.
  std::string s = sLine;
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  Line l = Split(s);
  // Only a '#' that starts the first word makes a comment; in "send 17 #1" it is text. The empty
  // test must come first, since words[0] does not exist on a blank line.
  if (l.words.empty() || l.words[0][0] == '#') return Done();
  const std::string& cmd = l.words[0];
  std::size_t n = l.words.size();
  long nValue = 0;
  std::uint8_t byType = 0;
  bool bOn = false;

  if (cmd == "help") return Done(CommandHelp());
  if (cmd == "quit" || cmd == "exit") return CommandResult{true, true, 0, ""};
  if (cmd == "sleep") {
    if (n != 2 || !ParseLong(l.words[1], 0, 3600000, nValue)) return Fail("sleep MS");
    return CommandResult{true, false, static_cast<std::uint32_t>(nValue), ""};
  }
  if (cmd == "send" || cmd == "hex") {
    if (n < 2 || !ParseByte(l.words[1], byType)) return Fail(cmd + " TYPE ...");
    std::string sText;
    Bytes payload;
    // The payload comes from the rest of the line, not from the words, so blanks in a text are
    // sent as typed. It may be empty: "send 17" sends a frame without payload. Decoding ends
    // before SendFrame, so a bad escape sends nothing.
    if (cmd == "send" && !Unescape(l.Rest(2), sText)) return Fail("send: bad escape");
    if (cmd == "hex" && !ParseHex(l.Rest(2), payload)) return Fail("hex: bad bytes");
    if (cmd == "send") payload.assign(sText.begin(), sText.end());
    sim.SendFrame(byType, payload);
    return Done();
  }
  if (cmd == "raw") {
    Bytes bytes;
    if (!ParseHex(l.Rest(1), bytes) || bytes.empty()) return Fail("raw BYTES");
    sim.SendRaw(bytes);
    return Done();
  }
  if (cmd == "error" || cmd == "event" || cmd == "wand") {
    std::string sText;
    if (!Unescape(l.Rest(1), sText)) return Fail(cmd + ": bad escape");
    if (cmd == "error") sim.SendErrorText(sText);
    if (cmd == "event") sim.SendIosEvent(sText);
    if (cmd == "wand") sim.SendWandData(sText);
    return Done();
  }
  if (cmd == "gate") {
    if (n != 3 || l.words[1].size() != 1 || (l.words[2] != "open" && l.words[2] != "closed"))
      return Fail("gate H|T|P|A open|closed");
    sim.SendGateStatus(l.words[1][0], l.words[2] == "open");
    return Done();
  }
  if (cmd == "data") {
    if (n != 3 || !ParseByte(l.words[1], byType)) return Fail("data TYPE LETTERS");
    sim.SendData(byType, l.words[2]);
    return Done();
  }
  // The comma operator runs the simulator call first and then makes Done() the value returned; the
  // one-line branches below work the same way.
  if (cmd == "harvest" && n == 1) return sim.SendHarvestData(), Done();
  if (cmd == "flush" && n == 1) return sim.SendFlushTriggered(), Done();
  if (cmd == "novram" && n == 1) return sim.SendNovram(), Done();
  if (cmd == "switches" && n == 1) return sim.SendSwitches(), Done();
  if (cmd == "sensor") {
    std::uint8_t byId;
    if (n != 2 || !ParseByte(l.words[1], byId)) return Fail("sensor N");
    sim.SendMoistureSensorId(byId);
    return Done();
  }
  if (cmd == "set") {
    float f;
    if (n != 3 || l.words[1].size() != 1 || !ParseFloat(l.words[2], f)) return Fail("set LETTER VALUE");
    sim.SetChannel(l.words[1][0], f);
    return Done();
  }
  if (cmd == "batch") {
    float fPlot, fTest;
    if (n != 3 || !ParseFloat(l.words[1], fPlot) || !ParseFloat(l.words[2], fTest))
      return Fail("batch PLOT TEST");
    sim.SetBatch(fPlot, fTest);
    return Done();
  }
  if (cmd == "settle" || cmd == "travel") {
    if (n != 2 || !ParseLong(l.words[1], 0, 600000, nValue)) return Fail(cmd + " MS");
    if (cmd == "settle") sim.SetSettleMs(static_cast<std::uint32_t>(nValue));
    if (cmd == "travel") sim.SetGateTravelMs(static_cast<std::uint32_t>(nValue));
    return Done();
  }
  if (cmd == "switchbytes") {
    std::uint8_t byAm, byToggles;
    if ((n != 3 && n != 4) || !ParseByte(l.words[1], byAm) || !ParseByte(l.words[2], byToggles) ||
        (n == 4 && !ParseLong(l.words[3], -1, 255, nValue)))
      return Fail("switchbytes AM TOGGLES [LIMIT]");
    sim.SetSwitches(byAm, byToggles);
    // nValue was parsed only if LIMIT was given. Without this test a line of three words would set
    // the limit byte to 0.
    if (n == 4) sim.SetLimitByte(static_cast<int>(nValue));
    return Done();
  }
  if (cmd == "fos" || cmd == "ios") {
    std::string sText;
    if (!Unescape(l.Rest(1), sText)) return Fail(cmd + ": bad escape");
    // SetVersions takes both texts, so the one not named is read back and passed in again.
    sim.SetVersions(cmd == "fos" ? sText : sim.FosVersion(), cmd == "ios" ? sText : sim.IosVersion());
    return Done();
  }
  if (cmd == "cup") return CupCommandLine(sim, l);
  if (cmd == "fault") return FaultCommand(sim, l);
  if (cmd == "clearfaults" && n == 1) return sim.ClearFaults(), Done();
  if (cmd == "silent" && OnOff(l, bOn)) return sim.SetSilent(bOn), Done();
  if (cmd == "pace" && OnOff(l, bOn)) return sim.SetPaced(bOn), Done();
  if (cmd == "cut" && n == 1) return sim.CutLine(), Done();
  if (cmd == "restore" && n == 1) {
    // RestoreLine gives 0 on success, otherwise an error number that strerror puts into words. The
    // path is asked for only after success, since restoring can change it.
    if (int nError = sim.RestoreLine()) return Fail(std::string("restore: ") + std::strerror(nError));
    return Done(sim.DevicePath());
  }
  if (cmd == "printed" && n == 1) return Done(PrintedList(sim));
  if (cmd == "stats" && n == 1) return Done(Stats(sim));
  if (cmd == "files" && n == 1) return Done(FileList(sim));
  return Fail("unknown command: " + s + " (try help)");
}

}  // namespace ccusim
