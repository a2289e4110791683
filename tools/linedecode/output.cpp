// The decoded records as lines of text or JSON, and the summary of counts and errors.
#include "linedecode.h"
#include "packets.h"
#include "records.h"

#include "jsonline.h"
#include "link/plmxcomms.h"

#include <cstdarg>
#include <cstdio>

using namespace mvdh;

namespace linedecode {

namespace {

// Indexed by Answer, so the order must follow the enumerators None, Ack, Nak, Can. The null for
// None is dealt with on both output paths: TextLine tests for it and writes "-", JsonLine hands it
// to OptionalString.
constexpr const char* kAnswerNames[] = {nullptr, "ACK", "NAK", "CAN"};

// The attribute makes the compiler check the arguments against the format string: argument 1 is
// the format, the values start at 2.
std::string Format(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* szFormat, ...) {
  // The result is cut at 511 characters. Parts that can grow long, such as payload fields, hex
  // bytes and event text, are therefore appended to the result by the callers and not passed
  // through here.
  char sz[512];
  va_list args;
  va_start(args, szFormat);
  std::vsnprintf(sz, sizeof sz, szFormat, args);
  va_end(args);
  return sz;
}

// Milliseconds are kept: 1.5 becomes "1.500". A record without a time gets "-", which still fills
// its column in TextLine.
std::string Seconds(const std::optional<double>& d) {
  return d ? Format("%.3f", *d) : std::string("-");
}

const char* DirectionArrow(Direction dir) { return dir == Direction::ToUnit ? "->" : "<-"; }
const char* DirectionName(Direction dir) {
  return dir == Direction::ToUnit ? "to_unit" : "from_unit";
}

// Null stands for a check value that is not known. Both callers rely on this: the text shows "-",
// the JSON passes the null on as an optional string.
const char* CheckName(Check check) {
  return check == Check::Good ? "good" : check == Check::Bad ? "bad" : nullptr;
}

// Gives "key=value" pairs with one space between, for example block=3 text="Hi". Only Text values
// are quoted; the quotes stay unambiguous because Fields::Text has already escaped any quote
// inside the value.
std::string FieldsText(const std::vector<Field>& fields) {
  std::string s;
  for (const Field& f : fields) {
    if (!s.empty()) s += ' ';
    s += f.sKey + '=' + (f.kind == Field::Kind::Text ? '"' + f.sValue + '"' : f.sValue);
  }
  return s;
}

using JsonObject = jsonline::Object;

// A number is handed on as the digits already formed when the payload was read, so text and JSON
// show the same figure. Everything else, "inf" and "nan" included, goes out as a string.
jsonline::Json FieldsJson(const std::vector<Field>& fields) {
  JsonObject o;
  for (const Field& f : fields)
    o.Add(f.sKey.c_str(), f.kind == Field::Kind::Number ? jsonline::NumberText(f.sValue)
                                                        : jsonline::Text(f.sValue));
  return o.Value();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Counting
// ---------------------------------------------------------------------------------------

void CountRecord(const Record& r, Summary& s) {
  switch (r.kind) {
    case Record::Kind::Frame:
      // A control frame that still stands as a record of its own answers no frame, so it is
      // counted apart and stays out of the frame and answer counts. For the rest, the four answer
      // counts together always equal the frames of both directions.
      if (r.nType == PTYPE_CONTROL) {
        ++s.nStrayControls;
      } else {
        ++s.nFrames[static_cast<int>(r.dir)];
        if (r.bResend) ++s.nResends[static_cast<int>(r.dir)];
        ++s.nAnswers[static_cast<int>(r.answer)];
      }
      // Damage is counted for control frames too. A frame carries one kind of damage, so it raises
      // at most one of these three counts.
      if (r.damage == Record::Damage::BadCheck) ++s.nBadCheck;
      if (r.damage == Record::Damage::BadLength) ++s.nBadLength;
      if (r.damage == Record::Damage::Cut) ++s.nCut;
      break;
    case Record::Kind::Junk: s.nJunkBytes += static_cast<int>(r.bytes.size()); break;
    case Record::Kind::Event: ++s.nEvents; break;
    case Record::Kind::InputError: ++s.nInputErrors; break;
  }
}

void CountRecords(const std::vector<Record>& records, Summary& s) {
  for (const Record& r : records) CountRecord(r, s);
}

// ---------------------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------------------

std::string TextHeading() {
  // The widths must match those of the frame line in TextLine, or the columns no longer stand
  // under their headings.
  return Format("%9s %-3s %4s  %-26s %-5s %-6s %s", "time", "dir", "id", "type", "check", "answer",
                "payload");
}

std::string TextLine(const Record& r) {
  std::string sTime = Seconds(r.dTime);
  switch (r.kind) {
    case Record::Kind::Frame: {
      std::string sType = r.sName + (r.nType >= 0 ? Format("(%d)", r.nType) : "(?)");
      const char* szCheck = CheckName(r.check);
      // The null entry for None must not reach the string, hence the test before the lookup.
      std::string sAnswer =
          r.answer == Answer::None ? "-" : kAnswerNames[static_cast<int>(r.answer)];
      // A guessed answer is marked in the column itself: "ACK?" against a plain "ACK".
      if (r.bAnswerInferred) sAnswer += '?';
      // The temporary strings behind the c_str() calls live until the end of this whole statement,
      // so Format may read them; a pointer kept for a later statement would dangle.
      std::string s = Format("%9s %-3s %4s  %-26s %-5s %-6s ", sTime.c_str(), DirectionArrow(r.dir),
                             r.nId >= 0 ? std::to_string(r.nId).c_str() : "-", sType.c_str(),
                             szCheck ? szCheck : "-", sAnswer.c_str());
      std::string sPayload = FieldsText(r.fields);
      // Both notes start with a space to part them from the fields. When there are no fields that
      // space would come first, so the leading blanks are dropped before the payload is joined to
      // the columns.
      if (r.bResend) sPayload += " [sent again]";
      if (r.damage != Record::Damage::None) sPayload += " [damaged: " + r.sDamage + "]";
      std::size_t nFrom = sPayload.find_first_not_of(' ');
      if (nFrom != std::string::npos) s += sPayload.substr(nFrom);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    }
    // At most 16 of the bytes are shown, while the count before them is the full one. JsonLine
    // writes them all.
    case Record::Kind::Junk:
      return Format("%9s %-3s %4s  %zu bytes outside a frame: ", sTime.c_str(),
                    DirectionArrow(r.dir), "", r.bytes.size()) +
             HexBytes(r.bytes.data(), r.bytes.size(), 16);
    case Record::Kind::Event:
      // Events have no direction of their own to show, so ".." holds that column. The text is
      // escaped here, which keeps a record on one line.
      return Format("%9s %-3s %4s  [%s] ", sTime.c_str(), "..", "", r.sTag.c_str()) +
             PrintableText(r.sText);
    case Record::Kind::InputError: return Format("line %d: ", r.nLine) + r.sText;
  }
  // Reached only by a kind outside the enumerators, since every case above returns.
  return {};
}

// The frame counts are indexed by Direction (0 to the unit, 1 from it) and the answers by Answer,
// so unanswered is index 0 though it is printed last. The final line depends on the kind of input.
std::string TextSummary(const Summary& s) {
  std::string out =
      Format("Summary of the %s (%d lines)\n", s.bTrace ? "trace" : "capture", s.nLines);
  out += Format("  frames   %d to the unit (%d sent again), %d from the unit (%d sent again)\n",
                s.nFrames[0], s.nResends[0], s.nFrames[1], s.nResends[1]);
  out += Format(
      "  answers  %d ACK, %d NAK, %d CAN, %d unanswered; %d control frames answering "
      "no frame\n",
      s.nAnswers[1], s.nAnswers[2], s.nAnswers[3], s.nAnswers[0], s.nStrayControls);
  out += Format(
      "  damaged  %d with a bad check value, %d cut, %d with a bad length; %d bytes "
      "outside frames\n",
      s.nBadCheck, s.nCut, s.nBadLength, s.nJunkBytes);
  if (s.bTrace)
    out += Format(
        "  trace    %d other trace lines (%d receive time-outs), %d lines not of the "
        "trace\n",
        s.nEvents, s.nTimeouts, s.nOtherLines);
  else
    out += Format("  input    %d lines not understood\n", s.nInputErrors);
  return out;
}

// ---------------------------------------------------------------------------------------
// JSON lines
// ---------------------------------------------------------------------------------------

std::string JsonLine(const Record& r) {
  JsonObject o;
  switch (r.kind) {
    case Record::Kind::Frame:
      o.String("record", "frame").Number("line", r.nLine).Number("time", r.dTime);
      // In a Record -1 means that the id, type or block was not in the input, which is why these
      // three go through OptionalNumber and the line number does not.
      o.String("dir", DirectionName(r.dir)).OptionalNumber("id", r.nId);
      o.OptionalNumber("type", r.nType).String("name", r.sName).OptionalNumber("block", r.nBlock);
      o.Add("fields", FieldsJson(r.fields)).OptionalString("check", CheckName(r.check));
      o.OptionalString("damage", r.damage == Record::Damage::None ? nullptr : r.sDamage.c_str());
      o.OptionalString("answer", kAnswerNames[static_cast<int>(r.answer)]);
      o.Bool("answer_inferred", r.bAnswerInferred).Number("answer_time", r.dAnswerTime);
      o.Bool("resend", r.bResend);
      // The limit given to HexBytes is the size itself, so the bytes are written whole with no
      // "..." at the end. Only captures fill them; a frame from a trace has none and gets an empty
      // Json value.
      o.Add("bytes", r.bytes.empty()
                         ? jsonline::Json()
                         : jsonline::Text(HexBytes(r.bytes.data(), r.bytes.size(), r.bytes.size())));
      break;
    case Record::Kind::Junk:
      o.String("record", "junk").Number("line", r.nLine).Number("time", r.dTime);
      o.String("dir", DirectionName(r.dir));
      o.String("bytes", HexBytes(r.bytes.data(), r.bytes.size(), r.bytes.size()));
      break;
    case Record::Kind::Event:
      o.String("record", "event").Number("line", r.nLine).Number("time", r.dTime);
      o.String("tag", r.sTag).String("text", PrintableText(r.sText));
      break;
    case Record::Kind::InputError:
      o.String("record", "error").Number("line", r.nLine).String("text", r.sText);
      break;
  }
  return o.End();
}

// Unlike the text summary, this writes the same keys for either kind of input, so a reader of the
// JSON need not test "input" before it looks up a count.
std::string JsonSummary(const Summary& s) {
  JsonObject o;
  o.String("record", "summary").String("input", s.bTrace ? "trace" : "capture");
  o.Number("lines", s.nLines);
  o.Number("frames_to_unit", s.nFrames[0]).Number("frames_from_unit", s.nFrames[1]);
  o.Number("resends_to_unit", s.nResends[0]).Number("resends_from_unit", s.nResends[1]);
  o.Number("ack", s.nAnswers[1]).Number("nak", s.nAnswers[2]).Number("can", s.nAnswers[3]);
  o.Number("unanswered", s.nAnswers[0]).Number("stray_controls", s.nStrayControls);
  o.Number("bad_check", s.nBadCheck).Number("cut", s.nCut).Number("bad_length", s.nBadLength);
  o.Number("junk_bytes", s.nJunkBytes).Number("input_errors", s.nInputErrors);
  o.Number("events", s.nEvents).Number("timeouts", s.nTimeouts);
  o.Number("other_lines", s.nOtherLines);
  return o.End();
}

}  // namespace linedecode
