// The line decoder: a record of the serial line between the device handler and the
// control unit, turned into frames in words.
//
// Two kinds of record are read:
// - a byte capture: lines of "[TIME] DIR HEX...", TIME seconds (optional), DIR '>' for
//   bytes the host sent to the unit and '<' for bytes the unit sent, then the bytes in
//   hexadecimal; '#' starts a comment. Each direction's bytes are framed exactly as the
//   library's frame reader frames them, a pause of more than 150 ms inside a frame
//   cutting it as the reader's time-out would;
// - the library's communication trace, as standard error (trace output mode 1) or the
//   diagnostic log (mode 4) holds it, with the log's own lines between.
//
// Every frame becomes one record: direction, packet id, packet type by name, payload in
// fields by its type, check value, the ACK, NAK or CAN that answered it, whether it was
// sent again. The decoder reads only the text it is given and never fails: what it cannot
// read becomes a record that says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linedecode {

enum class Direction { ToUnit, FromUnit };

// One decoded value of a payload: a word of the decoder's ("open", "FOS"), a number, or
// a text the frame carries (shown in quotes; JSON writes numbers bare, the rest as
// strings).
struct Field {
  enum class Kind { Word, Number, Text };
  std::string sKey;
  std::string sValue;
  Kind kind = Kind::Word;
};

enum class Check { Unknown, Good, Bad };
enum class Answer { None, Ack, Nak, Can };

struct Record {
  enum class Kind {
    Frame,       // a frame on the line
    Junk,        // bytes outside any frame (capture)
    Event,       // a trace line that is no frame: a call, a router message, a time-out...
    InputError,  // a line of the input that could not be read
  };
  Kind kind = Kind::Frame;
  int nLine = 0;                // the input line the record starts on (1 = first)
  std::optional<double> dTime;  // seconds since the first time in the input
  Direction dir = Direction::ToUnit;

  // Frames. -1: not in the record (the trace does not carry ids and block numbers).
  int nId = -1;
  int nType = -1;
  int nBlock = -1;
  std::string sName;  // the packet type by name
  std::vector<Field> fields;
  Check check = Check::Unknown;
  enum class Damage { None, BadCheck, BadLength, Cut };
  Damage damage = Damage::None;
  std::string sDamage;  // what is wrong with the frame, in words
  Answer answer = Answer::None;
  bool bAnswerInferred = false;  // the trace shows an answer but not which: guessed
  std::optional<double> dAnswerTime;
  bool bResend = false;

  // Frames and junk from a capture: the bytes as they came.
  std::vector<std::uint8_t> bytes;

  // Events: the trace line's family tag ("App->Dev") and the rest of the line. Input
  // errors: what is wrong.
  std::string sTag;
  std::string sText;
};

struct Summary {
  bool bTrace = false;
  int nLines = 0;
  int nFrames[2] = {0, 0};  // data frames by direction (Direction as index)
  int nResends[2] = {0, 0};
  int nAnswers[4] = {0, 0, 0, 0};  // by Answer: unanswered, ACK, NAK, CAN
  int nStrayControls = 0;          // control frames that answer no frame
  int nBadCheck = 0;
  int nCut = 0;
  int nBadLength = 0;
  int nJunkBytes = 0;
  int nTimeouts = 0;  // receive time-outs in the trace
  int nEvents = 0;
  int nInputErrors = 0;
  int nOtherLines = 0;  // trace input: lines that are not trace lines
};

struct Decoding {
  std::vector<Record> records;
  Summary summary;
};

Decoding DecodeCapture(std::string_view text);
Decoding DecodeTrace(std::string_view text);

class TraceReader;

// The communication trace as a running device handler writes it into the diagnostic log,
// taken line by line as the log grows: the counts of what the lines held so far, as
// DecodeTrace gives them. Only the last records are held, those that lines still to come
// may answer or find sent again (at most a few hundred: past that the oldest counts as it
// stands), so a trace of any length takes little memory.
class TraceCounter {
 public:
  TraceCounter();
  ~TraceCounter();
  TraceCounter(const TraceCounter&) = delete;
  TraceCounter& operator=(const TraceCounter&) = delete;

  // One line of the log, without its line end.
  void Feed(std::string_view line);
  Summary Counts() const;
  // How many records are held for the lines to come.
  std::size_t RecordsHeld() const;

 private:
  std::unique_ptr<TraceReader> m_pReader;
};

// The output: one line per record, then the summary; or the same as JSON lines.
std::string TextHeading();
std::string TextLine(const Record& record);
std::string TextSummary(const Summary& summary);
std::string JsonLine(const Record& record);
std::string JsonSummary(const Summary& summary);

}  // namespace linedecode
