// A scripted serial line for the link protocol: each read takes the next step of the
// script (a byte, a silence, a failure), silence once the script is used up; every write
// is kept for inspection, and a write can be made to fail.
#pragma once

#include "link/PLMXCommsInternal.h"
#include "link/plmxcrc.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace mvdh {

using ByteVec = std::vector<std::uint8_t>;

// A frame as the unit puts it on the wire, with a correct check value unless bBadCheck.
inline ByteVec WireFrame(std::uint8_t byId, std::uint8_t byType, const ByteVec& payload,
                         bool bBadCheck = false) {
  ByteVec f{FRAME_START, static_cast<std::uint8_t>(payload.size() + FRAME_OVERHEAD), byId, byType,
            0, 0x01, 0x00};
  f.insert(f.end(), payload.begin(), payload.end());
  std::uint16_t w = CheckValue(f.data(), f.size());
  if (bBadCheck) w ^= 0x0101;
  f.push_back(static_cast<std::uint8_t>(w >> 8));
  f.push_back(static_cast<std::uint8_t>(w & 0xFF));
  return f;
}

inline ByteVec TextBytes(const std::string& s) { return ByteVec(s.begin(), s.end()); }

inline ByteVec Control(std::uint8_t byControl, std::uint8_t byId, bool bBadCheck = false) {
  return WireFrame(byId, PTYPE_CONTROL, {byControl, byId}, bBadCheck);
}

// An outgoing packet as the driver builds it.
inline OutgoingPacket Outgoing(std::uint8_t byType, std::uint8_t byId, const ByteVec& payload,
                               bool bReply, bool bEmulation = false) {
  OutgoingPacket out{};
  out.byEmulation = bEmulation ? 1 : 0;
  out.byReplyFlag = bReply ? 1 : 0;
  out.byFrame[0] = FRAME_START;
  out.byFrame[FRAME_LENGTH] = static_cast<std::uint8_t>(payload.size());
  out.byFrame[FRAME_PACKET_ID] = byId;
  out.byFrame[FRAME_TYPE] = byType;
  out.byFrame[5] = 0x01;
  for (std::size_t i = 0; i < payload.size(); ++i) out.byFrame[FRAME_PAYLOAD + i] = payload[i];
  return out;
}

class FakeLine : public CSerialLine {
 public:
  struct Step {
    enum Kind { Byte, Silence, Failure } kind;
    std::uint8_t by;
    int nError;
  };

  FakeLine& Bytes(const ByteVec& bytes) {
    for (std::uint8_t by : bytes) m_script.push_back({Step::Byte, by, 0});
    return *this;
  }
  FakeLine& Silence(int nReads = 1) {
    for (int i = 0; i < nReads; ++i) m_script.push_back({Step::Silence, 0, 0});
    return *this;
  }
  FakeLine& ReadFailure(int nError) {
    m_script.push_back({Step::Failure, 0, nError});
    return *this;
  }
  // The nth write call (0 first) fails with nError after taking nBytes of its bytes.
  void FailWrite(int nCall, int nError, std::size_t nBytes = 0) {
    m_nFailCall = nCall;
    m_nFailError = nError;
    m_nFailBytes = nBytes;
  }

  int ReadByte(std::uint8_t* pbyByte, std::uint32_t dwWaitMs, int* pnError) override {
    m_waits.push_back(dwWaitMs);
    if (m_script.empty()) return 0;
    Step step = m_script.front();
    m_script.pop_front();
    switch (step.kind) {
      case Step::Byte: *pbyByte = step.by; return 1;
      case Step::Silence: return 0;
      case Step::Failure: *pnError = step.nError; return -1;
    }
    return 0;
  }

  int Write(const std::uint8_t* pbyData, std::size_t nCount) override {
    int nCall = static_cast<int>(m_writes.size());
    if (nCall == m_nFailCall) {
      m_wire.insert(m_wire.end(), pbyData, pbyData + std::min(nCount, m_nFailBytes));
      m_writes.emplace_back(pbyData, pbyData + std::min(nCount, m_nFailBytes));
      return m_nFailError;
    }
    m_writes.emplace_back(pbyData, pbyData + nCount);
    m_wire.insert(m_wire.end(), pbyData, pbyData + nCount);
    return 0;
  }

  // The write calls as letters: 'F' a data frame, 'A' an ACK, 'N' a NAK, '?' other.
  std::string WriteKinds() const {
    std::string s;
    for (const ByteVec& w : m_writes) {
      if (w.size() == 11 && w[FRAME_TYPE] == PTYPE_CONTROL)
        s += w[FRAME_PAYLOAD] == CTRL_ACK ? 'A' : w[FRAME_PAYLOAD] == CTRL_NAK ? 'N' : '?';
      else
        s += 'F';
    }
    return s;
  }

  const std::vector<ByteVec>& Writes() const { return m_writes; }
  const ByteVec& Wire() const { return m_wire; }
  const std::vector<std::uint32_t>& Waits() const { return m_waits; }
  std::size_t Unread() const { return m_script.size(); }

 private:
  std::deque<Step> m_script;
  std::vector<ByteVec> m_writes;
  ByteVec m_wire;
  std::vector<std::uint32_t> m_waits;
  int m_nFailCall = -1;
  int m_nFailError = 0;
  std::size_t m_nFailBytes = 0;
};

// Thread events for a conversation run directly: a stop request after a number of checks,
// and a count of the frames read.
class FakeEvents : public CLinkEvents {
 public:
  int nStopAfterChecks = -1;  // -1: never
  int nChecks = 0;
  int nFramesRead = 0;
  bool StopRequested() override { return nStopAfterChecks >= 0 && nChecks++ >= nStopAfterChecks; }
  void FrameRead(const std::uint8_t*) override { ++nFramesRead; }
};

}  // namespace mvdh
