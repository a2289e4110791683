// Packet types by name and payloads in fields. The payload layouts are the encoders' (to
// the unit) and the packet decoder's (from the unit); the decoder itself reads every frame
// from the unit, so that values, gate reports and version texts come out as the device
// handler takes them.
#include "packets.h"

#include "driver/pdd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

using namespace mvdh;

namespace linedecode {

namespace {

// A frame's payload: the bytes its length byte names that are there.
struct Payload {
  const std::uint8_t* p = nullptr;
  std::size_t n = 0;
  // Reads past the end give 0, so the field readers can test fixed positions in a short payload
  // without a length check. Code that uses p directly has to check against n first.
  std::uint8_t At(std::size_t i) const { return i < n ? p[i] : 0; }
  // The bytes from i on up to the first zero byte or the end.
  std::string_view TextFrom(std::size_t i, std::size_t nMax = SIZE_MAX) const {
    std::size_t nEnd = i;
    while (nEnd < n && nEnd - i < nMax && p[nEnd] != 0) ++nEnd;
    return i < n ? std::string_view(reinterpret_cast<const char*>(p + i), nEnd - i)
                 : std::string_view();
  }
};

// Appends to a list owned by the caller, which must outlive this object. Each call returns the
// object itself, so calls can be chained, and the fields appear in the order of the calls.
class Fields {
 public:
  explicit Fields(std::vector<Field>& out) : m_out(out) {}
  Fields& Word(const char* szKey, std::string sValue) {
    m_out.push_back(Field{szKey, std::move(sValue), Field::Kind::Word});
    return *this;
  }
  // The text is escaped here, so callers pass the raw bytes and must not escape them beforehand.
  Fields& Text(const char* szKey, std::string_view text) {
    m_out.push_back(Field{szKey, PrintableText(text), Field::Kind::Text});
    return *this;
  }
  Fields& Number(const char* szKey, double d) {
    // JSON has no number for infinity or NaN, so these become words, which the JSON output writes
    // as strings.
    if (!std::isfinite(d)) return Word(szKey, std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf");
    char sz[32];
    // Seven significant digits suit a 32-bit float: the float nearest to 0.1 prints as 0.1 and not
    // as 0.1000000015.
    std::snprintf(sz, sizeof sz, "%.7g", d);
    m_out.push_back(Field{szKey, sz, Field::Kind::Number});
    return *this;
  }
  Fields& Hex(const char* szKey, const std::uint8_t* pby, std::size_t n) {
    return Word(szKey, HexBytes(pby, n));
  }

 private:
  std::vector<Field>& m_out;
};

// A byte that cannot be printed comes out as its escape. With Payload::At giving 0 past the end,
// an empty payload therefore shows as \x00.
std::string Letter(std::uint8_t by) { return PrintableText(&by, 1); }

std::string HexByte(std::uint8_t by) {
  char sz[8];
  std::snprintf(sz, sizeof sz, "0x%02X", by);
  return sz;
}

// Puts the value together from the lowest byte up, whatever the byte order of the machine: 00 00
// 80 3F becomes 0x3F800000, which is 1.0. The copy by memcpy reads the bits as a float without
// breaking the aliasing rules.
float FloatAt(const Payload& pl, std::size_t i) {
  std::uint32_t dw = 0;
  for (int k = 3; k >= 0; --k) dw = (dw << 8) | pl.At(i + static_cast<std::size_t>(k));
  float f;
  std::memcpy(&f, &dw, sizeof f);
  return f;
}

// ---------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------

struct TypeName {
  int nType;
  const char* szToUnit;
  const char* szFromUnit;
};

// PacketName stops at the first row with the number, so a number used in both directions needs
// both names in a single row. A second row for it would not be reached.
constexpr TypeName kNames[] = {
    {PT_FILE_HEADER, "FileHeader", nullptr},
    {PT_FILE_BLOCK, "FileBlock", nullptr},
    {PT_FILE_LAST_BLOCK, "LastFileBlock", nullptr},
    {PT_DISPLAY, "DisplayMessage", "DisplayReport"},
    {PT_PRINT, "Print", nullptr},
    {PT_VERSION, "QueryVersion", nullptr},
    {PT_PROGRAM_LOAD_START, "ProgramLoad", nullptr},
    {PTYPE_CONTROL, "Control", "Control"},
    {PTYPE_ERROR_MESSAGE, nullptr, "ErrorMessage"},
    {PT_RL, "RLCommand", nullptr},
    {PTYPE_VERSION, nullptr, "Version"},
    {PT_SWITCHES, "QuerySwitches", "Switches"},
    {PT_PROGRAM_LOAD_END, "ProgramLoadEnd", nullptr},
    {PT_SETUP_HEADER, "SetupHeader", nullptr},
    {PT_SETUP_TEXT, "SetupText", nullptr},
    {PT_ANALOG, "RequestAnalog", nullptr},
    {PTYPE_ANALOG_DATA, nullptr, "AnalogData"},
    {PT_SLOPE_CALIBRATION, "SlopeAndMotionTest", nullptr},
    {PT_CYCLE_BUCKET, "CycleBucket", nullptr},
    {PT_RETARE, "Tare", "RetareData"},
    {PT_HARVEST, "BTHarvest", nullptr},
    {PTYPE_CYCLE_DATA, nullptr, "HarvestData"},
    {PTYPE_IOS_EVENT, nullptr, "IOSEvent"},
    {PTYPE_WAND_DATA, nullptr, "WandData"},
    {PT_INTERNAL_CALIBRATION, "InternalCalibrationTest", nullptr},
    {PTYPE_FLUSH_TRIGGERED, nullptr, "FlushTriggered"},
    {PT_NOVRAM, "VirtualNovram", "Novram"},
    {PTYPE_MOISTURE_SENSOR_ID, nullptr, "MoistureSensorId"},
    {PT_BDS, "BDSCommand", "BDSReply"},
};

// Bulk density sub-commands by letter.
const char* BdsCommandName(std::uint8_t byLetter) {
  switch (byLetter) {
    case 'z': return "CycleData";
    case '~': return "ReadData";
    case 'x': return "GetSetup";
    case 'r': return "Dump";
    case 't': return "Level";
    case 'l': return "TareAcc";
    case 'n': return "TareLC";
    case 'j': return "ResetSetup";
    case 'p': return "OpenCup";
    case 'q': return "CloseCup";
    case 'h': return "Extend";
    case 'f': return "Retract";
    case 'v': return "PutSetup";
    default: return nullptr;
  }
}

// Null for an unknown code; the caller then uses the plain key "bucket" and still shows the
// action.
const char* BucketName(std::uint8_t byCode) {
  switch (byCode) {
    case 'A': return "aux";
    case 'H': return "hopper";
    case 'P': return "plot";
    case 'T': return "test";
    default: return nullptr;
  }
}

// The four gate fields of a gate report, in the packet decoder's order.
constexpr const char* kGateNames[4] = {"hopper", "test", "plot", "aux"};

// ---------------------------------------------------------------------------------------
// Frames to the unit
// ---------------------------------------------------------------------------------------

void ControlFields(Fields& f, const Payload& pl) {
  std::uint8_t by = pl.At(0);
  f.Word("control", by == CTRL_ACK   ? "ACK"
                    : by == CTRL_NAK ? "NAK"
                    : by == CTRL_CAN ? "CAN"
                                     : HexByte(by));
  // The id of the frame that is answered. If the byte is absent this gives 0, which is right for a
  // trace, where the copy ends before a zero byte.
  f.Number("for_id", pl.At(1));
}

// Display message: 0x01, 0xB5, text length + 1, the text, ',' and the check byte, which
// is the XOR of the bytes before it, raised by 0x20 when it comes to 0x20 or less.
void DisplayFields(Fields& f, const Payload& pl) {
  // The length byte counts one more than the text, so the text "AB" has 3 there and nText is 2.
  // The zero case is kept apart so that the subtraction cannot wrap.
  std::size_t nText = pl.At(2) > 0 ? pl.At(2) - 1u : 0;
  // Three bytes stand before the text and two after it, so nText + 5 must fit. This test is what
  // permits the direct reads of pl.p below; a payload that fails it is shown in hexadecimal.
  if (pl.n < 5 || pl.At(0) != 0x01 || pl.At(1) != 0xB5 || pl.At(2) == 0 || nText + 5 > pl.n) {
    f.Hex("payload", pl.p, pl.n);
    return;
  }
  std::uint8_t byXor = 0;
  // Covers everything before the check byte. For "AB" these are the six bytes 01 B5 03 41 42 2C,
  // whose XOR is 0x98; that is above 0x20 and stays as it is. A result of 0x05 would become 0x25.
  for (std::size_t i = 0; i < nText + 4; ++i) byXor ^= pl.p[i];
  if (byXor <= 0x20) byXor = static_cast<std::uint8_t>(byXor + 0x20);
  f.Text("text", std::string_view(reinterpret_cast<const char*>(pl.p + 3), nText));
  f.Word("check", byXor == pl.At(nText + 4) ? "good" : "bad");
}

void FileHeaderFields(Fields& f, const Payload& pl) {
  if (pl.n < static_cast<std::size_t>(FILE_HEADER_BYTES)) {
    f.Hex("payload", pl.p, pl.n);
    return;
  }
  // The layout is fixed: drive at 0, name at 2, extension at 10, kind at 13, size at 14. A name or
  // extension shorter than its place ends at a zero byte, and the dot is added only when there is
  // an extension.
  std::string sName(pl.TextFrom(2, 8));
  std::string_view ext = pl.TextFrom(10, 3);
  if (!ext.empty()) sName += "." + std::string(ext);
  f.Text("drive", pl.TextFrom(0, 2)).Text("file", sName).Word("kind", Letter(pl.At(13)));
  // The size is stored lowest byte first: 00 10 00 00 is 4096. The top byte is made unsigned
  // before its shift, since as an int a value of 0x80 or more would run into the sign bit.
  f.Number("size", static_cast<double>(pl.At(14) | pl.At(15) << 8 | pl.At(16) << 16 |
                                       static_cast<std::uint32_t>(pl.At(17)) << 24));
}

// NOVRAM values after a mode letter: groups of 'F' and a 32-bit float. Four values are
// plot, test, moisture and slope; a Bintrak unit's six are load offset, moisture, level
// trigger, plot, test and slope.
void NovramFields(Fields& f, const Payload& pl) {
  static constexpr const char* kFour[] = {"plot", "test", "moisture", "slope"};
  static constexpr const char* kSix[] = {"load_offset", "moisture", "level_trigger",
                                         "plot",        "test",     "slope"};
  std::size_t nValues = 0;
  while (nValues < 6 && pl.At(1 + 5 * nValues) == 'F' && 6 + 5 * nValues <= pl.n) ++nValues;
  for (std::size_t i = 0; i < nValues; ++i)
    f.Number(nValues > 4 ? kSix[i] : kFour[i], FloatAt(pl, 2 + 5 * i));
  // Whatever follows the last whole group is shown raw, so a cut or unexpected tail is still
  // visible. A payload of the mode letter alone leaves nothing here.
  if (pl.n > 1 + 5 * nValues) f.Hex("rest", pl.p + 1 + 5 * nValues, pl.n - 1 - 5 * nValues);
}

// Handles one case per packet type. Types listed with a bare break have nothing to show; an
// unlisted type falls to the default, which writes its payload in hexadecimal.
void ToUnitFields(Fields& f, int nType, int nBlock, const Payload& pl) {
  switch (nType) {
    case PTYPE_CONTROL: ControlFields(f, pl); break;
    case PT_VERSION:
      f.Word("which", pl.At(0) == 'F' ? "FOS" : pl.At(0) == 'I' ? "IOS" : HexByte(pl.At(0)));
      break;
    case PT_PRINT: f.Text("text", pl.TextFrom(0)); break;
    case PT_DISPLAY: DisplayFields(f, pl); break;
    case PT_CYCLE_BUCKET:
      // The payload is pairs of bucket and action: "HOPC" gives hopper=open plot=close. The
      // condition i + 1 < n keeps the second byte of a pair inside the payload.
      for (std::size_t i = 0; i + 1 < pl.n; i += 2) {
        const char* szBucket = BucketName(pl.p[i]);
        std::uint8_t byAction = pl.p[i + 1];
        f.Word(szBucket ? szBucket : "bucket", byAction == 'O'   ? "open"
                                               : byAction == 'C' ? "close"
                                                                 : Letter(byAction));
      }
      break;
    case PT_ANALOG: f.Word("channels", PrintableText(pl.TextFrom(0))); break;
    case PT_RETARE: f.Word("letters", PrintableText(pl.TextFrom(0))); break;
    case PT_INTERNAL_CALIBRATION: f.Word("test", Letter(pl.At(0))); break;
    case PT_NOVRAM:
      f.Word("mode", pl.At(0) == 'R' ? "read" : pl.At(0) == 'S' ? "store" : Letter(pl.At(0)));
      NovramFields(f, pl);
      break;
    case PT_HARVEST: {
      static constexpr struct {
        char c;
        const char* sz;
      } kSteps[] = {{'B', "init"},  {'X', "init2"}, {'C', "cycle"},
                    {'F', "flush"}, {'E', "close"}, {'O', "override"}};
      // Starts as the bare letter, so a step that is not in the table is still shown.
      std::string sStep = Letter(pl.At(0));
      for (const auto& s : kSteps)
        if (pl.At(0) == s.c) sStep = s.sz;
      f.Word("step", sStep);
      break;
    }
    case PT_BDS: {
      const char* szCommand = BdsCommandName(pl.At(0));
      f.Word("command", szCommand ? szCommand : Letter(pl.At(0)));
      // Only this command carries a setup, which begins after the letter and the byte that follows
      // it. The other commands show that second byte as their counter.
      if (pl.At(0) == 'v' && pl.n > 2)
        f.Hex("setup", pl.p + 2, pl.n - 2);
      else
        f.Number("counter", pl.At(1));
      break;
    }
    case PT_RL: f.Text("command", pl.TextFrom(0)); break;
    case PT_FILE_HEADER:
    case PT_SETUP_HEADER: FileHeaderFields(f, pl); break;
    case PT_FILE_BLOCK:
    case PT_FILE_LAST_BLOCK:
      // The contents of a file block are left out on purpose of length: its number and its size
      // are all that is written.
      if (nBlock >= 0) f.Number("block", nBlock);
      f.Number("bytes", static_cast<double>(pl.n));
      break;
    case PT_SETUP_TEXT: {
      constexpr std::size_t kShown = 32;
      f.Number("bytes", static_cast<double>(pl.n));
      std::string_view text(reinterpret_cast<const char*>(pl.p), pl.n < kShown ? pl.n : kShown);
      // The cut is made on the raw bytes, before escaping: of 40 bytes the first 32 are shown and
      // "..." follows, and escapes can make the result longer than that.
      f.Text("text", std::string(text) + (pl.n > kShown ? "..." : ""));
      break;
    }
    case PT_SWITCHES:
    case PT_SLOPE_CALIBRATION:
    case PT_PROGRAM_LOAD_START:
    case PT_PROGRAM_LOAD_END: break;  // nothing beyond the type
    default:
      if (pl.n > 0) f.Hex("payload", pl.p, pl.n);
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Frames from the unit
// ---------------------------------------------------------------------------------------

// Channel letters with their values as the packet decoder stores them; a letter it skips
// keeps its place in the list, and so does one whose value the payload does not hold
// (the decoder would read the check value and what lies beyond the frame for it).
void AnalogFields(Fields& f, const Payload& pl, const DecodedPacket& d) {
  std::string_view letters = pl.TextFrom(0);
  // The letter list ends with a zero byte, hence the + 1. With "AB" the values start at 3 and 7;
  // if the payload has 9 bytes, the first fits (3 + 4 = 7) and the second is "missing" (7 + 4 =
  // 11).
  std::size_t nValueAt = letters.size() + 1;
  for (char c : letters) {
    int nOffset = AnalogLetterOffset(c);
    std::string sKey = Letter(static_cast<std::uint8_t>(c));
    if (nValueAt + 4 > pl.n)
      f.Word(sKey.c_str(), "missing");
    else if (nOffset < 0)
      f.Word(sKey.c_str(), "skipped");
    else
      f.Number(sKey.c_str(), d.F32(nOffset));
    // Moves on for every letter, skipped ones included, because each has four bytes in the payload
    // whether or not its value is used.
    nValueAt += 4;
  }
}

// Works from two views of one frame: pl is the raw payload, d what the driver's decoder made of
// it. sName is passed by reference because an error message may turn out to be another report,
// known only from d.byType.
void FromUnitFields(Fields& f, std::string& sName, const Payload& pl, const DecodedPacket& d,
                    int nType) {
  switch (nType) {
    case PTYPE_CONTROL: ControlFields(f, pl); break;
    case PTYPE_DISPLAY_MESSAGE: {
      // 0x01, the message kind, the code ('S', 'C', 'F'; an echo has two more bytes before
      // it) and the plain XOR of the bytes before the check byte.
      if (pl.At(0) != 0x01) {
        f.Hex("payload", pl.p, pl.n);
        break;
      }
      // The place of the code letter tells the two forms apart. The short form has its check byte
      // at 3, an echo at 5 because of its two extra bytes. Unlike a display message to the unit,
      // the XOR here is not raised.
      bool bShort = pl.At(2) == 'S' || pl.At(2) == 'C' || pl.At(2) == 'F';
      std::size_t nCheckAt = bShort ? 3 : 5;
      std::uint8_t byXor = 0;
      for (std::size_t i = 0; i < nCheckAt; ++i) byXor ^= pl.At(i);
      // The DP_ offsets count from four bytes ahead of byData, so direct access takes off 4. The
      // accessors F32, U16 and Text are given the same offsets as they stand.
      f.Word("kind", HexByte(d.byData[DP_DISPLAY_KIND - 4]));
      f.Word("code", Letter(d.byData[DP_DISPLAY_CODE - 4]));
      if (!bShort) f.Word("echo", "yes");
      f.Word("check", byXor == pl.At(nCheckAt) ? "good" : "bad");
      break;
    }
    case PTYPE_ERROR_MESSAGE:
      switch (d.byType) {
        case PTYPE_GATE_STATUS:
          sName = "GateStatus";
          for (int i = 0; i < 4; ++i) {
            std::uint16_t w = d.U16(DP_GATE_FIELD[i]);
            // Only 0 and 1 are gate states. FromFrame fills the fields with 0xFFFF beforehand, so
            // a gate that the report does not name fails this test and is left out.
            if (w == 0 || w == 1) f.Word(kGateNames[i], w == 1 ? "open" : "closed");
          }
          break;
        case PTYPE_DEFAULT_SETUP_APPLIED: sName = "DefaultSetupApplied"; break;
        case PTYPE_NO_ERROR:
          sName = "NoError";
          f.Text("text", d.Text(DP_TEXT));
          break;
        default: {
          // The error number is the value of the first four characters, the text the rest.
          std::string_view text = d.Text(DP_TEXT);
          // "0012Door" gives number 12 and text "Door". If the first four characters do not start
          // with a number, atoi gives 0. The size test below keeps substr(4) from being called on
          // a text too short for it.
          f.Number("number", std::atoi(std::string(text.substr(0, 4)).c_str()));
          f.Text("text", text.size() > 4 ? text.substr(4) : std::string_view());
          break;
        }
      }
      break;
    case PTYPE_VERSION:
      // A version report fills one of two texts; an empty FOS text means that the report is shown
      // as the IOS one.
      if (*d.Text(DP_FOS_TEXT))
        f.Text("fos", d.Text(DP_FOS_TEXT));
      else
        f.Text("ios", d.Text(DP_IOS_TEXT));
      break;
    case PTYPE_SWITCHES:
      f.Word("mode", d.byData[DP_SWITCH_AUTOMANUAL - 4] == 'A' ? "auto" : "manual");
      f.Word("toggles", HexByte(d.byData[DP_SWITCH_TOGGLE - 4]));
      f.Word("limits", HexByte(d.byData[DP_SWITCH_LIMIT - 4]));
      break;
    case PTYPE_ANALOG_DATA:
    case PTYPE_RETARE_DATA:
    case PTYPE_CYCLE_DATA: AnalogFields(f, pl, d); break;
    case PTYPE_IOS_EVENT:
      // The byte is taken as signed: 0xFF is shown as -1.
      f.Number("action", static_cast<std::int8_t>(pl.At(0)));
      f.Text("text", d.Text(DP_EVENT_TEXT));
      break;
    case PTYPE_WAND_DATA: f.Text("text", d.Text(DP_EVENT_TEXT)); break;
    case PTYPE_NOVRAM: NovramFields(f, pl); break;
    case PTYPE_MOISTURE_SENSOR_ID: f.Number("sensor", d.byData[DP_SENSOR_TYPE - 4]); break;
    case PTYPE_BDS_REPLY: {
      const char* szCommand = BdsCommandName(d.byType);
      f.Word("command", szCommand ? szCommand : Letter(d.byType));
      f.Number("counter", pl.At(1));
      if (d.byType == 'x') {
        f.Hex("setup", d.byData + DP_BDS_DATA - 4, sizeof(BDS_SETUP_STRUCT));
      } else if (d.byType == 'z' || d.byType == '~') {
        std::string sReadings;
        // The ten floats lie four bytes apart from DP_BDS_DATA on. They are joined into one Word
        // with spaces between, not given a field each.
        for (int i = 0; i < 10; ++i) {
          char sz[32];
          std::snprintf(sz, sizeof sz, "%s%.7g", i ? " " : "", d.F32(DP_BDS_DATA + 4 * i));
          sReadings += sz;
        }
        f.Word("readings", sReadings);
      }
      break;
    }
    case PTYPE_FLUSH_TRIGGERED: break;
    default:
      if (pl.n > 0) f.Hex("payload", pl.p, pl.n);
      break;
  }
}

// Payloads that the trace's copy (the bytes up to the first zero byte) gives whole: texts,
// and control frames, whose second byte, if it is missing there, was that zero.
bool IsTextPayload(Direction dir, int nType) {
  static constexpr int kToUnit[] = {PTYPE_CONTROL,
                                    PT_PRINT,
                                    PT_VERSION,
                                    PT_RL,
                                    PT_ANALOG,
                                    PT_CYCLE_BUCKET,
                                    PT_RETARE,
                                    PT_HARVEST,
                                    PT_INTERNAL_CALIBRATION,
                                    PT_SETUP_TEXT,
                                    PT_SWITCHES,
                                    PT_SLOPE_CALIBRATION,
                                    PT_PROGRAM_LOAD_START,
                                    PT_PROGRAM_LOAD_END};
  static constexpr int kFromUnit[] = {PTYPE_CONTROL,   PTYPE_ERROR_MESSAGE, PTYPE_VERSION,
                                      PTYPE_IOS_EVENT, PTYPE_WAND_DATA,     PTYPE_FLUSH_TRIGGERED};
  for (int n :
       dir == Direction::ToUnit ? std::span<const int>(kToUnit) : std::span<const int>(kFromUnit))
    if (n == nType) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Interface
// ---------------------------------------------------------------------------------------

std::string PacketName(Direction dir, int nType) {
  for (const TypeName& t : kNames) {
    if (t.nType != nType) continue;
    // A type known only in the other direction is "Unknown" in this one.
    const char* sz = dir == Direction::ToUnit ? t.szToUnit : t.szFromUnit;
    return sz ? sz : "Unknown";
  }
  return "Unknown";
}

PacketReader::PacketReader() : m_pDriver(std::make_unique<CPDD>()) {}
// Defined here, where CPDD is a complete type, as unique_ptr needs that to delete the driver.
PacketReader::~PacketReader() = default;

Contents PacketReader::FromFrame(Direction dir, const std::uint8_t* pbyFrame, std::size_t nBytes) {
  // The frame in a packet record's frame area, zeros after what came.
  std::uint8_t byArea[RECEIVE_BUFFER_BYTES] = {};
  // Copies no more than the area holds. A frame that was cut short leaves zeros behind it, so the
  // header bytes and the driver's decoder, which gets the whole area, read zeros there and not
  // stray memory.
  std::memcpy(byArea, pbyFrame, nBytes < sizeof byArea ? nBytes : sizeof byArea);
  int nType = byArea[FRAME_TYPE];
  // The length byte counts the whole frame, overhead included. It may claim more than came, or
  // less than the overhead, so the payload is the smaller of what it declares and what is there:
  // 10 declared with 6 present gives 6, and zero or less gives an empty payload.
  int nDeclared = byArea[FRAME_LENGTH] - FRAME_OVERHEAD;
  std::size_t nThere = nBytes > FRAME_PAYLOAD ? nBytes - FRAME_PAYLOAD : 0;
  Payload pl{byArea + FRAME_PAYLOAD,
             nDeclared <= 0 ? 0 : std::min(static_cast<std::size_t>(nDeclared), nThere)};

  Contents c{PacketName(dir, nType), {}};
  Fields f(c.fields);
  if (dir == Direction::ToUnit) {
    ToUnitFields(f, nType, byArea[FRAME_BLOCK], pl);
  } else {
    DecodedPacket decoded{};
    // Gate fields the report does not name keep this, so the named one shows.
    for (int nOffset : DP_GATE_FIELD) {
      decoded.byData[nOffset - 4] = 0xFF;
      decoded.byData[nOffset - 3] = 0xFF;
    }
    m_pDriver->DecodePacket(decoded, byArea);
    FromUnitFields(f, c.sName, pl, decoded, nType);
  }
  return c;
}

// Builds a frame around the text and sends it through FromFrame, so trace and capture yield the
// same fields for these types. Types whose copy in the trace may be incomplete get only the text
// itself, or no field when it is empty.
Contents PacketReader::FromTraceText(Direction dir, int nType, std::string_view text) {
  if (IsTextPayload(dir, nType)) {
    // The header is filled by position, so the type must stay at the index FRAME_TYPE, where
    // FromFrame looks for it. The bytes after the payload stay zero; no check value is worked out.
    std::uint8_t byFrame[RECEIVE_BUFFER_BYTES] = {
        FRAME_START, 0, 0, static_cast<std::uint8_t>(nType), 0, 0x01};
    // Longer text is cut to the largest payload that is sent. The length byte set next then agrees
    // with the bytes copied, so FromFrame finds exactly n payload bytes.
    std::size_t n = std::min<std::size_t>(text.size(), MAX_SEND_PAYLOAD);
    byFrame[FRAME_LENGTH] = static_cast<std::uint8_t>(n + FRAME_OVERHEAD);
    std::memcpy(byFrame + FRAME_PAYLOAD, text.data(), n);
    return FromFrame(dir, byFrame, n + FRAME_OVERHEAD);
  }
  Contents c{PacketName(dir, nType), {}};
  Fields f(c.fields);
  // Of an analog or retare reply the trace shows the letter list, which ends at a zero.
  if (dir == Direction::FromUnit &&
      (nType == PTYPE_ANALOG_DATA || nType == PTYPE_RETARE_DATA || nType == PTYPE_CYCLE_DATA))
    f.Word("channels", PrintableText(text));
  else if (!text.empty())
    f.Text("text", text);
  return c;
}

// Leaves only printable ASCII in the result. The backslash is itself doubled, so a real line feed,
// shown as \n, can be told from a backslash followed by the letter n. The byte 0x02 becomes \x02.
std::string PrintableText(const std::uint8_t* pby, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t by = pby[i];
    switch (by) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      default:
        if (by >= 0x20 && by < 0x7F) {
          s += static_cast<char>(by);
        } else {
          char sz[8];
          std::snprintf(sz, sizeof sz, "\\x%02X", by);
          s += sz;
        }
    }
  }
  return s;
}

std::string PrintableText(std::string_view text) {
  return PrintableText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Bytes are parted by single spaces, and " ..." is added only if some were left out: 01 02 03 with
// nMax 2 gives "01 02 ...".
std::string HexBytes(const std::uint8_t* pby, std::size_t n, std::size_t nMax) {
  std::string s;
  for (std::size_t i = 0; i < n && i < nMax; ++i) {
    // Exactly enough for a space, two digits and the closing zero.
    char sz[4];
    std::snprintf(sz, sizeof sz, "%s%02X", i ? " " : "", pby[i]);
    s += sz;
  }
  if (n > nMax) s += " ...";
  return s;
}

}  // namespace linedecode
