// The communication trace: every line of every trace flag, as standard error or the
// diagnostic log holds it. The frame lines ("[PDD->CCU]", "[PDD<-CCU]") become frames,
// with the payload texts the trace and the log's frame lines carry; every other trace line
// becomes an event.
//
// The trace does not carry packet ids, and for the unit's control frames it says only
// that one came: the answer to a frame sent is then taken from what follows, a NAK when
// the same frame goes out again before anything else arrives, else an ACK; such answers
// are marked as inferred.
#include "linedecode.h"
#include "packets.h"
#include "records.h"

#include "driver/pdd.h"
#include "platform/MVDeviceCommLog.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>

using namespace mvdh;

namespace linedecode {

namespace {

// Family tags of the trace lines, and the tags of the log lines that belong with them.
constexpr std::string_view kTags[] = {"App->Dev", "App<-Dev", "Dev->PDD", "Dev<-PDD", "DH<-MR",
                                      "DH->MR",   "PDD->CCU", "PDD<-CCU", "PDD->MR",  "PDD<-MR",
                                      "PDD",      "Dev->Win", "Dev"};

constexpr std::string_view kSent = "SendTtoCCU;MsgType=";
constexpr std::string_view kSentPayload = "; Msg:'";
constexpr std::string_view kRead = "Read from CCU; Message Type=";
constexpr std::string_view kAckSent = "Send to CCU; ACK Message Type=";
constexpr std::string_view kNakSent = "Send to CCU; NAK Message Type=";
constexpr std::string_view kFrameLog = "-ReadCCUPacket:Type:";
constexpr std::string_view kFrameLogPayload = "Msg:(";
constexpr std::string_view kCutInFrame = "ERROR_RX_TIMEOUT_IN_RX";
constexpr std::string_view kTimeout = "ERROR_RX_TIMEOUT";

// A trace line is formatted into TRACE_TEXT_CHARS wide characters, each at most four bytes
// of UTF-8.
constexpr std::size_t kMaxTraceLineBytes = 4 * TRACE_TEXT_CHARS;
// A counter holds at most this many records for the lines to come.
constexpr std::size_t kMaxHeldRecords = 256;

struct TraceLine {
  std::string_view tag;
  std::optional<std::uint32_t> tick;
  std::string text;  // what follows the tick
};

// "2026-12-18 14:03:06.123 cat=2 lvl=3 ...": a line of the diagnostic log, which writes
// the line ends inside a message as \n and \r.
bool IsLogLine(std::string_view line) {
  return line.size() > 28 && line[4] == '-' && line[7] == '-' && line[10] == ' ' &&
         line[13] == ':' && line[16] == ':' && line[19] == '.' && line.substr(23, 5) == " cat=";
}

std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == 'r')) {
      out += s[++i] == 'n' ? '\n' : '\r';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first "[TAG]" of a known family in the line, with the tick in parentheses after it
// when there is one. Of the diagnostic log only the communication category (2) counts: its
// other lines use some of the tags too.
bool FindTraceLine(std::string_view line, TraceLine& out) {
  bool bLog = IsLogLine(line);
  if (bLog && line.substr(23, 7) != " cat=2 ") return false;
  for (std::size_t nAt = line.find('['); nAt != std::string_view::npos;
       nAt = line.find('[', nAt + 1)) {
    std::string_view rest = line.substr(nAt + 1);
    for (std::string_view tag : kTags) {
      if (rest.size() <= tag.size() || rest.substr(0, tag.size()) != tag || rest[tag.size()] != ']')
        continue;
      out.tag = tag;
      rest.remove_prefix(tag.size() + 1);
      std::size_t nClose = rest.find(')');
      if (!rest.empty() && rest.front() == '(' && nClose != std::string_view::npos && nClose > 1) {
        std::string sTick(rest.substr(1, nClose - 1));
        char* pEnd = nullptr;
        long long n = std::strtoll(sTick.c_str(), &pEnd, 10);
        if (*pEnd == 0) {
          out.tick = static_cast<std::uint32_t>(n);
          rest.remove_prefix(nClose + 1);
        }
      }
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      out.text = bLog ? Unescape(rest) : std::string(rest);
      return true;
    }
  }
  return false;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

int NumberAfter(std::string_view s, std::string_view prefix) {
  return std::atoi(std::string(s.substr(prefix.size())).c_str());
}

// A frame line's payload: the text after the opening mark up to the closing one, which
// ends the line; without it the payload runs on (on standard error, a payload with a line
// end goes on in the next line) or the log cut the line.
struct PayloadText {
  int nType = -1;
  std::string text;
  bool bClosed = false;
};

bool ParsePayloadLine(const TraceLine& t, PayloadText& out) {
  std::string_view text = t.text;
  std::string_view open = kSentPayload;
  char cClose = '\'';
  if (t.tag == "PDD->CCU" && StartsWith(text, kSent)) {
    out.nType = NumberAfter(text, kSent);
  } else if (t.tag == "PDD" && StartsWith(text, kFrameLog)) {
    out.nType = NumberAfter(text, kFrameLog);
    open = kFrameLogPayload;
    cClose = ')';
  } else {
    return false;
  }
  std::size_t nAt = text.find(open);
  if (nAt == std::string_view::npos) return true;
  std::string_view payload = text.substr(nAt + open.size());
  out.bClosed = !payload.empty() && payload.back() == cClose;
  if (out.bClosed) payload.remove_suffix(1);
  out.text = payload;
  return true;
}

}  // namespace

// Reads the trace line by line. The records that lines still to come may change are held:
// the last frame sent (an answer or its resend marks it), the unit's frame that waits for
// its answer, the unit's last frame (its resend looks back to it), and every record after
// the oldest of them. The records before are settled: counted into the summary and, for a
// whole decoding, kept.
class TraceReader {
 public:
  explicit TraceReader(bool bKeepRecords) : m_bKeepRecords(bKeepRecords) {
    m_out.summary.bTrace = true;
  }
  // A whole trace; a payload with line ends may run over the lines after it.
  Decoding Read(std::string_view text);
  // One more line; each line stands alone.
  void Feed(std::string_view line);
  Summary Counts() const;
  std::size_t Held() const { return m_held.size(); }

 private:
  // The trace line in the input line; nullopt (and counted) for a line that is none.
  std::optional<TraceLine> TraceLineOf(std::string_view& line);
  void OnLine(int nLine, const TraceLine& t, const PayloadText* pPayload);
  Record& Add(int nLine, const TraceLine& t, Record::Kind kind, Direction dir);
  // The line's time in seconds since the first tick of the trace.
  std::optional<double> Seconds(const TraceLine& t);
  void OnSent(Record& r, const PayloadText& payload);
  void OnReceived(int nLine, const TraceLine& t, int nType);
  void OnAnswerSent(int nLine, const TraceLine& t, Answer answer);
  static void SetPayload(Record& r, Contents c, bool bCut);
  // Settles the records no line to come can change (bAll: every record).
  void Settle(bool bAll);

  // Records by their index in the trace: the held ones are from m_nFirst on.
  Record& At(std::size_t nIndex) { return m_held[nIndex - m_nFirst]; }
  std::size_t NextIndex() const { return m_nFirst + m_held.size(); }

  const bool m_bKeepRecords;
  PacketReader m_packets;
  Decoding m_out;
  std::deque<Record> m_held;
  std::size_t m_nFirst = 0;
  std::optional<std::uint32_t> m_firstTick;
  std::optional<std::size_t> m_lastSent;  // the last frame sent
  std::string m_sLastSentText;
  bool m_bReceivedSinceSend = false;          // a frame of the unit's came since
  std::optional<std::size_t> m_awaitingAck;   // a frame of the unit's not yet answered
  std::optional<std::size_t> m_lastReceived;  // the last frame of the unit's
  std::optional<PayloadText> m_frameLog;      // the log's copy of the frame being read
};

std::optional<TraceLine> TraceReader::TraceLineOf(std::string_view& line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  TraceLine t;
  if (FindTraceLine(line, t)) return t;
  if (line.find_first_not_of(" \t") != std::string_view::npos) ++m_out.summary.nOtherLines;
  return std::nullopt;
}

Decoding TraceReader::Read(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nEnd = text.find('\n');
    lines.push_back(text.substr(0, nEnd));
    text = nEnd == std::string_view::npos ? std::string_view() : text.substr(nEnd + 1);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int nLine = static_cast<int>(i) + 1;
    std::string_view line = lines[i];
    std::optional<TraceLine> t = TraceLineOf(line);
    if (!t) continue;
    PayloadText payload;
    bool bPayload = ParsePayloadLine(*t, payload);
    // On standard error a payload with line ends runs over the lines after it, as far as
    // a trace line can reach.
    TraceLine next;
    while (bPayload && !payload.bClosed && !IsLogLine(line) && i + 1 < lines.size() &&
           t->text.size() < kMaxTraceLineBytes && !FindTraceLine(lines[i + 1], next)) {
      t->text += "\n" + std::string(lines[++i]);
      ParsePayloadLine(*t, payload);
    }
    OnLine(nLine, *t, bPayload ? &payload : nullptr);
  }
  m_out.summary.nLines = static_cast<int>(lines.size());
  Settle(true);
  return std::move(m_out);
}

