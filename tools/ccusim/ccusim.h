// The control-unit simulator: the unit's end of the serial line, on the master side of a
// pseudo-terminal pair. The device handler opens DevicePath() as its serial port.
//
// The simulator runs on a thread of its own. It reads every frame the device handler
// sends, verifies the check value, answers a good frame with ACK and a bad one with NAK,
// hands good frames to the unit's behaviour (version texts, file downloads, the plant
// model, ...), and sends the unit's replies and unasked packets as frames of its own: each
// is sent once, then again on NAK or when no ACK comes in time, a bounded number of times.
// Faults are injected on request. Every call below is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ccusim {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// One frame on the wire: header bytes 2 to 4 and the payload (the check value and the
// fixed bytes are the wire's business).
struct Frame {
  std::uint8_t byId = 0;
  std::uint8_t byType = 0;
  std::uint8_t byBlock = 0;
  Bytes payload;
};

// Frame type 16 carries ACK, NAK or CAN in its first payload byte.
constexpr std::uint8_t kControlType = 16;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kCan = 0x18;

struct Config {
  // Version texts answered to the requests 'F' and 'I' (packet type 11, reply 19).
  std::string sFosVersion = "FOS - CCUSIM 1.00";
  std::string sIosVersion = "IOS - CCUSIM 1.00";
  // After a program file has been downloaded and the program load ended (type 29), the
  // unit reports the file's version text (its bytes up to the first zero) as its IOS text.
  bool bAdoptProgramVersion = true;
  // Ahead of its reply to an 'I' version request the unit sends an IOS event (138) and
  // its last FOS reply once more, as a unit does that missed the host's ACK of that reply.
  bool bFramesAheadOfIosReply = false;
  // The program-load announcement (type 13) is not acknowledged unless this is set: the
  // unit drops into its loader at once.
  bool bAckProgramLoad = false;
  // The line at 9600 baud 8N1, both ways: a byte takes 10 bits, 1.04 ms, and the bytes of
  // one direction follow each other. Every byte the unit sends is written when its last
  // bit would have arrived, and every byte the device handler writes reaches the unit
  // only 1.04 ms after the one before it has (the unit reads, acknowledges and answers a
  // frame no sooner than the line could have carried it).
  bool bPaced = false;
  // How long the unit waits for the ACK of a frame of its own before sending it again,
  // counted from the frame's last byte, and how many times it sends it again before it
  // gives the frame up.
  std::uint32_t dwAckTimeoutMs = 2500;
  int nMaxResends = 3;
  // Replies carry the unit's own packet counter (the one its unasked frames take) instead
  // of the packet id of the packet they answer. A frame sent again keeps its id.
  bool bOwnReplyIds = false;
  // A frame of the device handler that stops arriving for this long is cut: it is NAKed
  // (when its packet id came) and the reader waits for the next start byte.
  std::uint32_t dwInterByteTimeoutMs = 200;
  // Delay before every reply frame (the unit's processing time).
  std::uint32_t dwReplyDelayMs = 0;
  // When set, every downloaded file is also written into this directory under its name.
  std::string sStoreDir;
  // The packet type of the answer to a retare or set-tare request (135 or 132).
  std::uint8_t byRetareReplyType = 135;
  // How long a gate takes to move; its status is reported when it has arrived.
  std::uint32_t dwGateTravelMs = 100;
  // Time constant with which weights settle at a new value (0: at once).
  std::uint32_t dwSettleMs = 0;
  // A Bintrak harvest cycle ("C", packet type 136) is answered with harvest data (137)
  // carrying these letters: total weight, test weight, moisture, sample count ('I', an
  // integer that counts the cycles).
  bool bHarvestCycleData = true;
  std::string sHarvestLetters = "PMDI";
  // Frames kept in the received and sent logs, files kept as received, and print and
  // display texts kept (oldest dropped first).
  std::size_t nLogCapacity = 100000;
  // When set, every byte read from and written to the line goes into this file as a byte
  // capture: lines of seconds since Start(), '>' (from the device handler) or '<' (from
  // the unit) and the bytes in hexadecimal.
  std::string sCaptureFile;
};

// Counters of the link, from the start of the simulator.
struct Counters {
  unsigned nFramesReceived = 0;   // whole frames with a good check value, control frames too
  unsigned nBadCheck = 0;         // frames with a wrong check value (NAKed, control frames dropped)
  unsigned nBadLength = 0;        // frames whose length byte is below 9 (NAKed)
  unsigned nCutFrames = 0;        // frames that stopped arriving (NAKed when the id came)
  unsigned nDroppedBytes = 0;     // bytes before a start byte
  unsigned nAcksReceived = 0;     // ACKs matching the frame the unit waits for
  unsigned nNaksReceived = 0;     // NAKs matching the frame the unit waits for
  unsigned nStrayControl = 0;     // control frames for no frame of the unit's, or unknown
  unsigned nAcksSent = 0;
  unsigned nNaksSent = 0;
  unsigned nCansSent = 0;
  unsigned nFramesSent = 0;       // frames of the unit's own, first transmissions
  unsigned nResends = 0;          // transmissions after a NAK or a missing ACK
  unsigned nGivenUp = 0;          // frames of the unit's own never acknowledged
  unsigned nIgnored = 0;          // good frames left unanswered (silence, faults)
  unsigned nDuplicateBlocks = 0;  // file blocks received again and not stored twice
  unsigned nRepliesWithheld = 0;  // frames taken whose replies a fault kept back
};

