// The monitor's model and its renderer, without a terminal: the elements watched by
// default in each sample setup, the link's state, values and their last minute, gates,
// errors and notifications as they arrive, the keys, the frame counts from the trace, and
// the screen drawn from all of it at 80x24 and other sizes.
#include "monitormodel.h"
#include "monitorscreen.h"
#include "setupnames.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace mvcli;
using Notification = DH_Windows_Msg_Structure;

// These are the sample's element numbers. The gate numbers typed at the keys are positions in the
// model's gate list instead: 1 stands for element 30 and 2 for element 39.
constexpr int kPlot = 55, kTest = 56, kMoisture = 105, kHopper = 30, kPlotGate = 39, kUnits = 7;

// The tests rely on two things here: exactly two entries are named ACTSTATUS, which become the
// model's two gates, and UNITOFMEASURE is in the table but not watched, so that its readings can
// be told from those of watched elements.
ElementTable SampleElements() {
  ElementTable t;
  for (const ElementInfo& e : std::vector<ElementInfo>{{kUnits, 3, "GENERAL", "UNITOFMEASURE"},
                                                       {kHopper, 1, "HOPPERGATE", "ACTSTATUS"},
                                                       {kPlotGate, 1, "PLOTBUCKETGATE", "ACTSTATUS"},
                                                       {kPlot, 2, "PLOTWEIGHT", "CURWEIGHT"},
                                                       {kTest, 2, "TESTWEIGHT", "CURWEIGHT"},
                                                       {kMoisture, 2, "MOISTURESENSOR", "MOISTURE"}})
    t.Add(e);
  return t;
}

// The braces zero the whole message, so payload fields that a test leaves unset read as 0 and not
// as leftover stack bytes.
Notification Note(int nCode) {
  Notification m{};
  m.nMsgCode = nCode;
  return m;
}

Notification Value(int nElement, float fValue) {
  Notification m = Note(DH_NOTIFY_ANALOGDATA);
  m.payload.dataValue.nElement = nElement;
  m.payload.dataValue.nDataType = DT_REAL;
  m.payload.dataValue.fValue = fValue;
  return m;
}

Notification CodeText(int nCode, int nNumber, const char* szText) {
  Notification m = Note(nCode);
  m.payload.codeText.nCode = nNumber;
  // strncpy writes no terminator when it cuts a long text. The copy stops one byte short of the
  // array, and that last byte is still 0 from Note, so the text always ends.
  std::strncpy(m.payload.codeText.szText, szText, sizeof m.payload.codeText.szText - 1);
  return m;
}

Notification LinkDown(int nCode, int nLinkError, int nSystemError, int nDriverError) {
  Notification m = Note(nCode);
  m.payload.linkDown = DH_Msg_LinkDown{nLinkError, nSystemError, nDriverError};
  return m;
}

// The message has four slots. Those without an entry get element -1 and value 0, and entries after
// the fourth are dropped. In the pairs, value 1 is shown as closed and 2 as open, while 0 says
// nothing about the gate.
Notification Gates(std::vector<std::pair<int, int>> entries) {
  Notification m = Note(DH_NOTIFY_GATESTATUS);
  for (int i = 0; i < 4; ++i) {
    m.payload.gateStatus.nElements[i] = i < static_cast<int>(entries.size()) ? entries[i].first : -1;
    m.payload.gateStatus.nValues[i] = i < static_cast<int>(entries.size()) ? entries[i].second : 0;
  }
  return m;
}

// A model that follows the sample's weights, moisture and gates.
struct Following {
  // The table is declared before the model so that it is filled when the constructor's body hands
  // it to Follow. Take passes the same table again, because the model needs it to name the
  // elements of a message.
  ElementTable elements = SampleElements();
  MonitorModel model{"the simulator on /dev/pts/3", 500};
  // The order of this list is the order of Values(): index 0 is the plot weight, 1 the test weight
  // and 2 the moisture. The gates are not passed; the model finds them in the table.
  Following() { model.Follow(elements, {kPlot, kTest, kMoisture}); }
  void Take(const Notification& m, double dNow = 1) { model.Take(m, elements, dNow); }
};