void TraceReader::Feed(std::string_view line) {
  const int nLine = ++m_out.summary.nLines;
  std::optional<TraceLine> t = TraceLineOf(line);
  if (!t) return;
  PayloadText payload;
  bool bPayload = ParsePayloadLine(*t, payload);
  OnLine(nLine, *t, bPayload ? &payload : nullptr);
  Settle(false);
}

Summary TraceReader::Counts() const {
  Summary s = m_out.summary;
  for (const Record& r : m_held) CountRecord(r, s);
  return s;
}

void TraceReader::Settle(bool bAll) {
  std::size_t nKeepFrom = NextIndex();
  if (!bAll)
    for (const std::optional<std::size_t>& held : {m_lastSent, m_awaitingAck, m_lastReceived})
      if (held) nKeepFrom = std::min(nKeepFrom, *held);
  // A long stretch without frames (events alone) settles all but the newest records, as
  // they stand; the frames they no longer find count as they were.
  if (!m_bKeepRecords && NextIndex() - nKeepFrom > kMaxHeldRecords) {
    nKeepFrom = NextIndex() - kMaxHeldRecords;
    for (std::optional<std::size_t>* pHeld : {&m_lastSent, &m_awaitingAck, &m_lastReceived})
      if (*pHeld && **pHeld < nKeepFrom) pHeld->reset();
  }
  for (; m_nFirst < nKeepFrom; ++m_nFirst) {
    CountRecord(m_held.front(), m_out.summary);
    if (m_bKeepRecords) m_out.records.push_back(std::move(m_held.front()));
    m_held.pop_front();
  }
}

