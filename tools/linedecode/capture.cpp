// Byte captures: the lines read into the bytes of each direction, the bytes framed by the
// library's own frame reader, and each frame matched with the control frame that answered
// it.
#include "linedecode.h"
#include "packets.h"
#include "records.h"

#include "link/PLMXCommsInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace mvdh;

namespace linedecode {

namespace {

// One line of the capture: bytes in one direction.
struct Chunk {
  int nLine = 0;
  std::optional<double> dTime;
  Direction dir = Direction::ToUnit;
};

// The bytes of one direction, each with the chunk it came in.
struct Stream {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> chunkOf;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A piece of a line for an error text: the start of a long one is enough.
std::string Quoted(std::string_view s) {
  constexpr std::size_t kShown = 40;
  return s.size() <= kShown ? PrintableText(s) : PrintableText(s.substr(0, kShown)) + "...";
}

// "[TIME] DIR HEX...": an empty error text when the line was read (perhaps with no bytes).
std::string ParseLine(std::string_view line, Chunk& chunk, std::vector<std::uint8_t>& bytes) {
  if (!line.empty() && line.front() != '>' && line.front() != '<') {
    std::size_t nEnd = 0;
    while (nEnd < line.size() && !IsBlank(line[nEnd])) ++nEnd;
    std::string sTime(line.substr(0, nEnd));
    char* pEnd = nullptr;
    double d = std::strtod(sTime.c_str(), &pEnd);
    if (pEnd != sTime.c_str() + sTime.size() || !std::isfinite(d))
      return "expected a time in seconds or '>' or '<', not \"" + Quoted(sTime) + "\"";
    chunk.dTime = d;
    line = Trim(line.substr(nEnd));
  }
  if (line.empty() || (line.front() != '>' && line.front() != '<'))
    return "expected '>' (host to unit) or '<' (unit to host)";
  chunk.dir = line.front() == '>' ? Direction::ToUnit : Direction::FromUnit;
  int nHigh = -1;
  for (char c : line.substr(1)) {
    if (IsBlank(c)) {
      if (nHigh >= 0) return "a byte needs two hexadecimal digits";
      continue;
    }
    int n = HexDigit(c);
    if (n < 0) return "not a hexadecimal digit: \"" + Quoted(std::string_view(&c, 1)) + "\"";
    if (nHigh < 0) {
      nHigh = n;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(nHigh << 4 | n));
      nHigh = -1;
    }
  }
  if (nHigh >= 0) return "a byte needs two hexadecimal digits";
  return {};
}

// One direction's bytes as the serial line the frame reader reads from. A byte that comes
// more than the reader's wait after the byte before it (both with times) is not there yet:
// the read times out, as it would have on the line.
class StreamLine final : public CSerialLine {
 public:
  StreamLine(const Stream& stream, const std::vector<Chunk>& chunks)
      : m_stream(stream), m_chunks(chunks) {}

  // The next read takes the byte at nPos whatever the pause before it.
  void StartAt(std::size_t nPos) {
    m_nPos = nPos;
    m_bFirst = true;
  }
  std::size_t Pos() const { return m_nPos; }

  int ReadByte(std::uint8_t* pbyByte, std::uint32_t dwWaitMs, int*) override {
    if (m_nPos >= m_stream.bytes.size()) return 0;
    if (!m_bFirst && PauseMs(m_nPos) > dwWaitMs) return 0;
    m_bFirst = false;
    *pbyByte = m_stream.bytes[m_nPos++];
    return 1;
  }
  int Write(const std::uint8_t*, std::size_t) override { return 0; }

 private:
  double PauseMs(std::size_t nPos) const {
    const Chunk& before = m_chunks[m_stream.chunkOf[nPos - 1]];
    const Chunk& now = m_chunks[m_stream.chunkOf[nPos]];
    return before.dTime && now.dTime ? (*now.dTime - *before.dTime) * 1000.0 : 0.0;
  }

  const Stream& m_stream;
  const std::vector<Chunk>& m_chunks;
  std::size_t m_nPos = 0;
  bool m_bFirst = true;
};

class CaptureReader {
 public:
  Decoding Read(std::string_view text);

