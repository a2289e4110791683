#include "ccuunit.h"

#include "ccuframe.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

namespace ccusim {

namespace {

// The file-transfer header of packet types 2 and 129: drive, name, extension, kind, size.
constexpr std::size_t kFileHeaderBytes = 22;
// Values in a data packet follow the letter list and its zero byte, four bytes each.
constexpr std::size_t kMaxDataLetters = (kMaxPayload - 1) / 5;

void PutInt32(Bytes& b, std::int32_t n) {
  auto w = static_cast<std::uint32_t>(n);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}

// A zero-padded text field.
std::string Field(const Bytes& b, std::size_t nAt, std::size_t nWidth) {
  std::string s;
  for (std::size_t i = nAt; i < nAt + nWidth && i < b.size() && b[i] != 0; ++i)
    s.push_back(static_cast<char>(b[i]));
  return s;
}

// Name, kind and size from a file-transfer header (the caller checked its length).
ReceivedFile ParseFileHeader(std::uint8_t byType, const Bytes& p) {
  ReceivedFile file;
  file.byHeaderType = byType;
  file.sDrive = Field(p, 0, 2);
  std::string sExt = Field(p, 10, 3);
  file.sName = Field(p, 2, 8) + (sExt.empty() ? "" : "." + sExt);
  file.cKind = static_cast<char>(p[13]);
  file.dwDeclaredSize = static_cast<std::uint32_t>(p[14]) | static_cast<std::uint32_t>(p[15]) << 8 |
                        static_cast<std::uint32_t>(p[16]) << 16 | static_cast<std::uint32_t>(p[17]) << 24;
  return file;
}

// A name from the wire as a plain file name in the store directory: no folders, no
// hidden or special names, only characters that mean nothing to a shell or a path.
std::string StoreName(const std::string& sName) {
  std::string s;
  for (char c : sName) {
    bool bPlain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
    s.push_back(bPlain ? c : '_');
  }
  if (s.empty() || s.front() == '.') s.insert(s.begin(), '_');
  return s;
}

// The letters of a data request: up to its zero byte.
std::string LettersOf(const Bytes& payload) {
  auto zero = std::find(payload.begin(), payload.end(), 0);
  return std::string(payload.begin(), zero);
}

std::uint8_t DisplayCheck(const Bytes& p, std::size_t nCount) {
  std::uint8_t by = 0;
  for (std::size_t i = 0; i < nCount; ++i) by ^= p[i];
  return by;
}

}  // namespace

Bytes TextPayload(const std::string& sText) {
  std::size_t n = sText.size() < kMaxPayload ? sText.size() : kMaxPayload;
  return Bytes(sText.begin(), sText.begin() + static_cast<std::ptrdiff_t>(n));
}

CCcuUnit::CCcuUnit(const Config& config)
    : m_config(config),
      m_sFos(config.sFosVersion),
      m_sIos(config.sIosVersion),
      m_cup(config.nLogCapacity) {
  m_plant.SetGateTravelMs(config.dwGateTravelMs);
  m_plant.SetSettleMs(config.dwSettleMs);
}

bool CCcuUnit::Acknowledges(std::uint8_t byType) const {
  return byType != PT_PROGRAM_LOAD || m_config.bAckProgramLoad;
}

void CCcuUnit::Handle(const Frame& frame, Clock::time_point now, std::vector<Reply>& out,
                      std::string& sNote) {
  m_plant.Advance(now);
  switch (frame.byType) {
    case PT_FILE_HEADER: OnFileHeader(frame, sNote); break;
    case PT_FILE_BLOCK:
    case PT_FILE_LAST_BLOCK: OnFileBlock(frame, sNote); break;
    case PT_DISPLAY: OnDisplay(frame, out); break;
    case PT_VERSION_REQUEST: OnVersionRequest(frame, out); break;
    case PT_PROGRAM_LOAD_END: OnProgramLoadEnd(); break;
    case PT_RL_COMMAND: m_sLastRl.assign(frame.payload.begin(), frame.payload.end()); break;
    case PT_SWITCH_QUERY:
      out.push_back(Reply{0, Frame{frame.byId, UPT_SWITCHES, 0, SwitchPayload(now)}});
      break;
    case PT_SETUP_HEADER: OnSetupHeader(frame, sNote); break;
    case PT_SETUP_TEXT: OnSetupText(frame); break;
    case PT_ANALOG_REQUEST: OnAnalogRequest(frame, now, out); break;
    case PT_CYCLE_BUCKET: OnCycleBucket(frame, now, out, sNote); break;
    case PT_RETARE: OnRetare(frame, now, out); break;
    case PT_BT_HARVEST: OnHarvest(frame, now, out, sNote); break;
    case PT_PRINT:
      ++m_nPrinted;
      KeepText(m_printed, std::string(frame.payload.begin(), frame.payload.end()));
      break;
    case PT_NOVRAM: OnNovram(frame, out, sNote); break;
    case PT_BDS: OnBds(frame, out, sNote); break;
    case PT_PROGRAM_LOAD:
    case PT_SANDM_CALIBRATION:
    case PT_INTERNAL_CALIBRATION: break;  // acted on inside the unit; nothing to answer
    default: sNote = "unknown packet type " + std::to_string(frame.byType); break;
  }
}

void CCcuUnit::SetVersions(const std::string& sFos, const std::string& sIos) {
  m_sFos = sFos;
  m_sIos = sIos;
}

// 'F' asks for the FOS text; anything else gets the IOS text.
void CCcuUnit::OnVersionRequest(const Frame& frame, std::vector<Reply>& out) {
  bool bFos = !frame.payload.empty() && frame.payload[0] == 'F';
  if (bFos) m_byFosReplyId = frame.byId;
  if (!bFos && m_config.bFramesAheadOfIosReply) {
    out.push_back(Reply{0, Frame{0, UPT_IOS_EVENT, 0, {0x01}}, true});
    out.push_back(Reply{0, Frame{m_byFosReplyId, UPT_VERSION, 0, TextPayload(m_sFos)}});
  }
  out.push_back(Reply{0, Frame{frame.byId, UPT_VERSION, 0, TextPayload(bFos ? m_sFos : m_sIos)}});
}

// --- Files ------------------------------------------------------------------------------

void CCcuUnit::OnFileHeader(const Frame& frame, std::string& sNote) {
  if (frame.payload.size() < kFileHeaderBytes) {
    sNote = "file header too short";
    return;
  }
  // The same header again (its ACK was lost) does not start a second file.
  if (m_nOpenFile >= 0 && m_nLastBlock < 0 && frame.byId == m_byHeaderId) return;
  m_nOpenFile = KeepFile(ParseFileHeader(PT_FILE_HEADER, frame.payload));
  m_byHeaderId = frame.byId;
  m_nLastBlock = -1;
  m_lastBlock.clear();
}

// Texts are kept like the frame logs: once the log is full the oldest goes.
void CCcuUnit::KeepText(std::vector<std::string>& log, std::string sText) const {
  if (!log.empty() && log.size() >= m_config.nLogCapacity) log.erase(log.begin());
  log.push_back(std::move(sText));
}

// Received files are kept like the frame logs: once the log is full the oldest goes, and
// the download and the setup announcement under way keep their places.
int CCcuUnit::KeepFile(ReceivedFile file) {
  if (!m_files.empty() && m_files.size() >= m_config.nLogCapacity) {
    m_files.erase(m_files.begin());
    m_nOpenFile = m_nOpenFile > 0 ? m_nOpenFile - 1 : -1;
    m_nSetupRecord = m_nSetupRecord > 0 ? m_nSetupRecord - 1 : -1;
  }
  m_files.push_back(std::move(file));
  return static_cast<int>(m_files.size()) - 1;
}

// Blocks count 1, 2, 3, ... in 8 bits. The block just stored, sent again because its ACK
// was lost, is not stored twice; any other number out of turn is stored and flagged.
void CCcuUnit::OnFileBlock(const Frame& frame, std::string& sNote) {
  if (m_nOpenFile < 0) {
    sNote = "file block without a file header";
    return;
  }
  ReceivedFile& file = m_files[static_cast<std::size_t>(m_nOpenFile)];
  if (frame.byBlock == m_nLastBlock && frame.payload == m_lastBlock) {
    sNote = "file block " + std::to_string(frame.byBlock) + " received again";
    ++m_nDuplicateBlocks;
    return;
  }
  if (file.bComplete) {
    file.bBlockError = true;
    sNote = "file block after the last block";
    return;
  }
  std::uint8_t byExpected = static_cast<std::uint8_t>(m_nLastBlock < 0 ? 1 : m_nLastBlock + 1);
  if (frame.byBlock != byExpected) {
    file.bBlockError = true;
    sNote = "file block " + std::to_string(frame.byBlock) + " out of turn";
  }
  file.bytes.insert(file.bytes.end(), frame.payload.begin(), frame.payload.end());
  m_nLastBlock = frame.byBlock;
  m_lastBlock = frame.payload;
  if (frame.byType != PT_FILE_LAST_BLOCK) return;
  file.bComplete = true;
  if (file.dwDeclaredSize != file.bytes.size()) sNote = "file size differs from its header";
  if (file.cKind == 'i') {
    auto zero = std::find(file.bytes.begin(), file.bytes.end(), 0);
    m_sNewProgram.assign(file.bytes.begin(), zero);
    m_bNewProgram = true;
  }
  StoreFile(file, sNote);
}

// The unit restarts with the program it has received.
void CCcuUnit::OnProgramLoadEnd() {
  if (m_bNewProgram && m_config.bAdoptProgramVersion) m_sIos = m_sNewProgram;
  m_bNewProgram = false;
}

void CCcuUnit::StoreFile(const ReceivedFile& file, std::string& sNote) const {
  if (m_config.sStoreDir.empty()) return;
  std::filesystem::path path = std::filesystem::path(m_config.sStoreDir) / StoreName(file.sName);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.bytes.data()),
            static_cast<std::streamsize>(file.bytes.size()));
  if (!out) sNote = "cannot write " + path.string();
}