TEST(MonitorWatch, TheWeightsAndTheMoistureOfEachSampleSetupByDefault) {
  struct Case {
    const char* szSetup;
    std::vector<std::string> refs;
  };
  const Case cases[] = {
      {"TWINHCAP", {"PLOTWEIGHT/CURWEIGHT", "TESTWEIGHT/CURWEIGHT", "MOISTURESENSOR/MOISTURE"}},
      {"3CELL",
       {"PLOTCELL/CURWEIGHT", "TESTCELL/CURWEIGHT", "THIRDCELL/CURWEIGHT", "MOISTURESENSOR/MOISTURE"}},
      {"BINTRAK", {"BINWEIGHT/CURWEIGHT", "MOISTURESENSOR/MOISTURE"}},
      {"REGULARBUCKET", {"BUCKETWEIGHT/CURWEIGHT", "MOISTURESENSOR/MOISTURE"}},
  };
  // Whole lists are compared, so a missing, extra or reordered element fails. The order matters
  // because it is also the order in which the monitor would list the values.
  for (const Case& c : cases)
    EXPECT_EQ(DefaultWatch(SetupNamesOf(std::string(MVDH_DATA_DIR) + "/setups/" + c.szSetup)), c.refs)
        << c.szSetup;
  // A table without elements gives an empty list, not an error.
  EXPECT_TRUE(DefaultWatch(ElementTable()).empty());
}

TEST(MonitorModelTest, TheLinkStateFollowsTheNotifications) {
  struct Case {
    const char* szWhat;
    std::vector<Notification> notes;
    std::string sState;
    LinkState state;
  };
  // The order of notes within a case matters. In the third case start-up completes after the unit
  // failed to come up, and the link must stay down: DH_NOTIFY_STARTUPCOMPLETE alone does not prove
  // that the unit answers.
  const Case cases[] = {
      {"nothing yet", {}, "starting: downloading the setup file", LinkState::Starting},
      {"start-up done", {Note(DH_NOTIFY_STARTUPCOMPLETE)}, "up", LinkState::Up},
      {"the unit did not come up",
       {LinkDown(DH_NOTIFY_CCUNOTSTARTED, LINK_TOO_MANY_TIMEOUTS, 0, 10065846),
        Note(DH_NOTIFY_STARTUPCOMPLETE)},
       "down: no answer from the unit",
       LinkState::Down},
      {"lost after start-up",
       {Note(DH_NOTIFY_STARTUPCOMPLETE), Note(DH_NOTIFY_SWITCHES),
        LinkDown(DH_NOTIFY_CCUCOMMDOWN, LINK_READ_FAILED, EIO, 0)},
       "down: the line was cut",
       LinkState::Down},
      {"the thread ended",
       {CodeText(DH_NOTIFY_DHTHREADCLOSE, 613, "")},
       "down: the device-handler thread ended with code 613 (",
       LinkState::Down},
  };
  for (const Case& c : cases) {
    Following f;
    // The step's text is shown only while the link is starting. It is set in each case, so the
    // later states also show that a notification replaces it.
    f.model.SetStep("downloading the setup file");
    for (const Notification& m : c.notes) f.Take(m);
    // Only the start of the text is compared. The thread's case ends at the opening parenthesis,
    // which leaves the explanation after code 613 unchecked.
    EXPECT_EQ(f.model.StateText().substr(0, c.sState.size()), c.sState) << c.szWhat;
    EXPECT_EQ(f.model.State(), c.state) << c.szWhat;
  }
}

TEST(MonitorModelTest, WatchedValuesKeepTheirLastMinuteAndStayOutOfTheNotifications) {
  Following f;
  // One reading a second, from 10 at 0 s to 90 at 80 s, runs past the minute that is kept and
  // makes the oldest samples drop out.
  for (int i = 0; i <= 80; ++i) f.Take(Value(kPlot, 10.0f + static_cast<float>(i)), i);
  f.Take(Value(kUnits, 0), 80);  // not watched: listed
  const WatchedValue& plot = f.model.Values()[0];
  EXPECT_EQ(plot.sLabel, "PLOTWEIGHT/CURWEIGHT");
  EXPECT_EQ(plot.sValue, "90.000 lb");
  EXPECT_EQ(plot.dTime, 80);
  ASSERT_FALSE(plot.samples.empty());
  // The limit is inclusive: at 80 s the reading taken at 20 s is exactly 60 s old and stays, while
  // the one from 19 s is gone.
  EXPECT_EQ(plot.samples.front().dTime, 20) << "older than a minute: dropped";
  EXPECT_EQ(plot.samples.back().dValue, 90);
  EXPECT_TRUE(f.model.Values()[1].sValue.empty()) << "no reading of the test weight yet";
  // The loop runs from 0 to 80 inclusive, which makes 81 watched readings. The unit of measure is
  // not counted here, since it went to the notifications.
  EXPECT_EQ(f.model.ReadingsNotListed(), 81);
  ASSERT_EQ(f.model.Notes().size(), 1u);
  EXPECT_EQ(f.model.Notes()[0].sName, "AnalogData");
  EXPECT_NE(f.model.Notes()[0].sText.find("GENERAL/UNITOFMEASURE"), std::string::npos);
}

