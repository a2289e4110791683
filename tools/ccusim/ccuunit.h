// The control unit's behaviour behind the link: what it does with each packet the device
// handler sends and which packets it answers with. It knows nothing of the wire; the
// simulator's link engine feeds it good frames and sends what it returns.
#pragma once

#include "ccucup.h"
#include "ccuplant.h"
#include "ccusim.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ccusim {

// A frame the unit wants sent, after a delay. A reply carries the packet id of the
// packet it answers; a frame of the unit's own takes the next id of the link.
struct Reply {
  std::uint32_t dwDelayMs = 0;
  Frame frame;
  bool bOwnId = false;
};

// Packet types of the device handler's packets (what the unit receives).
enum PacketType : std::uint8_t {
  PT_FILE_HEADER = 2,
  PT_FILE_BLOCK = 3,
  PT_FILE_LAST_BLOCK = 4,
  PT_DISPLAY = 9,
  PT_PRINT = 10,
  PT_VERSION_REQUEST = 11,
  PT_PROGRAM_LOAD = 13,
  PT_RL_COMMAND = 18,
  PT_SWITCH_QUERY = 21,
  PT_PROGRAM_LOAD_END = 29,
  PT_SETUP_HEADER = 129,
  PT_SETUP_TEXT = 130,
  PT_ANALOG_REQUEST = 131,
  PT_SANDM_CALIBRATION = 133,
  PT_CYCLE_BUCKET = 134,
  PT_RETARE = 135,
  PT_BT_HARVEST = 136,
  PT_INTERNAL_CALIBRATION = 142,
  PT_NOVRAM = 145,
  PT_BDS = 150,
};

// Packet types of the unit's packets (what the device handler receives).
enum UnitPacketType : std::uint8_t {
  UPT_DISPLAY = 9,
  UPT_ERROR_TEXT = 17,
  UPT_VERSION = 19,
  UPT_SWITCHES = 21,
  UPT_ANALOG = 132,
  UPT_RETARE_DATA = 135,
  UPT_HARVEST_DATA = 137,
  UPT_IOS_EVENT = 138,
  UPT_WAND_DATA = 140,
  UPT_FLUSH_TRIGGERED = 143,
  UPT_NOVRAM = 145,
  UPT_MOISTURE_SENSOR_ID = 146,
  UPT_BDS = 150,
};

class CCcuUnit {
 public:
  explicit CCcuUnit(const Config& config);

  // Whether the unit acknowledges a good packet of this type at all.
  bool Acknowledges(std::uint8_t byType) const;
  // Acts on one good packet of the device handler; appends the frames to send. A line
  // for the simulator's event output goes into sNote when something is off.
  void Handle(const Frame& frame, Clock::time_point now, std::vector<Reply>& out,
              std::string& sNote);
  // The unit's own timed work that is due by now (the steps of a harvest cycle); appends
  // the frames to send.
  void Tick(Clock::time_point now, std::vector<Reply>& out);
  // When the next step of that work is due; max() when none waits.
  Clock::time_point NextDue() const;

  // Payloads of the unit's own packets.
  Bytes DataPayload(const std::string& sLetters, Clock::time_point now);
  Bytes NovramPayload() const;
  Bytes SwitchPayload(Clock::time_point now);
  static std::string GateStatusText(int nGate, bool bOpen);

  void SetVersions(const std::string& sFos, const std::string& sIos);
  const std::string& FosVersion() const { return m_sFos; }
  const std::string& IosVersion() const { return m_sIos; }