void CCcuUnit::OnSetupHeader(const Frame& frame, std::string& sNote) {
  if (frame.payload.size() < kFileHeaderBytes) {
    sNote = "setup header too short";
    return;
  }
  ReceivedFile file = ParseFileHeader(PT_SETUP_HEADER, frame.payload);
  file.bComplete = true;
  m_nSetupRecord = KeepFile(std::move(file));
}

// The setup texts (the moisture curve's name) belong to the setup announced last.
void CCcuUnit::OnSetupText(const Frame& frame) {
  if (m_nSetupRecord < 0) {
    ReceivedFile file;
    file.byHeaderType = PT_SETUP_HEADER;
    file.bComplete = true;
    m_nSetupRecord = KeepFile(std::move(file));
  }
  Bytes& bytes = m_files[static_cast<std::size_t>(m_nSetupRecord)].bytes;
  bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
}

// --- Display --------------------------------------------------------------------------

// The display message is 0x01, 0xB5, L + 1, the text, ',' and a check byte: the XOR of the
// bytes before it, raised by 0x20 when it is 0x20 or less. A good one is answered "shown"
// (0xA5 'S'); a bad one, or one that is to fail, asks for the message again (0xB5 'F'),
// three times in a row at most, then it is given up ('C').
void CCcuUnit::OnDisplay(const Frame& frame, std::vector<Reply>& out) {
  const Bytes& p = frame.payload;
  bool bGood = p.size() >= 5 && p[0] == 0x01 && p[2] >= 1 && p.size() == std::size_t{p[2]} + 4u &&
               p[p.size() - 2] == ',';
  if (bGood) {
    std::uint8_t byCheck = DisplayCheck(p, p.size() - 1);
    if (byCheck <= 0x20) byCheck = static_cast<std::uint8_t>(byCheck + 0x20);
    bGood = byCheck == p.back();
  }
  if (bGood) m_sDisplay.assign(p.begin() + 3, p.end() - 2);
  bool bFail = !bGood || m_nDisplayFailures > 0;
  if (!bFail) {
    ++m_nDisplayed;
    KeepText(m_displayed, m_sDisplay);
  }
  if (bGood && m_nDisplayFailures > 0) --m_nDisplayFailures;
  Bytes answer{0x01, 0xA5, 'S'};
  if (bFail && m_nEchoRequests < 3) {
    answer = {0x01, 0xB5, 'F'};
    ++m_nEchoRequests;
  } else if (bFail) {
    answer = {0x01, 0xA5, 'C'};
    m_nEchoRequests = 0;
  } else {
    m_nEchoRequests = 0;
  }
  answer.push_back(DisplayCheck(answer, answer.size()));
  out.push_back(Reply{0, Frame{frame.byId, UPT_DISPLAY, 0, answer}});
}