TEST(MonitorModelTest, GatesErrorsVersionsAndNotificationsNewestFirst) {
  Following f;
  // Both gates are there before any report, because Follow takes them from the table. Until a
  // report names a gate its value is -1, which differs from the 0 of a report that leaves it out.
  ASSERT_EQ(f.model.Gates().size(), 2u);
  EXPECT_EQ(f.model.Gates()[1].sPort, "PLOTBUCKETGATE");
  EXPECT_EQ(f.model.Gates()[1].nValue, -1) << "not reported yet";
  f.Take(Gates({{kHopper, 1}, {kPlotGate, 2}}), 1);
  // A report that leaves a gate out (0) keeps its last state.
  f.Take(Gates({{kHopper, 0}, {kPlotGate, 1}}), 2);
  // The hopper gate keeps the 1 of the first report, as the second gave 0. The plot bucket's gate
  // goes from 2 to 1.
  EXPECT_EQ(f.model.Gates()[0].nValue, 1);
  EXPECT_EQ(f.model.Gates()[1].nValue, 1);

  // The code number tells the two versions apart: 1 fills Fos() and 2 fills Ios().
  f.Take(CodeText(DH_NOTIFY_VERSION, 1, "FOS - CCUSIM 1.00"), 3);
  f.Take(CodeText(DH_NOTIFY_VERSION, 2, "IOS - DIZA 2.14"), 3);
  EXPECT_EQ(f.model.Fos(), "FOS - CCUSIM 1.00");
  EXPECT_EQ(f.model.Ios(), "IOS - DIZA 2.14");

  // The twelve errors are numbered 1000 to 1011. With more sent than kErrorsKept the oldest fall
  // out, and the newest, 1011, is at index 0.
  for (int i = 0; i < 12; ++i) f.Take(CodeText(DH_NOTIFY_ERRORDATA, 1000 + i, "Sensor fault"), 4 + i);
  ASSERT_EQ(f.model.Errors().size(), MonitorModel::kErrorsKept);
  EXPECT_EQ(f.model.Errors()[0].nNumber, 1011);
  EXPECT_EQ(f.model.Errors()[0].sText, "Sensor fault");

  ASSERT_GE(f.model.Notes().size(), 3u);
  EXPECT_EQ(f.model.Notes()[0].sName, "ErrorData");
  // The last entry is the oldest: the first gate report, where the plot bucket's gate had value 2,
  // "open". The second report said 1, so this also shows that an entry keeps its text when the
  // state changes later.
  EXPECT_EQ(f.model.Notes().back().sName, "GateStatus");
  EXPECT_NE(f.model.Notes().back().sText.find("PLOTBUCKETGATE open"), std::string::npos);
  // These overflow the list, whose length must stop at kNotesKept however many arrive.
  for (int i = 0; i < 200; ++i) f.Take(Note(DH_NOTIFY_SWITCHES), 20);
  EXPECT_EQ(f.model.Notes().size(), MonitorModel::kNotesKept);
}