 private:
  void ReadLines(std::string_view text);
  void FrameStream(Direction dir);
  Record Started(Direction dir, std::size_t nPos, Record::Kind kind) const;
  void AddJunk(Direction dir, std::size_t nFrom, std::size_t nTo);
  void AddFrame(Direction dir, std::size_t nFrom, std::size_t nTo, int nRead,
                const std::uint8_t* pbyFrame);
  void MatchAnswers();

  std::vector<Chunk> m_chunks;
  Stream m_streams[2];
  std::optional<double> m_dFirstTime;
  PacketReader m_packets;
  Decoding m_out;
};

Decoding CaptureReader::Read(std::string_view text) {
  ReadLines(text);
  FrameStream(Direction::ToUnit);
  FrameStream(Direction::FromUnit);
  // Both directions and the input errors in the order of the capture's lines.
  std::stable_sort(m_out.records.begin(), m_out.records.end(),
                   [](const Record& a, const Record& b) { return a.nLine < b.nLine; });
  MatchAnswers();
  m_out.summary.bTrace = false;
  CountRecords(m_out.records, m_out.summary);
  return std::move(m_out);
}

void CaptureReader::ReadLines(std::string_view text) {
  int nLine = 0;
  while (!text.empty()) {
    std::size_t nEnd = text.find('\n');
    std::string_view line = text.substr(0, nEnd);
    text = nEnd == std::string_view::npos ? std::string_view() : text.substr(nEnd + 1);
    ++nLine;
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    Chunk chunk;
    chunk.nLine = nLine;
    std::vector<std::uint8_t> bytes;
    std::string sError = ParseLine(line, chunk, bytes);
    if (!sError.empty()) {
      Record r;
      r.kind = Record::Kind::InputError;
      r.nLine = nLine;
      r.sText = sError;
      m_out.records.push_back(std::move(r));
      continue;
    }
    if (chunk.dTime && !m_dFirstTime) m_dFirstTime = chunk.dTime;
    Stream& stream = m_streams[static_cast<int>(chunk.dir)];
    stream.bytes.insert(stream.bytes.end(), bytes.begin(), bytes.end());
    stream.chunkOf.insert(stream.chunkOf.end(), bytes.size(), m_chunks.size());
    m_chunks.push_back(chunk);
  }
  m_out.summary.nLines = nLine;
}

// Frames one direction's bytes as the comms thread's reader does: bytes before a start
// byte are dropped, a frame runs as its length byte says, and a read that times out or
// meets the end of the capture inside a frame leaves a cut frame.
void CaptureReader::FrameStream(Direction dir) {
  const Stream& stream = m_streams[static_cast<int>(dir)];
  StreamLine line(stream, m_chunks);
  PLMXLink link(line);
  std::size_t nPos = 0;
  while (nPos < stream.bytes.size()) {
    auto itStart = std::find(stream.bytes.begin() + static_cast<std::ptrdiff_t>(nPos),
                             stream.bytes.end(), FRAME_START);
    std::size_t nStart = static_cast<std::size_t>(itStart - stream.bytes.begin());
    if (nStart > nPos) AddJunk(dir, nPos, nStart);
    if (nStart == stream.bytes.size()) break;
    std::uint8_t byFrame[RECEIVE_BUFFER_BYTES];
    line.StartAt(nStart);
    int nRead = link.ReadFrame(byFrame, true);
    AddFrame(dir, nStart, line.Pos(), nRead, byFrame);
    nPos = line.Pos();
  }
}

Record CaptureReader::Started(Direction dir, std::size_t nPos, Record::Kind kind) const {
  const Chunk& chunk = m_chunks[m_streams[static_cast<int>(dir)].chunkOf[nPos]];
  Record r;
  r.kind = kind;
  r.nLine = chunk.nLine;
  if (chunk.dTime) r.dTime = *chunk.dTime - *m_dFirstTime;
  r.dir = dir;
  return r;
}

void CaptureReader::AddJunk(Direction dir, std::size_t nFrom, std::size_t nTo) {
  Record r = Started(dir, nFrom, Record::Kind::Junk);
  const std::vector<std::uint8_t>& bytes = m_streams[static_cast<int>(dir)].bytes;
  r.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(nFrom),
                 bytes.begin() + static_cast<std::ptrdiff_t>(nTo));
  m_out.records.push_back(std::move(r));
}

void CaptureReader::AddFrame(Direction dir, std::size_t nFrom, std::size_t nTo, int nRead,
                             const std::uint8_t* pbyFrame) {
  Record r = Started(dir, nFrom, Record::Kind::Frame);
  const std::vector<std::uint8_t>& bytes = m_streams[static_cast<int>(dir)].bytes;
  r.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(nFrom),
                 bytes.begin() + static_cast<std::ptrdiff_t>(nTo));
  std::size_t n = r.bytes.size();
  if (n > FRAME_PACKET_ID) r.nId = r.bytes[FRAME_PACKET_ID];
  if (n > FRAME_TYPE) r.nType = r.bytes[FRAME_TYPE];
  if (n > FRAME_BLOCK) r.nBlock = r.bytes[FRAME_BLOCK];
  if (r.nType >= 0) {
    Contents c = m_packets.FromFrame(dir, r.bytes.data(), n);
    r.sName = std::move(c.sName);
    r.fields = std::move(c.fields);
  } else {
    r.sName = "Unknown";
  }
  int nLength = n > FRAME_LENGTH ? r.bytes[FRAME_LENGTH] : -1;
  if (nRead != 0) {
    r.damage = Record::Damage::Cut;
    r.sDamage = "cut after " + std::to_string(n) + " bytes" +
                (nLength >= 0 ? " of " + std::to_string(nLength) : "");
  } else if (nLength < FRAME_OVERHEAD) {
    r.check = Check::Bad;
    r.damage = Record::Damage::BadLength;
    r.sDamage = "length " + std::to_string(nLength) + " is below 9";
  } else {
    r.check = PLMXLink::FrameIsGood(pbyFrame) ? Check::Good : Check::Bad;
    if (r.check == Check::Bad) {
      r.damage = Record::Damage::BadCheck;
      r.sDamage = "bad check value";
    }
  }
  m_out.records.push_back(std::move(r));
}