// --- Plant --------------------------------------------------------------------------------

// Letters, a zero byte, then a value per letter: 'I' as a 32-bit integer, every other
// letter as a 32-bit float, little-endian. At most as many letters as fit into a frame.
Bytes CCcuUnit::DataPayload(const std::string& sLetters, Clock::time_point now) {
  m_plant.Advance(now);
  std::string s = sLetters.substr(0, kMaxDataLetters);
  Bytes p(s.begin(), s.end());
  p.push_back(0);
  for (char c : s) {
    float f = m_plant.Reading(c, now);
    if (c == 'I')
      PutInt32(p, static_cast<std::int32_t>(f));
    else
      PutFloat(p, f);
  }
  return p;
}

void CCcuUnit::OnAnalogRequest(const Frame& frame, Clock::time_point now, std::vector<Reply>& out) {
  out.push_back(Reply{0, Frame{frame.byId, UPT_ANALOG, 0, DataPayload(LettersOf(frame.payload), now)}});
}

// Retare and set tare share packet type 135: each letter tares its bucket's channel (the
// letter in upper case). The answer carries the letters with the tares taken.
void CCcuUnit::OnRetare(const Frame& frame, Clock::time_point now, std::vector<Reply>& out) {
  std::string s = LettersOf(frame.payload).substr(0, kMaxDataLetters);
  Bytes p(s.begin(), s.end());
  p.push_back(0);
  for (char c : s) {
    char cChannel = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    PutFloat(p, m_plant.Tare(cChannel, now));
  }
  out.push_back(Reply{0, Frame{frame.byId, m_config.byRetareReplyType, 0, p}});
}