// How the unit reacted to a received frame.
enum class Reaction { None, Ack, Nak, Can, Silent };

// One frame received from the device handler, in arrival order.
struct LoggedFrame {
  std::uint32_t dwTimeMs = 0;  // milliseconds since Start()
  Clock::time_point tWhen;     // when its last byte reached the unit
  Frame frame;
  bool bGoodCheck = true;
  Reaction reaction = Reaction::None;
  Clock::time_point tFirstByte;  // when the device handler's start byte came off the line
};

// One frame the unit put on the wire (every transmission, control frames too).
struct SentFrame {
  std::uint32_t dwTimeMs = 0;
  Frame frame;
  bool bResend = false;
  // When its last byte had been written to the line (taken right after the write, so
  // never early); unset (the epoch) until then, and for good when the line was cut first
  // or the transmission was dropped.
  Clock::time_point tOnWire{};
};

// Faults injected on request. Each armed fault acts on the next matching event(s) and is
// used up after nCount of them.
enum class FaultKind {
  // On the device handler's next good data frames:
  Nak,       // answered with NAK instead of ACK, not acted on
  Can,       // answered with CAN, not acted on
  Ignore,    // neither acknowledged nor acted on (silence, as if the frame was lost)
  NoReply,   // acknowledged and acted on, but the reply is never sent (a large nCount
             // keeps a unit that acknowledges but never answers: the overdue-reply path)
  // On the unit's next transmissions (see FaultTarget):
  CorruptCheck,  // sent with a wrong check value
  Drop,          // not put on the wire at all (lost on the line)
  Truncate,      // only its first nParam bytes are sent
  Duplicate,     // sent twice in a row
  Garbage,       // nParam garbage bytes (no start byte among them) go out before it
  CutLine,       // the line is cut (master closed) after nParam bytes of it
};

// Which of the unit's transmissions a transmission fault applies to.
enum class FaultTarget { Data, Control, Any };

struct Fault {
  FaultKind kind = FaultKind::Nak;
  int nCount = 1;
  int nParam = 0;
  FaultTarget target = FaultTarget::Data;
};

// A file the unit received: a download (packet type 2 header, 3 blocks, 4 last block) or a
// setup announcement (packet type 129 header with the texts of the 130 packets after it).
struct ReceivedFile {
  std::uint8_t byHeaderType = 2;   // 2 or 129
  std::string sDrive;               // "F:" or "R:"
  std::string sName;                // "DIZA-IOS.1"
  char cKind = 0;                   // 'i' program, 'D' setup
  std::uint32_t dwDeclaredSize = 0;
  Bytes bytes;
  bool bComplete = false;           // the last block came (always true for 129)
  bool bBlockError = false;         // a block came out of order
};

// One sub-command the bulk density cup received (packet type 150): its letter and the
// counter byte after it.
struct CupCommand {
  char cLetter = 0;
  std::uint8_t byCounter = 0;
  bool operator==(const CupCommand&) const = default;
};

class CCcuSim {
 public:
  explicit CCcuSim(Config config = {});
  ~CCcuSim();
  CCcuSim(const CCcuSim&) = delete;
  CCcuSim& operator=(const CCcuSim&) = delete;

  // Opens the pseudo-terminal pair (raw mode on the device side) and the capture file, if
  // one is named, and starts the unit's thread. Returns 0 or the errno value of the failed
  // call.
  int Start();
  // Stops the thread and closes the line. Also done by the destructor.
  void Stop();
  // The device path the device handler opens ("/dev/pts/N"); empty before Start().
  std::string DevicePath() const;

  // --- Sending on its own -------------------------------------------------------------
  // Queues a frame of the unit's own (the unit's packet id counter gives the id).
  void SendFrame(std::uint8_t byType, const Bytes& payload, std::uint8_t byBlock = 0);
  void SendText(std::uint8_t byType, const std::string& sText);
  // Bytes put on the wire as they are, now (no frame, no ACK awaited).
  void SendRaw(const Bytes& bytes);
  // Packets the unit sends unasked:
  void SendErrorText(const std::string& sText);   // 17, e.g. "1234Sensor fault"
  void SendGateStatus(char cBucket, bool bOpen);   // 17, "311" to "318"
  // A data packet (132 analog data, 137 harvest data) with the plant's readings of the
  // letters, in their order.
  void SendData(std::uint8_t byType, const std::string& sLetters);
  void SendHarvestData();                          // 137 with the harvest letters
  void SendIosEvent(const std::string& sText);    // 138; the first byte is the action code
  void SendWandData(const std::string& sText);    // 140
  void SendFlushTriggered();                       // 143
  void SendNovram();                               // 145: 'D' and the stored values
  void SendSwitches();                             // 21: the three switch bytes
  void SendMoistureSensorId(std::uint8_t byId);   // 146

