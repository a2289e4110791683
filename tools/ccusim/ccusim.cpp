// The interface of the simulator: the unit's own frames and bytes sent on request, the
// faults, the unit's state, the logs and the waits. The line's start, stop, cut and
// restore are in ccusim_line.cpp.
#include "ccusim_impl.h"

#include <algorithm>

namespace ccusim {

// ---------------------------------------------------------------------------------------
// The interface
// ---------------------------------------------------------------------------------------

CCcuSim::CCcuSim(Config config) : m_p(std::make_unique<Impl>(config)) {}

// Stop() runs while m_p still exists: the unit's thread works on Impl, so it must have ended
// before the members are destroyed.
CCcuSim::~CCcuSim() { Stop(); }

// The frame enters the same queue as the unit's replies. The leading true (bOwnId) makes Queue
// replace packet id 0 with the unit's next own id, and Queue adds the configured reply delay here
// too.
void CCcuSim::SendFrame(std::uint8_t byType, const Bytes& payload, std::uint8_t byBlock) {
  std::lock_guard lock(m_p->mutex);
  m_p->Queue(Reply{0, Frame{0, byType, byBlock, payload}, true}, Clock::now());
  m_p->Wake();
}

void CCcuSim::SendText(std::uint8_t byType, const std::string& sText) {
  SendFrame(byType, TextPayload(sText));
}

void CCcuSim::SendErrorText(const std::string& sText) { SendText(UPT_ERROR_TEXT, sText); }

// GateOf gives a negative number for a bucket code without a gate; nothing is sent then.
void CCcuSim::SendGateStatus(char cBucket, bool bOpen) {
  int nGate = CPlant::GateOf(cBucket);
  if (nGate >= 0) SendErrorText(CCcuUnit::GateStatusText(nGate, bOpen));
}

void CCcuSim::SendData(std::uint8_t byType, const std::string& sLetters) {
  // The payload is a snapshot of the readings at this moment. Later plant changes do not alter it,
  // even if the frame waits in the queue or is sent again.
  Bytes payload = m_p->WithUnit([&](CCcuUnit& unit) { return unit.DataPayload(sLetters, Clock::now()); });
  SendFrame(byType, payload);
}

void CCcuSim::SendHarvestData() {
  // The letters are copied out first: this inner WithUnit call has returned before SendData makes
  // its own.
  SendData(UPT_HARVEST_DATA, m_p->WithUnit([](CCcuUnit& unit) { return unit.GetConfig().sHarvestLetters; }));
}

void CCcuSim::SendIosEvent(const std::string& sText) { SendText(UPT_IOS_EVENT, sText); }
void CCcuSim::SendWandData(const std::string& sText) { SendText(UPT_WAND_DATA, sText); }
void CCcuSim::SendFlushTriggered() { SendFrame(UPT_FLUSH_TRIGGERED, {}); }

void CCcuSim::SendNovram() {
  SendFrame(UPT_NOVRAM, m_p->WithUnit([](CCcuUnit& unit) { return unit.NovramPayload(); }));
}

void CCcuSim::SendSwitches() {
  SendFrame(UPT_SWITCHES, m_p->WithUnit([](CCcuUnit& unit) { return unit.SwitchPayload(Clock::now()); }));
}

// The braces make a payload of one byte with the value byId, not byId zero bytes.
void CCcuSim::SendMoistureSensorId(std::uint8_t byId) { SendFrame(UPT_MOISTURE_SENSOR_ID, {byId}); }

// Bypasses Queue and Transmit. The bytes therefore appear in no sent log, use up no armed fault
// and leave the ACK wait of a pending frame as it is.
void CCcuSim::SendRaw(const Bytes& bytes) {
  std::lock_guard lock(m_p->mutex);
  m_p->ToWire(bytes);
  m_p->Wake();
}

void CCcuSim::InjectFault(const Fault& fault) {
  std::lock_guard lock(m_p->mutex);
  // TakeFault hands a fault out before it counts down, so an entry with count 0 would still act
  // once; such entries are kept out here. Appending keeps the arming order, in which matching
  // faults are used.
  if (fault.nCount > 0) m_p->faults.push_back(fault);
  m_p->Wake();
}

// Acts on later frames only. What a fault has already done to bytes in the wire queue stays.
void CCcuSim::ClearFaults() {
  std::lock_guard lock(m_p->mutex);
  m_p->faults.clear();
}

void CCcuSim::SetSilent(bool bSilent) {
  std::lock_guard lock(m_p->mutex);
  // Silence keeps the pending frame and the queue. StartNext starts nothing while the flag is set.
  m_p->bSilent = bSilent;
  // The ACK wait starts afresh when the unit speaks again.
  if (!bSilent && m_p->pending) m_p->pending->bArmed = false;
  m_p->Wake();
}

void CCcuSim::SetVersions(const std::string& sFos, const std::string& sIos) {
  std::lock_guard lock(m_p->mutex);
  m_p->unit.SetVersions(sFos, sIos);
}

std::string CCcuSim::FosVersion() const {
  std::lock_guard lock(m_p->mutex);
  return m_p->unit.FosVersion();
}

std::string CCcuSim::IosVersion() const {
  std::lock_guard lock(m_p->mutex);
  return m_p->unit.IosVersion();
}

void CCcuSim::SetRetareReplyType(std::uint8_t byType) {
  m_p->WithUnit([&](CCcuUnit& unit) {
    // Works on a copy of the whole configuration, so that all other settings go back unchanged.
    Config config = unit.GetConfig();
    config.byRetareReplyType = byType;
    unit.SetConfig(config);
  });
}

std::string CCcuSim::LastRlCommand() const {
  // The lambda's deduced return type is a plain value, so the caller gets a copy that later
  // commands cannot change. The getters below rely on this too.
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.LastRl(); });
}