Record& TraceReader::Add(int nLine, const TraceLine& t, Record::Kind kind, Direction dir) {
  Record r;
  r.kind = kind;
  r.nLine = nLine;
  r.dir = dir;
  r.dTime = Seconds(t);
  m_held.push_back(std::move(r));
  return m_held.back();
}

std::optional<double> TraceReader::Seconds(const TraceLine& t) {
  if (!t.tick) return std::nullopt;
  if (!m_firstTick) m_firstTick = t.tick;
  // The tick count wraps; the difference does not.
  return static_cast<std::uint32_t>(*t.tick - *m_firstTick) / 1000.0;
}

void TraceReader::SetPayload(Record& r, Contents c, bool bCut) {
  r.sName = std::move(c.sName);
  r.fields = std::move(c.fields);
  if (bCut) r.fields.push_back(Field{"note", "payload cut in the trace", Field::Kind::Word});
}

void TraceReader::OnLine(int nLine, const TraceLine& t, const PayloadText* pPayload) {
  std::string_view text = t.text;
  if (pPayload && t.tag == "PDD") {
    m_frameLog = *pPayload;  // the frame read lines that follow take it
  } else if (pPayload) {
    OnSent(Add(nLine, t, Record::Kind::Frame, Direction::ToUnit), *pPayload);
  } else if (t.tag == "PDD<-CCU" && StartsWith(text, kRead)) {
    OnReceived(nLine, t, NumberAfter(text, kRead));
  } else if (t.tag == "PDD->CCU" && (StartsWith(text, kAckSent) || StartsWith(text, kNakSent))) {
    OnAnswerSent(nLine, t, StartsWith(text, kAckSent) ? Answer::Ack : Answer::Nak);
  } else if (t.tag == "PDD" && text.find(kCutInFrame) != std::string_view::npos) {
    Record& r = Add(nLine, t, Record::Kind::Frame, Direction::FromUnit);
    r.sName = "Unknown";
    r.damage = Record::Damage::Cut;
    r.sDamage = "cut: the unit stopped inside the frame";
    m_awaitingAck = m_lastReceived = NextIndex() - 1;
  } else {
    if (t.tag == "PDD" && text.find(kTimeout) != std::string_view::npos) ++m_out.summary.nTimeouts;
    Record& r = Add(nLine, t, Record::Kind::Event, Direction::ToUnit);
    r.sTag = t.tag;
    r.sText = text;
  }
}