bool IsAnswer(const Record& r) {
  if (r.kind != Record::Kind::Frame || r.nType != PTYPE_CONTROL || r.check != Check::Good)
    return false;
  std::uint8_t by = r.bytes.size() > FRAME_PAYLOAD ? r.bytes[FRAME_PAYLOAD] : 0;
  return by == CTRL_ACK || by == CTRL_NAK || by == CTRL_CAN;
}

Answer AnswerOf(const Record& control) {
  switch (control.bytes[FRAME_PAYLOAD]) {
    case CTRL_ACK: return Answer::Ack;
    case CTRL_NAK: return Answer::Nak;
    default: return Answer::Can;
  }
}

// A frame is answered by the first control frame the other side sends after it, when that
// carries its packet id; the answer joins the frame's record. A frame is sent again when
// its id and type are those of the frame before it in that direction and that one went
// unacknowledged or was damaged, or when it repeats that one byte for byte.
void CaptureReader::MatchAnswers() {
  std::vector<Record> kept;
  kept.reserve(m_out.records.size());
  std::optional<std::size_t> awaiting[2];  // per direction, index into kept
  std::optional<std::size_t> last[2];
  for (Record& r : m_out.records) {
    if (r.kind != Record::Kind::Frame) {
      kept.push_back(std::move(r));
      continue;
    }
    int nSide = static_cast<int>(r.dir);
    if (IsAnswer(r)) {
      std::optional<std::size_t>& target = awaiting[1 - nSide];
      if (target && kept[*target].nId == r.nId) {
        kept[*target].answer = AnswerOf(r);
        kept[*target].dAnswerTime = r.dTime;
        target.reset();
        continue;
      }
      kept.push_back(std::move(r));
      continue;
    }
    if (last[nSide]) {
      const Record& prev = kept[*last[nSide]];
      r.bResend = prev.nId == r.nId && prev.nType == r.nType &&
                  (prev.answer != Answer::Ack || prev.damage != Record::Damage::None ||
                   prev.bytes == r.bytes);
    }
    awaiting[nSide] = last[nSide] = kept.size();
    kept.push_back(std::move(r));
  }
  m_out.records = std::move(kept);
}

}  // namespace

Decoding DecodeCapture(std::string_view text) { return CaptureReader().Read(text); }

}  // namespace linedecode