std::string CCcuSim::DisplayText() const {
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.DisplayText(); });
}

std::vector<std::string> CCcuSim::PrintedTexts() const {
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.Printed(); });
}

std::vector<std::string> CCcuSim::DisplayedTexts() const {
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.Displayed(); });
}

std::size_t CCcuSim::PrintedCount() const {
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.PrintedCount(); });
}

std::size_t CCcuSim::DisplayedCount() const {
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.DisplayedCount(); });
}

void CCcuSim::FailDisplays(int nCount) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.SetDisplayFailures(nCount); });
}

std::vector<float> CCcuSim::NovramValues() const {
  return m_p->WithUnit([](CCcuUnit& unit) { return unit.Novram(); });
}

void CCcuSim::SetNovramValues(const std::vector<float>& values) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.SetNovram(values); });
}

Bytes CCcuSim::BdsSetup() const {
  return m_p->WithUnit([](CCcuUnit& unit) {
    // The type needs its namespace here: inside the class, plain BdsSetup names this method.
    const ccusim::BdsSetup& setup = unit.Cup().Setup();
    return Bytes(setup.begin(), setup.end());
  });
}

void CCcuSim::SetBdsSetup(const Bytes& setup) {
  // Starts as zeros, so a short input is padded and a long one cut. With the 34-byte setup, 10
  // bytes given leave 24 zeros, and of 40 bytes the last 6 are ignored.
  ccusim::BdsSetup s{};
  std::copy_n(setup.begin(), std::min(setup.size(), s.size()), s.begin());
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Cup().SetSetup(s); });
}

std::vector<float> CCcuSim::CupReadings() const {
  return m_p->WithUnit([](CCcuUnit& unit) {
    BdsReadings r = unit.Cup().Readings();
    return std::vector<float>(r.begin(), r.end());
  });
}

void CCcuSim::FillCup(float fWeight) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Cup().Fill(fWeight); });
}

void CCcuSim::SetCupTilt(float fTilt) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Cup().SetTilt(fTilt); });
}

std::vector<CupCommand> CCcuSim::CupCommands() const {
  return m_p->WithUnit([](CCcuUnit& unit) {
    // A reference into the cup's own list, so the copy is made inside the lambda.
    const auto& commands = unit.Cup().Commands();
    return std::vector<CupCommand>(commands.begin(), commands.end());
  });
}

void CCcuSim::SetChannel(char cLetter, float fValue) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Plant().SetChannel(cLetter, fValue, Clock::now()); });
}

float CCcuSim::Reading(char cLetter) const {
  return m_p->WithUnit([&](CCcuUnit& unit) {
    // One time value serves both calls, so the reading belongs to the very instant the plant was
    // advanced to.
    Clock::time_point now = Clock::now();
    unit.Plant().Advance(now);
    return unit.Plant().Reading(cLetter, now);
  });
}

float CCcuSim::TareOf(char cLetter) const {
  return m_p->WithUnit([&](CCcuUnit& unit) { return unit.Plant().TareOf(cLetter); });
}