TEST(MonitorModelTest, KeysBecomeActions) {
  using Kind = KeyAction::Kind;
  struct Case {
    std::string sKeys;  // the last key's action is checked
    Kind kind;
    std::string sGate;
    std::string sMessage;  // part of the message after the keys
  };
  // A gate takes two keys, o or c and then a digit, and the model remembers the first. Escape
  // drops the question, so the 2 after it opens nothing; r or q in place of the digit acts as
  // usual. An arrow key arrives as three characters, and its last, A, is an unknown key. The
  // literal "\x1b" "2" is split because a hex escape would otherwise take in the 2 as a further
  // digit.
  const Case cases[] = {
      {"o", Kind::None, "", "open which gate? type its number (1 to 2)"},
      {"o2", Kind::Open, "PLOTBUCKETGATE", ""},
      {"C1", Kind::Close, "HOPPERGATE", ""},
      {"o7", Kind::None, "", "there is no gate 7: the gates are 1 to 2"},
      {"o0", Kind::None, "", "keys: o or c and a gate's number"},
      {"o\x1b" "2", Kind::None, "", ""},
      {"or", Kind::Retare, "", ""},
      {"t", Kind::CheckTare, "", ""},
      {"q", Kind::Quit, "", ""},
      {"cQ", Kind::Quit, "", ""},
      {"x", Kind::None, "", "keys: o or c and a gate's number, r retare, t tare check, q quit"},
      {"\x1b[A", Kind::None, "", "keys:"},
  };
  for (const Case& c : cases) {
    Following f;
    KeyAction action;
    // Each key overwrites the action, so only the last one's remains for the checks.
    for (char key : c.sKeys) action = f.model.Key(key);
    EXPECT_EQ(action.kind, c.kind) << c.sKeys;
    EXPECT_EQ(action.sGate, c.sGate) << c.sKeys;
    // An empty expected message is found in every text, so those cases leave the message
    // unchecked.
    EXPECT_NE(f.model.Message().find(c.sMessage), std::string::npos)
        << c.sKeys << ": " << f.model.Message();
  }
  // Without gates, o says so instead of asking for a number, and the digit after it yields no
  // action.
  MonitorModel none("x", 500);
  none.Follow(ElementTable(), {});
  EXPECT_EQ(none.Key('o').kind, Kind::None);
  EXPECT_EQ(none.Message(), "the setup has no gates");
  EXPECT_EQ(none.Key('1').kind, Kind::None);
}

// A trace line of the diagnostic log.
LogEntry Traced(int nLevel, const std::string& sText) {
  LogEntry e;
  e.nCategory = kLogCatComm;
  e.nLevel = nLevel;
  e.sLine = "2026-12-18 14:03:06.123 cat=2 lvl=" + std::to_string(nLevel) + " m:1 " + sText;
  return e;
}

TEST(MonitorModelTest, FrameCountsComeFromTheTrace) {
  Following f;
  // The entries play one exchange: a message is sent, refused with NAK (byte 0x15), sent again,
  // and accepted with ACK (0x06) after a time-out; then the unit sends a message of its own. The
  // answer byte is only in the ReadCCUPacket lines of level 1, so the counts need both levels.
  for (const LogEntry& e : {Traced(3, "\\n[PDD->CCU](10)SendTtoCCU;MsgType=131; Msg:'A'"),
                            Traced(1, "[PDD](11)-ReadCCUPacket:Type:16Msg:(\x15\x01)"),
                            Traced(3, "\\n[PDD<-CCU](11) Read from CCU; Message Type=16"),
                            Traced(3, "\\n[PDD->CCU](12)SendTtoCCU;MsgType=131; Msg:'A'"),
                            Traced(3, "\\n[PDD](170) ERROR_RX_TIMEOUT RiT:0 RttC:0 RttM:150"),
                            Traced(1, "[PDD](171)-ReadCCUPacket:Type:16Msg:(\x06\x01)"),
                            Traced(3, "\\n[PDD<-CCU](171) Read from CCU; Message Type=16"),
                            Traced(1, "[PDD](172)-ReadCCUPacket:Type:132Msg:(x)"),
                            Traced(3, "\\n[PDD<-CCU](172) Read from CCU; Message Type=132"),
                            Traced(3, "\\n[PDD->CCU](172) Send to CCU; ACK Message Type=16")})
    f.model.TakeLog(e);
  LogEntry other = Traced(3, "\\n[PDD->CCU](13)SendTtoCCU;MsgType=131; Msg:'A'");
  // The line's text still says cat=2, so it is the entry's nCategory field that must keep it out
  // of the counts.
  other.nCategory = 1;  // not the communication's category
  f.model.TakeLog(other);
  const linedecode::Summary c = f.model.Counts();
  // Index 0 counts frames to the unit and 1 those from it. Type 16 carries an ACK or NAK and is no
  // frame here: of the three such lines read or sent, none adds to the 2 and 1. The second sending
  // of 'A' counts both as a frame and as a resend.
  EXPECT_EQ(c.nFrames[0], 2);
  EXPECT_EQ(c.nFrames[1], 1);
  EXPECT_EQ(c.nAnswers[static_cast<int>(linedecode::Answer::Nak)], 1);
  EXPECT_EQ(c.nResends[0], 1);
  EXPECT_EQ(c.nTimeouts, 1);
}

// ---------------------------------------------------------------------------------------
// The screen
// ---------------------------------------------------------------------------------------