void TraceReader::OnSent(Record& r, const PayloadText& payload) {
  r.nType = payload.nType;
  SetPayload(r, m_packets.FromTraceText(Direction::ToUnit, payload.nType, payload.text),
             !payload.bClosed);
  std::size_t nIndex = NextIndex() - 1;
  if (m_lastSent && !m_bReceivedSinceSend) {
    Record& prev = At(*m_lastSent);
    if (prev.nType == r.nType && m_sLastSentText == payload.text &&
        !(prev.answer == Answer::Ack && !prev.bAnswerInferred)) {
      r.bResend = true;
      if (prev.answer == Answer::Ack) prev.answer = Answer::Nak;
    }
  }
  m_lastSent = nIndex;
  m_sLastSentText = payload.text;
  m_bReceivedSinceSend = false;
}

void TraceReader::OnReceived(int nLine, const TraceLine& t, int nType) {
  std::optional<PayloadText> logged;
  if (m_frameLog && m_frameLog->nType == nType) logged = m_frameLog;
  m_frameLog.reset();
  if (nType == PTYPE_CONTROL && m_lastSent && At(*m_lastSent).answer == Answer::None) {
    // Without the log's copy of the control frame the answer is taken as an ACK until
    // the frame goes out again.
    std::uint8_t by = logged && !logged->text.empty() ? logged->text[0] : 0;
    Answer answer = !logged          ? Answer::Ack
                    : by == CTRL_ACK ? Answer::Ack
                    : by == CTRL_NAK ? Answer::Nak
                    : by == CTRL_CAN ? Answer::Can
                                     : Answer::None;
    if (answer != Answer::None) {
      Record& sent = At(*m_lastSent);
      sent.answer = answer;
      sent.bAnswerInferred = !logged;
      sent.dAnswerTime = Seconds(t);
      return;
    }
  }
  Record& r = Add(nLine, t, Record::Kind::Frame, Direction::FromUnit);
  r.nType = nType;
  if (logged)
    SetPayload(r, m_packets.FromTraceText(Direction::FromUnit, nType, logged->text),
               !logged->bClosed);
  else
    r.sName = PacketName(Direction::FromUnit, nType);
  if (nType == PTYPE_CONTROL) return;
  // The unit sends a frame again that was NAKed or cut.
  if (m_lastReceived) {
    const Record& prev = At(*m_lastReceived);
    r.bResend = prev.damage != Record::Damage::None && (prev.nType == nType || prev.nType < 0);
  }
  m_bReceivedSinceSend = true;
  m_awaitingAck = m_lastReceived = NextIndex() - 1;
}

void TraceReader::OnAnswerSent(int nLine, const TraceLine& t, Answer answer) {
  if (m_awaitingAck) {
    Record& r = At(*m_awaitingAck);
    m_awaitingAck.reset();
    r.answer = answer;
    r.dAnswerTime = Seconds(t);
    if (r.damage == Record::Damage::None) {
      r.check = answer == Answer::Ack ? Check::Good : Check::Bad;
      if (answer == Answer::Nak) {
        r.damage = Record::Damage::BadCheck;
        r.sDamage = "bad check value";
      }
    }
    return;
  }
  // An answer to a frame the trace does not show (one cut while nothing was awaited).
  Record& r = Add(nLine, t, Record::Kind::Frame, Direction::ToUnit);
  r.nType = PTYPE_CONTROL;
  r.sName = PacketName(Direction::ToUnit, PTYPE_CONTROL);
  r.fields.push_back(Field{"control", answer == Answer::Ack ? "ACK" : "NAK", Field::Kind::Word});
}

Decoding DecodeTrace(std::string_view text) { return TraceReader(true).Read(text); }

TraceCounter::TraceCounter() : m_pReader(std::make_unique<TraceReader>(false)) {}
TraceCounter::~TraceCounter() = default;
void TraceCounter::Feed(std::string_view line) { m_pReader->Feed(line); }
Summary TraceCounter::Counts() const { return m_pReader->Counts(); }
std::size_t TraceCounter::RecordsHeld() const { return m_pReader->Held(); }

}  // namespace linedecode