std::string CCcuUnit::GateStatusText(int nGate, bool bOpen) {
  return std::to_string(311 + 2 * nGate + (bOpen ? 1 : 0));
}

// Pairs of bucket code and action ('O' open, 'C' close). The unit reports the gate of the
// last pair when it has arrived: "311" + 2 x (gate - 1), plus 1 when it is open. A pair
// it cannot carry out is answered with an error text.
void CCcuUnit::OnCycleBucket(const Frame& frame, Clock::time_point now, std::vector<Reply>& out,
                             std::string& sNote) {
  const Bytes& p = frame.payload;
  int nLastGate = -1;
  for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
    int nGate = CPlant::GateOf(static_cast<char>(p[i]));
    if (nGate < 0 || (p[i + 1] != 'O' && p[i + 1] != 'C')) {
      nLastGate = -1;
      break;
    }
    m_plant.MoveGate(nGate, p[i + 1] == 'O', now);
    nLastGate = nGate;
  }
  if (nLastGate < 0) {
    sNote = "gate command not understood";
    out.push_back(Reply{0, Frame{frame.byId, UPT_ERROR_TEXT, 0, TextPayload("9301Bad gate command")}});
    return;
  }
  std::string sStatus = GateStatusText(nLastGate, m_plant.GateOpen(nLastGate));
  out.push_back(Reply{m_plant.GateTravelMs(), Frame{frame.byId, UPT_ERROR_TEXT, 0, TextPayload(sStatus)}});
}

Bytes CCcuUnit::SwitchPayload(Clock::time_point now) {
  m_plant.Advance(now);
  auto sw = m_plant.Switches(now);
  return Bytes(sw.begin(), sw.end());
}