TEST(MonitorScreenTest, SparklineOfTheLastMinute) {
  struct Case {
    std::vector<Sample> samples;
    std::string sLine;  // six columns of ten seconds up to 60 s
  };
  // The marks are scaled between the lowest and highest value of the minute. In the second case
  // both samples share the last column and only the 5 is drawn, yet the 3 still sets the bottom of
  // the scale; without it the mark would be the lowest, as in the third case.
  const Case cases[] = {
      {{{5, 0}, {15, 1}, {25, 2}, {35, 3}, {45, 4}, {55, 7}}, "_.-:=#"},
      {{{52, 3}, {58, 5}}, "     #"},  // the last of a column
      {{{31, 4}, {59, 4}}, "   _ _"},  // one value: the lowest mark
      {{{-30, 100}, {40, 1}, {50, 2}}, "    _#"},  // older than a minute: neither shown nor scaled
      {{}, "      "},
  };
  for (const Case& c : cases) {
    std::deque<Sample> samples(c.samples.begin(), c.samples.end());
    std::u32string line = Sparkline(samples, 60, 6, false);
    // Narrowing each character to a byte loses nothing here, since the last argument, false, asks
    // for ASCII marks.
    EXPECT_EQ(std::string(line.begin(), line.end()), c.sLine);
  }
  // With true the marks are Unicode blocks, from the lowest, U+2581, to the full block, U+2588.
  std::deque<Sample> rising = {{5, 0}, {55, 1}};
  EXPECT_EQ(Sparkline(rising, 60, 6, true), U"\u2581    \u2588");
}

// The sample's model at 80x24 after a while: versions, counts, values, gates, an error,
// notifications and the message of the last key.
void MakeBusy(Following& f) {
  f.Take(Note(DH_NOTIFY_STARTUPCOMPLETE), 1);
  f.Take(CodeText(DH_NOTIFY_VERSION, 1, "FOS - CCUSIM 1.00"), 2);
  f.Take(CodeText(DH_NOTIFY_VERSION, 2, "IOS - DIZA 2.14"), 2);
  // Fifty readings half a second apart run from 10 s to 34.5 s: forty of 12.46, then ten of 20
  // from 30 s on. The row thus has a range and a step to draw.
  for (int i = 0; i < 50; ++i) f.Take(Value(kPlot, i < 40 ? 12.46f : 20.0f), 10 + i * 0.5);
  f.Take(Value(kMoisture, 14.2f), 30);
  f.Take(Gates({{kHopper, 1}, {kPlotGate, 2}}), 33);
  f.Take(CodeText(DH_NOTIFY_ERRORDATA, 1234, "Sensor fault \x1b[2J"), 34);
  f.model.SetMessage("PLOTBUCKETGATE open");
}

std::vector<std::string> Rows(const ScreenBuffer& s) {
  std::vector<std::string> rows;
  for (int i = 0; i < s.Rows(); ++i) rows.push_back(s.Row(i));
  return rows;
}

TEST(MonitorScreenTest, EverythingOnAnEightyByTwentyFourTerminal) {
  Following f;
  MakeBusy(f);
  ScreenBuffer screen(24, 80);
  // The 35 is on the same scale as the times given to Take, so ages on the screen are counted from
  // it.
  RenderMonitor(f.model, RenderClock{35, 1e9}, false, screen);
  const std::vector<std::string> rows = Rows(screen);
  EXPECT_EQ(rows[0].substr(0, 58), "mvcli monitor   control unit: the simulator on /dev/pts/3 ");
  EXPECT_EQ(rows[1], "Unit     FOS \"FOS - CCUSIM 1.00\"   IOS \"IOS - DIZA 2.14\"");
  EXPECT_EQ(rows[2], "Link     up");
  EXPECT_EQ(rows[3], "Frames   sent 0  received 0  NAKs 0  resends 0  time-outs 0");
  // The unit's text cannot reach the terminal's escapes.
  EXPECT_NE(rows[4].find(" 1234 Sensor fault ?[2J"), std::string::npos) << rows[4];
  EXPECT_EQ(rows[6].substr(0, 25), "Values, read every 500 ms");
  EXPECT_EQ(rows[7].substr(0, 35), " PLOTWEIGHT/CURWEIGHT     20.000 lb");
  EXPECT_NE(rows[7].find("_____"), std::string::npos) << rows[7];
  EXPECT_EQ(rows[7].substr(rows[7].size() - 12), "12.46..20.00");
  EXPECT_EQ(rows[8], " TESTWEIGHT/CURWEIGHT     no reading yet");
  // The moisture came at 30 s and none since: five seconds without a reading.
  EXPECT_NE(rows[9].find("14.200%"), std::string::npos) << rows[9];
  EXPECT_NE(rows[9].find("none for 5 s"), std::string::npos) << rows[9];
  EXPECT_EQ(rows[10], "Gates");
  EXPECT_EQ(rows[11], " 1 HOPPERGATE           closed           2 PLOTBUCKETGATE       open");
  EXPECT_EQ(rows[12].substr(0, 27), "Notifications, newest first");
  // The 50 plot weights and the one moisture reading make 51; they are counted in the heading
  // instead of filling the list.
  EXPECT_NE(rows[12].find("51 readings of the values above"), std::string::npos) << rows[12];
  EXPECT_NE(rows[13].find("ErrorData"), std::string::npos) << rows[13];
  EXPECT_NE(rows[14].find("GateStatus      HOPPERGATE closed, PLOTBUCKETGATE open"), std::string::npos)
      << rows[14];
  EXPECT_EQ(rows[22], "> PLOTBUCKETGATE open");
  EXPECT_EQ(rows[23], "o N open gate N   c N close gate N   r retare   t tare check   q quit");
  for (const std::string& sRow : rows) EXPECT_LE(sRow.size(), 80u) << sRow;
}

