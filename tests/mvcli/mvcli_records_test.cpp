// What mvcli says: the codes in words, why the unit was lost, the notification and
// result records, and the JSON texts.
#include "codewords.h"
#include "inbox.h"
#include "jsonline.h"
#include "result.h"
#include "setupnames.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace mvdh;

namespace {

using namespace mvcli;

// An error line of the log with its code in words: the port's step gives the system's
// error number, which a driver's code of the same number must not be taken for.
TEST(CodeWords, LogLinesNameTheirCodes) {
  struct Case {
    std::string sLine, sPrevious;
    std::vector<std::string> words;  // each in the explained line
  };
  const Case cases[] = {
      {"Error occured in InitializeCOMMS:16", "", {"[system error 16 (EBUSY): Device or resource busy]"}},
      {"Error initializing PDD. Error = 16, 'Windows error return code'.", "Error occured in InitializeCOMMS:16",
       {"'Windows error return code'. [system error 16 (EBUSY): Device or resource busy"}},
      {"Error initializing PDD. Error = 2, 'Windows error return code'.", "Error occured in InitializeCOMMS:2",
       {"[system error 2 (ENOENT): No such file or directory"}},
      {"Error initializing PDD. Error = 13, 'Windows error return code'.", "Error occured in InitializeCOMMS:13",
       {"[system error 13 (EACCES): Permission denied"}},
      // Without the port's line before it, 2 is the driver's own code.
      {"Error initializing PDD. Error = 2, 'Windows error return code'.", "Error occured in InitializePLMX:2",
       {"[driver code 2 (a file of the application directory cannot be opened"}},
      {"Error initializing PDD. Error = 33004, 'No reponse from PLMX on FOS request'.", "",
       {"[driver code 33004 (the unit did not answer the FOS version question"}},
      {"Error sending command to the CCU.  Error = 1600021", "", {"[driver code 1600021 (sending an analog read failed"}},
      {"Error occured in InitializePLMX:10065846", "", {"[driver code 10065846 (the link gave up: the unit did not answer"}},
      {"Error occured in InitializePrePLMX:82", "", {"[driver code 82 (the unit's setup file"}},
      {"Unit not ready", "", {"Unit not ready"}},
  };
  for (const Case& c : cases) {
    const std::string s = ExplainedError(c.sLine, c.sPrevious);
    EXPECT_EQ(s.rfind(c.sLine, 0), 0u) << s;
    for (const std::string& sPart : c.words) EXPECT_NE(s.find(sPart), std::string::npos) << s;
    EXPECT_EQ(s.find("no known meaning"), std::string::npos) << s;
  }
}

TEST(CodeWords, EveryCodeWithItsMeaning) {
  struct Case {
    long nCode;
    std::string sWords;  // how the text begins
    std::string sName;
  };
  const Case cases[] = {
      {612, "612 (a value out of range", "DH_OUT_OF_RANGE"},
      {308, "308 (no device-handler thread runs", "VQ_ERR_STRUCT_NOT_FOUND"},
      {311, "311 (the device-handler thread did not answer within 10 s", "VQ_ERR_TIMEOUT"},
      {613, "613 (the application directory holds neither", "DH_FILE_NOT_FOUND"},
      {33004, "33004 (the unit did not answer the FOS version question", "PDD_ERR_NO_FOS_REPLY"},
      {10065846, "10065846 (the link gave up: the unit did not answer", "PDD_ERR_LINK_TIMEOUTS"},
      // A command's base with the send code.
      {1600000 | 36001, std::to_string(1600000 | 36001) + " (sending an analog read failed: no free message block",
       "BASE_ANALOG"},
      {1000000 | 21, "1000021 (sending a print text failed: the router refused", "BASE_PRINT"},
      // The link's base with the port's system error (5, EIO).
      {10198976 | 5, "10198981 (the link gave up: reading the port failed", "BASE_LINK_READ"},
      {4242, "4242 (a code of no known meaning)", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeWords(c.nCode).rfind(c.sWords, 0), 0u) << CodeWords(c.nCode);
    EXPECT_EQ(CodeName(c.nCode), c.sName) << c.nCode;
  }
  EXPECT_NE(CodeWords(10198976 | 5).find("Input/output error"), std::string::npos);
  EXPECT_EQ(NotificationName(3015), "TareCheck");
  EXPECT_EQ(NotificationName(3001), "Notification3001");
}

// The cause a CCUCommDown or CCUNotStarted carries, in the notification's words and in
// its JSON record.
TEST(LinkDownCauses, TheLineTheRecordAndTheMonitorSayWhyTheUnitWasLost) {
  struct Case {
    int nCode;
    DH_Msg_LinkDown cause;
    std::string sLine;  // the start of what DescribeNotification says
    std::string sJsonKeys;
  };
  const Case cases[] = {
      {DH_NOTIFY_CCUNOTSTARTED, {LINK_TOO_MANY_TIMEOUTS, 0, 10065846},
       "the control unit did not come up: no answer from the unit: 20 time-outs in a row",
       R"("link_error":5,"link_error_name":"LINK_TOO_MANY_TIMEOUTS","system_error":0,)"
       R"("driver_error":10065846,"cause":"no answer from the unit)"},
      {DH_NOTIFY_CCUCOMMDOWN, {LINK_READ_FAILED, EIO, 0},
       "communication with the control unit is down: the line was cut: reading from the "
       "serial port failed (Input/output error, errno 5)",
       R"("link_error":1,"link_error_name":"LINK_READ_FAILED","system_error":5,)"},
      {DH_NOTIFY_CCUCOMMDOWN, {LINK_CANCELLED, 0, 0},
       "communication with the control unit is down: the unit cancelled the conversation",
       R"("link_error":8,)"},
      {DH_NOTIFY_CCUCOMMDOWN, {9, 0, 0}, "communication with the control unit is down: link error 9",
       R"("link_error":9,"link_error_name":null,"system_error":0,)"},
      {DH_NOTIFY_CCUNOTSTARTED, {0, 0, 33003},
       "the control unit did not come up: the driver's code 33003 (the unit's program file",
       R"("link_error":0,"link_error_name":null,"system_error":0,"driver_error":33003,)"},
      {DH_NOTIFY_CCUCOMMDOWN, {0, 0, 0},
       "communication with the control unit is down: the unit left a request unanswered",
       R"("cause":"the unit left a request unanswered four times")"},
  };
  const ElementTable none;
  for (const Case& c : cases) {
    DH_Windows_Msg_Structure msg{};
    msg.nMsgCode = c.nCode;
    msg.payload.linkDown = c.cause;
    SCOPED_TRACE(c.sLine);
    EXPECT_EQ(DescribeNotification(msg, none).rfind(c.sLine, 0), 0u) << DescribeNotification(msg, none);
    const std::string sJson = NotificationJson(msg, none, {});
    EXPECT_NE(sJson.find(c.sJsonKeys), std::string::npos) << sJson;
  }
}


// A notification of every kind as its record, texts of 8-bit bytes among them; the records
// go to the check against the records' schema (MvcliRecords.MatchTheSchema) beside those
// of the program's runs, which meet only some kinds.
TEST(NotificationRecords, EveryKindWithItsPayload) {
  ElementTable elements;
  elements.Add({55, DT_REAL, "PLOTWEIGHT", "CURWEIGHT"});
  elements.Add({39, DT_INTEGER, "PLOTBUCKETGATE", "ACTSTATUS"});
  std::vector<DH_Windows_Msg_Structure> messages;
  auto add = [&](int nCode, const std::function<void(DH_Windows_Msg_Structure&)>& fill) {
    DH_Windows_Msg_Structure msg{};
    msg.nMsgCode = nCode;
    msg.nSeqNum = static_cast<int>(messages.size()) + 1;
    fill(msg);
    messages.push_back(msg);
  };
  auto text = [](char* sz, const char* szText) { std::strcpy(sz, szText); };
  add(DH_NOTIFY_ANALOGDATA, [](auto& m) { m.payload.dataValue = {55, DT_REAL, 0, 12.46f, {}}; });
  add(DH_NOTIFY_CYCLEDATA, [](auto& m) { m.payload.dataValue = {39, DT_INTEGER, 3, 0, {}}; });
  add(DH_NOTIFY_ANALOGDATA, [&](auto& m) {
    m.payload.dataValue = {7, DT_TEXT, 0, 0, {}};
    text(m.payload.dataValue.szValue, "12 \xb0" "C");
  });
  add(DH_NOTIFY_ANALOGDATA, [](auto& m) { m.payload.dataValue = {8, 9, 0, 0, {}}; });
  add(DH_NOTIFY_ERRORDATA, [&](auto& m) {
    m.payload.codeText.nCode = 1234;
    text(m.payload.codeText.szText, "Sensor \xfc" "berlast");
  });
  add(DH_NOTIFY_WANDDATA, [&](auto& m) { text(m.payload.szWandData, "PLOT 12"); });
  add(DH_NOTIFY_TARERESULT, [](auto& m) { m.payload.tareResult = {1, 0.25f, 14.2f}; });
  add(DH_NOTIFY_GATESTATUS, [](auto& m) { m.payload.gateStatus = {{39, -1, -1, -1}, {1, 0, 0, 0}}; });
  add(DH_NOTIFY_VERSION, [&](auto& m) {
    m.payload.codeText.nCode = 2;
    text(m.payload.codeText.szText, "IOS - DIZA 2.14");
  });
  add(DH_NOTIFY_SWITCHES, [](auto& m) {
    for (int i = 0; i < 20; ++i) m.payload.switches.nElements[i] = i < 2 ? 60 + i : -1;
    m.payload.switches.nValues[0] = 1;
  });
  add(DH_NOTIFY_CCUCOMMDOWN, [](auto& m) { m.payload.linkDown = {LINK_READ_FAILED, EIO, 0}; });
  add(DH_NOTIFY_CCUNOTSTARTED, [](auto& m) { m.payload.linkDown = {0, 0, 33003}; });
  add(DH_NOTIFY_DHTHREADCLOSE, [](auto& m) { m.payload.codeText.nCode = 622; });
  add(DH_NOTIFY_RETARECOMPLETE, [](auto& m) { m.payload.retareComplete = {{1, 2, 3, 4}}; });
  for (int nCode : {DH_NOTIFY_SCRIPTCOMPLETE, DH_NOTIFY_REMOTEENTER, DH_NOTIFY_STARTUPCOMPLETE,
                    DH_NOTIFY_FLUSHTRIGGERED, DH_NOTIFY_SAVEDATA, DH_NOTIFY_EMULATIONRESTART, 3001})
    add(nCode, [](auto&) {});

  std::ofstream out(std::string(MVCLI_RECORDS_DIR) + "/NotificationRecords.jsonl",
                    std::ios::binary | std::ios::trunc);
  const Stamp at{1.5, std::chrono::system_clock::now()};
  for (const DH_Windows_Msg_Structure& msg : messages) {
    const std::string sLine = NotificationJson(msg, elements, at);
    out << sLine << "\n";
    nlohmann::ordered_json read;
    ASSERT_NO_THROW(read = nlohmann::ordered_json::parse(sLine)) << sLine;
    EXPECT_EQ(read["name"].get<std::string>(), NotificationName(msg.nMsgCode)) << sLine;
    EXPECT_EQ(read["seq"].get<int>(), msg.nSeqNum) << sLine;
  }
  const std::string sText = NotificationJson(messages[2], elements, at);
  EXPECT_NE(sText.find("\"value\":\"12 \xc2\xb0" "C\""), std::string::npos) << sText;
}

// A result's record names the kind of its failure by the exit status, for scripts that
// tell a typo from a missing unit; the wall clock is UTC with milliseconds.
TEST(ResultRecords, TheErrorKindOfEachExitStatusAndTheWallClock) {
  using namespace std::chrono;
  const Stamp at{12.3456, sys_days{year(2027) / 1 / 4} + hours(21) + minutes(30) + seconds(1) +
                              milliseconds(123) + microseconds(999)};
  EXPECT_EQ(WallTime(at.wall), "2027-01-04T21:30:01.123Z");
  EXPECT_EQ(WallTime(sys_days{year(1999) / 12 / 31} + hours(23) + minutes(59) + seconds(59)),
            "1999-12-31T23:59:59.000Z");
  struct Case {
    int nExit;
    const char* szKind;  // null: none
  };
  const Case cases[] = {{0, nullptr},          {1, "unit"},  {2, "usage"}, {3, "port"},
                        {130, "interrupted"}, {141, "output_closed"}};
  for (const Case& c : cases) {
    Result r{"read", c.nExit == 0 ? Status{} : Failure(c.nExit, "it failed", 612), {}, {}};
    r.fields.Number("mode", 2);
    const nlohmann::ordered_json read = nlohmann::ordered_json::parse(ResultJson(r, at));
    std::vector<std::string> keys;
    for (const auto& item : read.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"record", "time", "wall_time", "command", "ok", "exit",
                                              "error", "error_kind", "code", "code_name", "mode"}));
    EXPECT_EQ(read["time"].get<double>(), 12.346);
    EXPECT_EQ(read["wall_time"].get<std::string>(), "2027-01-04T21:30:01.123Z");
    EXPECT_EQ(read["exit"].get<int>(), c.nExit);
    if (c.szKind)
      EXPECT_EQ(read["error_kind"].get<std::string>(), c.szKind) << c.nExit;
    else
      EXPECT_TRUE(read["error_kind"].is_null()) << c.nExit;
  }
}