  // --- Faults -------------------------------------------------------------------------
  void InjectFault(const Fault& fault);
  void ClearFaults();
  // Silent: every frame is read and logged but nothing is answered or sent.
  void SetSilent(bool bSilent);
  // Closes the master side now: the device handler's reads and writes fail, and bytes it
  // has not read yet are lost. The unit goes on answering calls; the line stays cut.
  void CutLine();
  bool LineCut() const;
  // Brings a cut line back on a new pseudo-terminal: DevicePath() names the new device.
  // Frames that were on the cut line are lost. Returns 0 (also when the line was not cut)
  // or the errno value of the failed call.
  int RestoreLine();
  void SetPaced(bool bPaced);

  // --- The unit's state ---------------------------------------------------------------
  void SetVersions(const std::string& sFos, const std::string& sIos);
  std::string FosVersion() const;
  std::string IosVersion() const;
  void SetRetareReplyType(std::uint8_t byType);
  // The last "RL" command received ("RL0" starts the unit), empty before one.
  std::string LastRlCommand() const;
  // The text of the last display message shown.
  std::string DisplayText() const;
  // Every print text received (as sent, with its "\n") and every display text shown,
  // oldest first.
  std::vector<std::string> PrintedTexts() const;
  std::vector<std::string> DisplayedTexts() const;
  // How many print texts and good display texts came in all (the logs above keep the
  // newest of them).
  std::size_t PrintedCount() const;
  std::size_t DisplayedCount() const;
  // The next n good display messages are reported as failed (the unit asks for them again).
  void FailDisplays(int nCount);
  // NOVRAM values in the order the last store ('S') gave them.
  std::vector<float> NovramValues() const;
  void SetNovramValues(const std::vector<float>& values);
  // The bulk density cup (see ccucup.h): its 34-byte setup, its ten readings as they
  // stand, grain poured into it, the tilt its accelerometer reads, and every sub-command
  // it received, oldest first.
  Bytes BdsSetup() const;
  void SetBdsSetup(const Bytes& setup);
  std::vector<float> CupReadings() const;
  void FillCup(float fWeight);
  void SetCupTilt(float fTilt);
  std::vector<CupCommand> CupCommands() const;

  // --- The plant (see ccuplant.h) -----------------------------------------------------
  // Sets a channel's raw value (settled at once); Reading() is raw less tare.
  void SetChannel(char cLetter, float fValue);
  float Reading(char cLetter) const;
  float TareOf(char cLetter) const;
  // The grain one hopper opening drops into the plot bucket and the test chamber.
  void SetBatch(float fPlot, float fTest);
  void SetSettleMs(std::uint32_t dwMs);
  void SetGateTravelMs(std::uint32_t dwMs);
  // Gate state by bucket code 'H', 'T', 'P' or 'A' (the state it moves to).
  bool GateOpen(char cBucket) const;
  void SetSwitches(std::uint8_t byAutoManual, std::uint8_t byToggles);
  // The limit byte; -1 makes it follow the gates again.
  void SetLimitByte(int nLimit);

  // --- Inspection ---------------------------------------------------------------------
  std::vector<LoggedFrame> ReceivedFrames() const;
  // The received data frames of one packet type.
  std::vector<LoggedFrame> ReceivedOfType(std::uint8_t byType) const;
  std::vector<SentFrame> SentFrames() const;
  std::vector<ReceivedFile> Files() const;
  Counters GetCounters() const;
  // True when the unit has nothing left to send, no ACK to wait for and no byte of the
  // device handler still on its way to it.
  bool Idle() const;

  // Waits until pred() holds (checked whenever something happens and every 10 ms), at
  // most dwTimeoutMs; returns pred()'s last value. pred may call this object's methods.
  bool WaitUntil(const std::function<bool()>& pred, std::uint32_t dwTimeoutMs) const;
  // Waits until at least nCount good data frames of the type have been received.
  bool WaitForFrames(std::uint8_t byType, std::size_t nCount, std::uint32_t dwTimeoutMs) const;
  bool WaitIdle(std::uint32_t dwTimeoutMs) const;

  // A line of text per event (frames, faults, errors), for a verbose program; called on
  // the unit's thread. Set before Start().
  void SetEventSink(std::function<void(const std::string&)> sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_p;
};

}  // namespace ccusim