TEST(MonitorScreenTest, OtherSizesShowMoreOrSayWhatIsNeeded) {
  Following f;
  MakeBusy(f);
  // Notifications start at row 13, so reaching row 37 takes 25 of them; 30 are enough to fill the
  // space.
  for (int i = 0; i < 30; ++i) f.Take(Note(DH_NOTIFY_SWITCHES), 34);
  ScreenBuffer large(40, 120);
  RenderMonitor(f.model, RenderClock{35, 1e9}, true, large);
  std::vector<std::string> rows = Rows(large);
  EXPECT_EQ(rows[39].substr(0, 5), "o N o") << "the keys on the last row";
  EXPECT_EQ(rows[38], "> PLOTBUCKETGATE open");
  EXPECT_NE(rows[37].find("Switches"), std::string::npos) << "notifications fill the rows between";
  EXPECT_NE(rows[7].find("\u2581"), std::string::npos) << "Unicode blocks: " << rows[7];

  // One row too few, one column too few, and both: each must give the message alone, with no part
  // of the monitor drawn.
  for (const auto& [nRows, nCols] : {std::pair{23, 80}, {24, 79}, {10, 40}}) {
    ScreenBuffer small(nRows, nCols);
    RenderMonitor(f.model, RenderClock{35, 1e9}, false, small);
    EXPECT_NE(small.Text().find("the monitor needs 80x24"), std::string::npos) << small.Text();
    EXPECT_EQ(small.Text().find("Gates"), std::string::npos);
  }
}

TEST(MonitorScreenTest, AnUpdateRedrawsTheRowsThatChanged) {
  ScreenBuffer before(3, 10), after(3, 10);
  before.Put(0, 0, "same");
  before.Put(1, 0, "old text");
  after.Put(0, 0, "same");
  after.Put(1, 0, "new");
  // Terminal rows count from 1, so the buffer's row 1 is addressed as 2. The closing \033[K
  // removes what the shorter text leaves of the old one, here " text".
  EXPECT_EQ(ScreenUpdate(&before, after), "\033[2;1Hnew\033[K");
  EXPECT_EQ(ScreenUpdate(&after, after), "");
  // First or after a resize: cleared and drawn whole.
  EXPECT_EQ(ScreenUpdate(nullptr, after), "\033[H\033[2J\033[1;1Hsame\033[K\033[2;1Hnew\033[K\033[3;1H\033[K");
  ScreenBuffer wider(3, 12), edgeless(1, 4);
  // A buffer of another size cannot be compared row by row, so it is treated like a missing one.
  EXPECT_EQ(ScreenUpdate(&after, wider).substr(0, 7), "\033[H\033[2J");
  // A full row is not cleared after: the cursor on its last column would take it away.
  ScreenBuffer full(1, 4);
  full.Put(0, 0, "abcd");
  EXPECT_EQ(ScreenUpdate(&edgeless, full), "\033[1;1Habcd");
  // Text is cut at the edge; what is no printable ASCII shows as '?'.
  ScreenBuffer edge(1, 5);
  edge.Put(0, 3, "abc");
  edge.Put(0, 0, "\t\x7f");
  edge.Put(5, 0, "x");
  edge.Put(0, -1, "zz");
  EXPECT_EQ(edge.Text(), "z? ab\n");
}

}  // namespace