// 'B' starts harvesting, and 'X' (sent right after it) or 'O' leaves the gates to the
// application. 'C' runs one cycle, which ends with the harvest data (137); 'F' reports the
// flush as triggered (143); 'E' ends harvesting (a cycle under way still ends).
void CCcuUnit::OnHarvest(const Frame& frame, Clock::time_point now, std::vector<Reply>& out,
                         std::string& sNote) {
  if (frame.payload.empty()) {
    sNote = "harvest command without a letter";
    return;
  }
  switch (frame.payload[0]) {
    case 'B':
      m_bHarvesting = true;
      m_bGateOverride = false;
      break;
    case 'X':
    case 'O': m_bGateOverride = true; break;
    case 'C':
      if (!m_bHarvesting)
        sNote = "harvest cycle before the harvest init";
      else if (m_harvestStep != HarvestStep::Idle)
        sNote = "harvest cycle while one is under way";
      else
        StartHarvestCycle(now);
      break;
    case 'F': out.push_back(Reply{0, Frame{0, UPT_FLUSH_TRIGGERED, 0, {}}, true}); break;
    case 'E': m_bHarvesting = false; break;
    default: sNote = "harvest command not understood"; break;
  }
}

// The hopper opens and drops a plot into the bin.
void CCcuUnit::StartHarvestCycle(Clock::time_point now) {
  m_plant.MoveGate(CPlant::GateOf('H'), true, now);
  m_harvestStep = HarvestStep::Filling;
  m_tHarvestStep = now + std::chrono::milliseconds(m_plant.GateTravelMs());
}

// The plot is in the bin: the hopper closes, the sample is counted and reported, and the
// bin is dumped unless the application has the gates.
void CCcuUnit::ReportHarvestCycle(Clock::time_point now, std::vector<Reply>& out) {
  m_plant.MoveGate(CPlant::GateOf('H'), false, now);
  m_plant.SetChannel('I', m_plant.Reading('I', now) + 1.0f, now);
  if (m_config.bHarvestCycleData)
    out.push_back(Reply{0, Frame{0, UPT_HARVEST_DATA, 0, DataPayload(m_config.sHarvestLetters, now)}, true});
  if (m_bGateOverride) {
    m_harvestStep = HarvestStep::Idle;
    return;
  }
  m_plant.MoveGate(CPlant::GateOf('P'), true, now);
  m_harvestStep = HarvestStep::Dumping;
  m_tHarvestStep = now + std::chrono::milliseconds(m_plant.GateTravelMs());
}

void CCcuUnit::Tick(Clock::time_point now, std::vector<Reply>& out) {
  if (m_harvestStep == HarvestStep::Idle || now < m_tHarvestStep) return;
  m_plant.Advance(now);
  if (m_harvestStep == HarvestStep::Filling) {
    ReportHarvestCycle(now, out);
    return;
  }
  // The bin is empty: its gate closes for the next cycle.
  m_plant.MoveGate(CPlant::GateOf('P'), false, now);
  m_harvestStep = HarvestStep::Idle;
}

Clock::time_point CCcuUnit::NextDue() const {
  return m_harvestStep == HarvestStep::Idle ? Clock::time_point::max() : m_tHarvestStep;
}

// --- NOVRAM -------------------------------------------------------------------------------

// 'S' with groups of 'F' and a float stores the values; 'R' asks for them back.
void CCcuUnit::OnNovram(const Frame& frame, std::vector<Reply>& out, std::string& sNote) {
  const Bytes& p = frame.payload;
  if (!p.empty() && p[0] == 'S') {
    std::vector<float> values;
    std::size_t i = 1;
    for (; i + 5 <= p.size() && p[i] == 'F'; i += 5) values.push_back(GetFloat(p, i + 1));
    if (i != p.size()) sNote = "NOVRAM store with bytes left over";
    m_novram = values;
  } else if (!p.empty() && p[0] == 'R') {
    out.push_back(Reply{0, Frame{frame.byId, UPT_NOVRAM, 0, NovramPayload()}});
  } else {
    sNote = "NOVRAM command not understood";
  }
}

// 'D', then 'F' and the float for each stored value, in the order they were stored.
Bytes CCcuUnit::NovramPayload() const {
  Bytes p{'D'};
  for (float f : m_novram) {
    p.push_back('F');
    PutFloat(p, f);
  }
  return p;
}

// --- Bulk density ---------------------------------------------------------------------

void CCcuUnit::OnBds(const Frame& frame, std::vector<Reply>& out, std::string& sNote) {
  Bytes answer = m_cup.Handle(frame.payload, sNote);
  if (!answer.empty()) out.push_back(Reply{0, Frame{frame.byId, UPT_BDS, 0, answer}});
}

}  // namespace ccusim