TEST(JsonLines, TextsAreValidJsonWhateverBytesTheyHold) {
  // What the line reads back as (strict UTF-8), for texts of every kind of byte.
  struct Case {
    std::string sIn;
    std::string sRead;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"say \"hi\" \\ ok", "say \"hi\" \\ ok"},
      {"a\nb\tc\x7f\x01", "a\nb\tc\x7f\x01"},
      {"12.5 \xc2\xb0" "C \xe2\x82\xac \xf0\x9f\x8c\xbe", "12.5 \xc2\xb0" "C \xe2\x82\xac \xf0\x9f\x8c\xbe"},
      // Bytes that are no UTF-8 (8-bit texts of the unit) stand for the character of
      // their code: 0xB0 is the degree sign, U+00B0.
      {"\xb0" "C", "\xc2\xb0" "C"},
      {"cut \xe2\x82", "cut \xc3\xa2\xc2\x82"},
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                  // an overlong form
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},      // a surrogate
      {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},  // beyond U+10FFFF
      {"\xff\xfe", "\xc3\xbf\xc3\xbe"},
  };
  for (const Case& c : cases) {
    jsonline::Object o;
    const std::string sLine = o.String("text", c.sIn).End();
    EXPECT_EQ(sLine.find('\n'), std::string::npos) << sLine;
    // parse throws on a line that is not valid JSON in valid UTF-8.
    nlohmann::json read;
    ASSERT_NO_THROW(read = nlohmann::json::parse(sLine)) << sLine;
    EXPECT_EQ(read["text"].get<std::string>(), c.sRead) << sLine;
  }
  // The library's own handlers for bytes that are no UTF-8 would lose them: replace gives
  // U+FFFD, ignore drops them, strict throws. The writer keeps them.
  EXPECT_EQ(nlohmann::json("\xb0" "C").dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            "\"\xef\xbf\xbd" "C\"");
  EXPECT_EQ(jsonline::Line(jsonline::Text("\xb0" "C")), "\"\xc2\xb0" "C\"");
}

TEST(JsonLines, KeysInTheirOrderAndNumbersAsPrintfWroteThem) {
  jsonline::Object o;
  o.String("z", "x").Real("nan", std::numeric_limits<double>::quiet_NaN());
  o.Real("r", 12.46f).Real("whole", 100.0f).Real("big", 1e20).OptionalNumber("none", -1);
  o.Number("seconds", std::optional<double>(0.0)).Number("late", std::optional<double>(10.6764));
  jsonline::Object tail;
  tail.Add("list", jsonline::Array().Add(1).Add(jsonline::Text("a")).Value()).Bool("b", false);
  EXPECT_EQ(o.Append(tail).End(),
            "{\"z\":\"x\",\"nan\":null,\"r\":12.46,\"whole\":100,\"big\":1e+20,\"none\":null,"
            "\"seconds\":0.0,\"late\":10.676,\"list\":[1,\"a\"],\"b\":false}");
  for (const char* sz : {"", "abc", "1.2.3", "nan", "null", "\"1\""})
    EXPECT_TRUE(jsonline::NumberText(sz).is_null()) << sz;
  EXPECT_EQ(jsonline::NumberText("-3").get<long long>(), -3);
}

}  // namespace