void CCcuSim::SetBatch(float fPlot, float fTest) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Plant().SetBatch(fPlot, fTest); });
}

void CCcuSim::SetSettleMs(std::uint32_t dwMs) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Plant().SetSettleMs(dwMs); });
}

void CCcuSim::SetGateTravelMs(std::uint32_t dwMs) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Plant().SetGateTravelMs(dwMs); });
}

bool CCcuSim::GateOpen(char cBucket) const {
  int nGate = CPlant::GateOf(cBucket);
  // An unknown bucket code counts as closed; the short circuit keeps the negative number away from
  // the plant.
  return nGate >= 0 && m_p->WithUnit([&](CCcuUnit& unit) { return unit.Plant().GateOpen(nGate); });
}

void CCcuSim::SetSwitches(std::uint8_t byAutoManual, std::uint8_t byToggles) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Plant().SetSwitches(byAutoManual, byToggles); });
}

void CCcuSim::SetLimitByte(int nLimit) {
  m_p->WithUnit([&](CCcuUnit& unit) { unit.Plant().SetLimitByte(nLimit); });
}

std::vector<LoggedFrame> CCcuSim::ReceivedFrames() const {
  std::lock_guard lock(m_p->mutex);
  // Copied under the mutex, because the unit's thread goes on adding and dropping entries.
  return {m_p->received.begin(), m_p->received.end()};
}

// Good check values are enough: a frame that a fault answered with NAK or silence is included, and
// so is its repetition.
std::vector<LoggedFrame> CCcuSim::ReceivedOfType(std::uint8_t byType) const {
  std::lock_guard lock(m_p->mutex);
  std::vector<LoggedFrame> out;
  for (const LoggedFrame& entry : m_p->received)
    if (entry.bGoodCheck && entry.frame.byType == byType) out.push_back(entry);
  return out;
}

std::vector<SentFrame> CCcuSim::SentFrames() const {
  std::lock_guard lock(m_p->mutex);
  return {m_p->sent.begin(), m_p->sent.end()};
}

std::vector<ReceivedFile> CCcuSim::Files() const {
  std::lock_guard lock(m_p->mutex);
  return m_p->unit.Files();
}

Counters CCcuSim::GetCounters() const {
  std::lock_guard lock(m_p->mutex);
  Counters counters = m_p->counters;
  // The reader keeps this count itself, so it is merged into the copy on each call.
  counters.nDroppedBytes = m_p->reader.DroppedBytes();
  return counters;
}

bool CCcuSim::Idle() const {
  std::lock_guard lock(m_p->mutex);
  // A frame of the unit's moves from scheduled or queue to pending and wire, so all of them must
  // be empty. During silence a queued frame is not started, and WaitIdle then runs into its
  // timeout.
  return !m_p->pending && m_p->queue.empty() && m_p->scheduled.empty() && m_p->wire.empty() &&
         m_p->inbound.empty();
}

bool CCcuSim::WaitUntil(const std::function<bool()>& pred, std::uint32_t dwTimeoutMs) const {
  Clock::time_point tEnd = Clock::now() + Ms(dwTimeoutMs);
  for (;;) {
    // Called without the mutex, since pred may use methods that lock it.
    if (pred()) return true;
    Clock::time_point now = Clock::now();
    // One last check catches a change since the test above. A timeout of 0 thus tests up to twice
    // and never sleeps.
    if (now >= tEnd) return pred();
    std::unique_lock lock(m_p->mutex);
    // A notification that comes between pred() and this wait is missed; the 10 ms limit bounds
    // that delay. With 4 ms left, it waits at most 4 ms.
    m_p->cv.wait_for(lock, std::min<Clock::duration>(tEnd - now, Ms(10)));
  }
}

bool CCcuSim::WaitForFrames(std::uint8_t byType, std::size_t nCount,
                            std::uint32_t dwTimeoutMs) const {
  // Counts everything in the log, not just frames after the call: with 2 already received, waiting
  // for one more takes nCount 3. A count above the log capacity cannot be reached.
  return WaitUntil([&] { return ReceivedOfType(byType).size() >= nCount; }, dwTimeoutMs);
}

bool CCcuSim::WaitIdle(std::uint32_t dwTimeoutMs) const {
  return WaitUntil([&] { return Idle(); }, dwTimeoutMs);
}

void CCcuSim::SetEventSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(m_p->mutex);
  m_p->sink = std::move(sink);
}

}  // namespace ccusim