  CPlant& Plant() { return m_plant; }
  const std::vector<ReceivedFile>& Files() const { return m_files; }
  unsigned DuplicateBlocks() const { return m_nDuplicateBlocks; }
  const std::vector<float>& Novram() const { return m_novram; }
  void SetNovram(const std::vector<float>& values) { m_novram = values; }
  CBdsCup& Cup() { return m_cup; }
  const std::string& DisplayText() const { return m_sDisplay; }
  // The print texts and good display texts received, oldest first (as many as the log
  // keeps), and how many came in all.
  const std::vector<std::string>& Printed() const { return m_printed; }
  const std::vector<std::string>& Displayed() const { return m_displayed; }
  std::size_t PrintedCount() const { return m_nPrinted; }
  std::size_t DisplayedCount() const { return m_nDisplayed; }
  void SetDisplayFailures(int n) { m_nDisplayFailures = n; }
  // The last "RL" command received ("RL0", "RL1"), empty before one.
  const std::string& LastRl() const { return m_sLastRl; }
  void SetConfig(const Config& config) { m_config = config; }
  const Config& GetConfig() const { return m_config; }

 private:
  void OnVersionRequest(const Frame& frame, std::vector<Reply>& out);
  int KeepFile(ReceivedFile file);
  void OnFileHeader(const Frame& frame, std::string& sNote);
  void OnFileBlock(const Frame& frame, std::string& sNote);
  void OnProgramLoadEnd();
  void OnSetupHeader(const Frame& frame, std::string& sNote);
  void OnSetupText(const Frame& frame);
  void OnDisplay(const Frame& frame, std::vector<Reply>& out);
  void OnAnalogRequest(const Frame& frame, Clock::time_point now, std::vector<Reply>& out);
  void OnRetare(const Frame& frame, Clock::time_point now, std::vector<Reply>& out);
  void OnCycleBucket(const Frame& frame, Clock::time_point now, std::vector<Reply>& out,
                     std::string& sNote);
  void OnHarvest(const Frame& frame, Clock::time_point now, std::vector<Reply>& out,
                 std::string& sNote);
  void StartHarvestCycle(Clock::time_point now);
  void ReportHarvestCycle(Clock::time_point now, std::vector<Reply>& out);
  void OnNovram(const Frame& frame, std::vector<Reply>& out, std::string& sNote);
  void OnBds(const Frame& frame, std::vector<Reply>& out, std::string& sNote);
  void StoreFile(const ReceivedFile& file, std::string& sNote) const;
  void KeepText(std::vector<std::string>& log, std::string sText) const;

  Config m_config;
  std::string m_sFos;
  std::string m_sIos;
  std::uint8_t m_byFosReplyId = 0;  // the packet id of the last FOS reply
  CPlant m_plant;
  std::vector<ReceivedFile> m_files;
  int m_nOpenFile = -1;        // index of the download under way (or just ended)
  std::uint8_t m_byHeaderId = 0;
  int m_nLastBlock = -1;       // block number last stored, -1 before the first
  Bytes m_lastBlock;
  unsigned m_nDuplicateBlocks = 0;
  std::string m_sNewProgram;   // version text of a program file received since the last 29
  bool m_bNewProgram = false;
  int m_nSetupRecord = -1;     // index of the last setup announcement (129)
  std::vector<float> m_novram;
  CBdsCup m_cup;
  std::string m_sDisplay;
  std::vector<std::string> m_printed;
  std::vector<std::string> m_displayed;
  std::size_t m_nPrinted = 0;
  std::size_t m_nDisplayed = 0;
  int m_nDisplayFailures = 0;
  int m_nEchoRequests = 0;
  std::string m_sLastRl;

  // The Bintrak harvest cycle: started ('B'), its gates left to the application after a
  // gate override ('X', 'O'), one cycle at a time ('C'): the hopper drops a plot into the
  // bin, the unit weighs and reports it, then dumps the bin.
  enum class HarvestStep { Idle, Filling, Dumping };
  bool m_bHarvesting = false;
  bool m_bGateOverride = false;
  HarvestStep m_harvestStep = HarvestStep::Idle;
  Clock::time_point m_tHarvestStep;
};

// The payload of a text packet: the text's bytes, no terminator, at most a frame's worth.
Bytes TextPayload(const std::string& sText);

}  // namespace ccusim
