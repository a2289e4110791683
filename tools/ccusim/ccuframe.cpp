/*
 * Builds frames for the line and takes received ones apart. BuildFrame lays out header, payload
 * and check value, and BuildControl uses it for short control frames. CFrameReader collects bytes
 * from a start byte on; Feed hands a full buffer to Finish, which fills m_last and empties the
 * buffer for the next frame.
 */
#include "ccuframe.h"

#include "link/plmxcrc.h"

#include <cstring>

namespace ccusim {

Bytes BuildFrame(const Frame& frame) {
  // The cut keeps the length byte in range: 246 + 9 = 255.
  std::size_t n = frame.payload.size() < kMaxPayload ? frame.payload.size() : kMaxPayload;
  Bytes bytes;
  bytes.reserve(n + kFrameOverhead);
  for (std::uint8_t by : {std::uint8_t{0x01}, static_cast<std::uint8_t>(n + kFrameOverhead),
                          frame.byId, frame.byType, frame.byBlock, std::uint8_t{0x01},
                          std::uint8_t{0x00}})
    bytes.push_back(by);
  for (std::size_t i = 0; i < n; ++i) bytes.push_back(frame.payload[i]);
  std::uint16_t wCheck = mvdh::CheckValue(bytes.data(), bytes.size());
  bytes.push_back(static_cast<std::uint8_t>(wCheck >> 8));
  bytes.push_back(static_cast<std::uint8_t>(wCheck & 0xFF));
  return bytes;
}

Bytes BuildControl(std::uint8_t byControl, std::uint8_t byId) {
  return BuildFrame(Frame{byId, kControlType, 0, Bytes{byControl, byId}});
}

void PutFloat(Bytes& b, float f) {
  std::uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  // Shifting makes the byte order independent of the host: 1.0f is 0x3F800000 and goes out as 00
  // 00 80 3F.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}

float GetFloat(const Bytes& b, std::size_t nAt) {
  std::uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w |= static_cast<std::uint32_t>(b[nAt + i]) << (8 * i);
  float f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}

CFrameReader::Event CFrameReader::Feed(std::uint8_t by) {
  if (m_buf.empty()) {
    if (by != 0x01) {
      ++m_nDropped;
      return Event::None;
    }
    m_buf.push_back(by);
    return Event::None;
  }
  m_buf.push_back(by);
  // A length below 9 names no frame; the id byte after it still says whom to NAK.
  if (m_buf.size() == 3 && m_buf[1] < kFrameOverhead) {
    m_nLastId = m_buf[2];
    m_buf.clear();
    return Event::BadLength;
  }
  // The header test matters for a length byte of 2: the sizes match at the second byte, and Finish
  // would read past the buffer. A length of 11 ends at the eleventh byte.
  if (m_buf.size() >= kHeaderBytes && m_buf.size() == m_buf[1]) return Finish();
  return Event::None;
}

CFrameReader::Event CFrameReader::Finish() {
  m_last.byId = m_buf[2];
  m_last.byType = m_buf[3];
  m_last.byBlock = m_buf[4];
  m_last.payload.assign(m_buf.begin() + kHeaderBytes, m_buf.end() - 2);
  m_nLastId = m_buf[2];
  // The check value run over the whole frame, its own two bytes included, is 0 when good.
  bool bGood = mvdh::CheckValue(m_buf.data(), m_buf.size()) == 0;
  m_buf.clear();
  return bGood ? Event::Frame : Event::BadCheck;
}

int CFrameReader::Abort() {
  // The id is the third byte, so a frame that stops after its length has none to report.
  int nId = m_buf.size() > 2 ? m_buf[2] : -1;
  m_buf.clear();
  return nId;
}

}  // namespace ccusim
