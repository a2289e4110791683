// An application as any other would be written: of the project it includes only the
// exported header (and a test helper built on the system alone) and links only the library.
#include "outside_app.h"
#include "../support/threadcount.h"


#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <future>
#include <thread>

// Drives the device handler from an application's side, with real threads, files and
// notifications. A test fills a directory, passes it to VQMVH_Init with a router connection and a
// window, in many cases waits for the start-up notification, and then calls operations that the
// started thread answers. What the handler holds is judged partly by the files it saves.
// VQMVH_Shutdown ends the sequence, and the later tests use the thread count and slot 5 to check
// that nothing outlives it. Messages that reach the window are shared with the test under a lock.
TEST_F(OutsideProgram, AnEmptyDirectoryGivesDHThreadCloseWith613) {
  AppDir dir;
  App app;
  ASSERT_NE(app.hWnd, 0u);
  // The start is judged in two steps. This call gives 0 even for an empty directory, and the
  // failure arrives later as a notification, so a caller that looked at the result alone would
  // take this start for a good one.
  ASSERT_EQ(app.dh.VQMVH_Init(nConn, dir.Wide().c_str(), app.hWnd, u"COM1:"), 0);
  DH_Windows_Msg_Structure msg{};
  ASSERT_TRUE(app.WaitFor(DH_NOTIFY_DHTHREADCLOSE, &msg));
  EXPECT_EQ(msg.payload.codeText.nCode, 613);
  EXPECT_NE(app.dh.VQMVH_Shutdown(), 0) << "nobody is left to answer";
}

TEST_F(OutsideProgram, ADefaultSetupAndCurveStartUpAndShutDown) {
  const std::string setup =
      "<Start:General>\nDeviceType : RegularBucket\n<End:General>\n"
      "<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n";
  const std::string curve =
      "<Start:Temperature>\nEMCalTemp : 23.5\n<End:Temperature>\n"
      "<Start:Moisture>\nMoisture : 10\nVolts : 1\n<End:Moisture>\n";
  AppDir dir;
  dir.Write("Default.dhs", setup);
  dir.Write("Default.dhm", curve);
  App app;
  ASSERT_EQ(app.dh.VQMVH_Init(nConn, dir.Wide().c_str(), app.hWnd, u"COM1:"), 0);
  ASSERT_TRUE(app.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr));
  // The copies equal the defaults byte for byte, bare line feeds included. A file written by
  // VQMVH_SaveSetupFile would differ, as a save ends its lines with CR LF and adds heading
  // comments.
  EXPECT_EQ(dir.Read("Active.dhs"), setup);
  EXPECT_EQ(dir.Read("Active.dhm"), curve);
  EXPECT_EQ(app.dh.VQMVH_Shutdown(), 0);
  // The window procedure's side fills this list, so it is read under the lock. An ordered shutdown
  // must not announce itself with the code that the failed start above gives.
  std::lock_guard<std::mutex> guard(app.lock);
  for (const auto& m : app.received) EXPECT_NE(m.nMsgCode, DH_NOTIFY_DHTHREADCLOSE);
}

TEST_F(OutsideProgram, TheConfigurationThroughTheExportedInterface) {
  AppDir dir;
  // The analog port stands before the general one here, which tells two orders apart: element
  // numbers follow the file, while a save puts the general port first.
  dir.Write("Active.dhs",
            "<Start:General>\nDeviceType : RegularBucket\nFile Description : Trial 7\n"
            "<End:General>\n<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n"
            "<Start:Port>\nPortNumber : 4\nType : Analog\nFunction : Load Cell\nName : Scale\n"
            "ModuleNumber : 0\nIndex : 1\nCCUName : Plot\nCURWEIGHT : 2.5\nSAMPLECOUNT : 3\n"
            "<End:Port>\n<Start:Port>\nPortNumber : 0\nType : General\nFunction : Standard\n"
            "Name : General\nModuleNumber : 0\nIndex : 1\nCCUName : GEN\nUNITOFMEASURE : Metric\n"
            "<End:Port>\n");
  // The points stand in falling order, 12 before 8, so the rising order in the saved curve below
  // cannot come from plain copying.
  dir.Write("Active.dhm",
            "<Start:Temperature>\nEMCalTemp : 21\n<End:Temperature>\n"
            "<Start:Moisture>\nMoisture : 12\nVolts : 2\n<End:Moisture>\n"
            "<Start:Moisture>\nMoisture : 8\nVolts : 1\n<End:Moisture>\n");
  dir.Write("Other.dhs", "");
  App app;
  ASSERT_EQ(app.dh.VQMVH_Init(nConn, dir.Wide().c_str(), app.hWnd, u"COM1:"), 0);
  ASSERT_TRUE(app.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr));
  EXPECT_EQ(app.dh.VQMVH_GetModuleInfo(), 126);

  // The walk over every element in use.
  std::vector<std::string> walk;
  int nElement = -1;
  char szName[262], szPort[DH_TEXT_SIZE];
  // The limit of ten ends the loop even if the walk kept answering 0. Port 4 comes first in the
  // file, so its CURWEIGHT and SAMPLECOUNT get 0 and 1, and UNITOFMEASURE of port 0 gets 2.
  for (int nResult = app.dh.VQMVH_GetFirstDataElement(&nElement, szName, szPort);
       nResult == 0 && walk.size() < 10;
       nResult = app.dh.VQMVH_GetNextDataElement(&nElement, szName, szPort))
    walk.push_back(std::to_string(nElement) + " " + szPort + " " + szName);
  EXPECT_EQ(walk, (std::vector<std::string>{"0 SCALE CURWEIGHT", "1 SCALE SAMPLECOUNT",
                                            "2 GENERAL UNITOFMEASURE"}));

  int nDataType = 0;
  // Neither case nor blanks count in a lookup: " scale " matches SCALE and "Sample Count" matches
  // SAMPLECOUNT.
  ASSERT_EQ(app.dh.VQMVH_GetElementNumber(" scale ", "Sample Count", &nElement, &nDataType), 0);
  EXPECT_EQ(nElement, 1);
  EXPECT_EQ(nDataType, DT_INTEGER);
  EXPECT_EQ(app.dh.VQMVH_GetElementNumber("Nowhere", "CURWEIGHT", &nElement, &nDataType), 624);
  EXPECT_EQ(nElement, -1);
  EXPECT_EQ(nDataType, -1) << "a miss has no data type, whatever the call before found";
  // This hit leaves a valid number and DT_TEXT in the variables, so the two -1 after the next call
  // must have been written by that call.
  ASSERT_EQ(app.dh.VQMVH_GetElementNumber("General", "UnitOfMeasure", &nElement, &nDataType), 0);
  ASSERT_EQ(nDataType, DT_TEXT);
  // Port and element both exist, but not together. The result is 0 all the same, unlike the 624
  // for an unknown port, so a caller has to test the number for -1.
  EXPECT_EQ(app.dh.VQMVH_GetElementNumber("Scale", "UnitOfMeasure", &nElement, &nDataType), 0);
  EXPECT_EQ(nElement, -1);
  EXPECT_EQ(nDataType, -1);
  // The port text comes before the element name here, the reverse of the two walk calls. Both are
  // char buffers, so swapped arguments would still compile.
  ASSERT_EQ(app.dh.VQMVH_GetElementName(2, &nDataType, szPort, szName), 0);
  EXPECT_STREQ(szPort, "GENERAL");
  EXPECT_STREQ(szName, "UNITOFMEASURE");
  EXPECT_EQ(nDataType, DT_TEXT);

  // The setup files of the directory.
  std::vector<std::string> files;
  WCHAR szFile[DH_FILENAME_CHARS];
  // Declared outside the loop because the code that ends the listing, 627, is checked after it.
  int nResult = app.dh.VQMVH_GetFirstSetupFile(szFile);
  for (; nResult == 0 && files.size() < 10; nResult = app.dh.VQMVH_GetNextSetupFile(szFile))
    files.push_back(std::string(szFile, szFile + std::char_traits<char16_t>::length(szFile)));
  EXPECT_EQ(nResult, 627);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Active.dhs", "Other.dhs"}));

  // Saving writes the tables in the saved layout.
  const std::string heading = "//\r\n//    ";
  ASSERT_EQ(app.dh.VQMVH_SaveSetupFile(u"Saved.dhs"), 0);
  // Values come out as the tables hold them, not as they were typed: "Trial 7" is TRIAL7, Metric
  // is METRIC, and the real 2.5 gets six decimals while the integer 3 stays as it is.
  EXPECT_EQ(dir.Read("Saved.dhs"),
            heading + "General Definitions\r\n//\r\n<Start:General>\r\n"
            "DeviceType : RegularBucket\r\nFile Description : TRIAL7\r\n<End:General>\r\n" +
            heading + "Module Definitions\r\n//\r\n<Start:Module>\r\nType : PLMX\r\n"
            "Number : 0\r\n<End:Module>\r\n" +
            heading + "General Port Definition\r\n//\r\n<Start:Port>\r\nType : General\r\n"
            "Function : Standard\r\nName : GENERAL\r\nPortNumber : 0\r\nModuleNumber : 0\r\n"
            "Index : 1\r\nCCUName : GEN\r\nUNITOFMEASURE : METRIC\r\n<End:Port>\r\n" +
            heading + "Analog Port Definitions\r\n//\r\n<Start:Port>\r\nType : Analog\r\n"
            "Function : Load Cell\r\nName : SCALE\r\nPortNumber : 4\r\nModuleNumber : 0\r\n"
            "Index : 1\r\nCCUName : PLOT\r\nCURWEIGHT : 2.500000\r\nSAMPLECOUNT : 3\r\n"
            "<End:Port>\r\n");

  // The curve, read and saved under another name.
  DH_Message_Moisture_Array_Structure curve{};
  ASSERT_EQ(app.dh.VQMVH_ReadMoistureCurveData(u"Active.dhm", &curve), 0);
  EXPECT_EQ(curve.nPositions[2], 3);
  EXPECT_EQ(curve.nPositions[3], -1);
  EXPECT_DOUBLE_EQ(curve.dVolts[1], 1.0);
  EXPECT_DOUBLE_EQ(curve.dEMCalTemp, 21.0);
  ASSERT_EQ(app.dh.VQMVH_SaveMoistureCurveData(u"Saved.dhm", &curve), 0);
  const std::string empty = "//\r\n//    \r\n//\r\n";
  EXPECT_EQ(dir.Read("Saved.dhm"),
            empty + "<Start:Temperature>\r\nEMCalTemp : 21.000000\r\n<End:Temperature>\r\n" +
            empty + "<Start:Moisture>\r\nMoisture : 8.000000\r\nVolts : 1.000000\r\n"
            "<End:Moisture>\r\n" +
            empty + "<Start:Moisture>\r\nMoisture : 12.000000\r\nVolts : 2.000000\r\n"
            "<End:Moisture>\r\n");

  // Names that reach outside the directory are refused, and nothing there changes.
  AppDir outside;
  outside.Write("x.dhs", "kept");
  // With the two directories side by side this path names the file just written, so a refusal has
  // to come from the name and not from a file that could not be found.
  std::string rel = "../" + outside.path.filename().string() + "/x.dhs";
  std::u16string relWide(rel.begin(), rel.end());
  EXPECT_EQ(app.dh.VQMVH_SaveSetupFile(relWide.c_str()), 604);
  EXPECT_EQ(app.dh.VQMVH_DeleteSetupFile(relWide.c_str()), 629);
  EXPECT_EQ(app.dh.VQMVH_DeleteMoistureCurveFile(u".."), 629);
  EXPECT_EQ(app.dh.VQMVH_ReadMoistureCurveData(relWide.c_str(), &curve), 604);
  EXPECT_EQ(app.dh.VQMVH_SaveMoistureCurveData(relWide.c_str(), &curve), 604);
  EXPECT_EQ(app.dh.VQMVH_LoadSetupFile(relWide.c_str()), 604);
  EXPECT_EQ(outside.Read("x.dhs"), "kept");
  EXPECT_EQ(app.dh.VQMVH_GetModuleInfo(), 126) << "a refused name stops nothing";
  EXPECT_EQ(app.dh.VQMVH_Shutdown(), 0);
}

// ---- The moments around VQMVH_Init and VQMVH_Shutdown, several application threads ------

namespace {

// Gives two elements whose numbers the tests below use directly: CURWEIGHT is element 0, a real,
// and SAMPLECOUNT is element 1.
const char* const kScaleSetup =
    "<Start:General>\nDeviceType : RegularBucket\n<End:General>\n"
    "<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n"
    "<Start:Port>\nPortNumber : 4\nType : Analog\nFunction : Load Cell\nName : Scale\n"
    "ModuleNumber : 0\nIndex : 1\nCCUName : Plot\nCURWEIGHT : 2.5\nSAMPLECOUNT : 3\n<End:Port>\n";
const char* const kScaleCurve =
    "<Start:Temperature>\nEMCalTemp : 21\n<End:Temperature>\n"
    "<Start:Moisture>\nMoisture : 12\nVolts : 2\n<End:Moisture>\n";
// A port that is no serial line: the unit is reported down at once and start-up goes on.
const WCHAR* const kNoLine = u"/dev/null";

// Tests a slot by taking it. A connection that succeeds is given back at once, so the question
// itself leaves the slot free for the next VQMVH_Init; a connection refused for whatever reason
// counts as taken.
bool SlotFree(int nSlot) {
  int nConn = -1;
  if (CVQMsgRouter::MRConnect(0, nSlot, &nConn, 0) != 0) return false;
  CVQMsgRouter::MRDisconnect(nConn);
  return true;
}

// Fixture for the start and stop tests. SetUp puts the Active files in place and counts the
// threads before the first VQMVH_Init. A test then calls Init, shuts down, and can have
// ExpectNothingRuns compare with that count; the sequence can be repeated within one test.
class OutsideLifetime : public OutsideProgram {
 protected:
  void SetUp() override {
    OutsideProgram::SetUp();
    dir.Write("Active.dhs", kScaleSetup);
    dir.Write("Active.dhm", kScaleCurve);
    // A sanitizer's runtime starts a thread of its own with the process's first thread:
    // one started and ended first leaves the count to the library's threads.
    std::thread([] {}).join();
    nThreads = ThreadCount();
  }
  int Init() { return app.dh.VQMVH_Init(nConn, dir.Wide().c_str(), app.hWnd, kNoLine); }
  // After a shutdown nothing of the device handler runs and slot 5 is free.
  void ExpectNothingRuns() {
    EXPECT_EQ(SettledThreadCount(nThreads), nThreads);
    EXPECT_TRUE(SlotFree(5));
  }

  AppDir dir;
  App app;
  int nThreads = 0;
};

}  // namespace

// A write the element cannot take (a data type other than 1, 2 and 3, a real that is no
// finite number) is refused with 612 and leaves the element as it was: its type, and its
// value as a save shows it.
TEST_F(OutsideLifetime, AWriteOfNoKnownTypeOrOfNoNumberIsRefusedAndChangesNothing) {
  ASSERT_EQ(Init(), 0);
  ASSERT_TRUE(app.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr));
  ASSERT_EQ(app.dh.VQMVH_SaveSetupFile(u"Before.dhs"), 0);
  const std::string sBefore = dir.Read("Before.dhs");
  // Makes sure that the reference really shows the value; two saves without it would compare equal
  // and prove nothing.
  ASSERT_NE(sBefore.find("CURWEIGHT : 2.500000\r\n"), std::string::npos) << sBefore;

  struct Case {
    const char* szWhat;
    int nDataType;
    double dValue;
  };
  const double dInf = std::numeric_limits<double>::infinity();
  // A row is wrong in one respect: bad types come with the finite value 1.0, and values that are
  // no finite number come with the valid type DT_REAL.
  const Case cases[] = {
      {"data type 0", 0, 1.0},          {"data type 4", 4, 1.0},
      {"data type -1", -1, 1.0},        {"data type 1000", 1000, 1.0},
      {"no number", DT_REAL, std::nan("")}, {"infinity", DT_REAL, dInf},
      {"minus infinity", DT_REAL, -dInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    DH_Message_Data_Structure value{};
    value.nDataType = c.nDataType;
    // The integer and the text hold a usable 7, so a write taken under the wrong type could show
    // up in the save as something other than 2.500000.
    value.nValue = 7;
    value.dValue = c.dValue;
    std::strcpy(value.szValue, "7");
    EXPECT_EQ(app.dh.VQMVH_WriteData(0, &value), 612);
    int nDataType = 0;
    char szPort[DH_TEXT_SIZE], szName[262];
    ASSERT_EQ(app.dh.VQMVH_GetElementName(0, &nDataType, szPort, szName), 0);
    EXPECT_STREQ(szName, "CURWEIGHT");
    EXPECT_EQ(nDataType, DT_REAL);
    ASSERT_EQ(app.dh.VQMVH_SaveSetupFile(u"After.dhs"), 0);
    EXPECT_EQ(dir.Read("After.dhs"), sBefore);
  }
  EXPECT_EQ(app.dh.VQMVH_Shutdown(), 0);
  ExpectNothingRuns();
}

TEST_F(OutsideLifetime, AnOperationRightAfterInitGetsItsRealAnswer) {
  // The call races the start of the thread, so a single pass proves little. A full shutdown ends
  // the pass, because the next VQMVH_Init needs slot 5 again.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(app.dh.VQMVH_GetModuleInfo(), 126) << "answered once the thread runs, not 308";
    int nElement = -1, nDataType = 0;
    EXPECT_EQ(app.dh.VQMVH_GetElementNumber("Scale", "SAMPLECOUNT", &nElement, &nDataType), 0);
    EXPECT_EQ(nElement, 1);
    EXPECT_EQ(app.dh.VQMVH_Shutdown(), 0);
    ExpectNothingRuns();
  }
}

TEST_F(OutsideLifetime, AShutdownAtAnyMomentAfterInitEndsEveryThreadAndANewInitStarts) {
  // The zeros send the shutdown straight after VQMVH_Init, when the thread may hardly have begun;
  // the longer delays reach later stages, up to a handler that has run for a full second.
  for (int nDelayMs : {0, 0, 0, 1, 2, 5, 10, 20, 50, 100, 300, 1000}) {
    SCOPED_TRACE(nDelayMs);
    ASSERT_EQ(Init(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
    EXPECT_EQ(app.dh.VQMVH_Shutdown(), 0);
    ExpectNothingRuns();
    EXPECT_EQ(app.dh.VQMVH_Shutdown(), VQ_ERR_STRUCT_NOT_FOUND) << "nobody is left to answer";
  }
  // Earlier rounds may have left start-up notifications behind, and the wait below must not end on
  // an old one.
  app.Forget();
  ASSERT_EQ(Init(), 0);
  EXPECT_TRUE(app.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr));
  EXPECT_EQ(app.dh.VQMVH_GetModuleInfo(), 126);
  EXPECT_EQ(app.dh.VQMVH_Shutdown(), 0);
  ExpectNothingRuns();
}

TEST_F(OutsideLifetime, AShutdownFromInsideTheWindowProcedureTakesEffectOnceItReturns) {
  // The thread waits for the window procedure, so it cannot answer the shutdown sent from
  // there, nor end: the call gives the time-out and the object keeps its thread.
  std::atomic<int> nInside{-1};
  app.inside = [&] { nInside = app.dh.VQMVH_Shutdown(); };
  ASSERT_EQ(Init(), 0);
  {
    std::unique_lock<std::mutex> guard(app.lock);
    // The inner call returns only after its own reply wait has run out, so the limit here has to
    // be longer than that wait.
    ASSERT_TRUE(app.changed.wait_for(guard, std::chrono::seconds(30), [&] { return nInside != -1; }));
  }
  EXPECT_EQ(nInside, VQ_ERR_TIMEOUT);
  // Back from the window procedure the thread takes that shutdown and ends; the next call
  // waits for its end.
  EXPECT_EQ(app.dh.VQMVH_Shutdown(), VQ_ERR_STRUCT_NOT_FOUND);
  ExpectNothingRuns();
}

TEST_F(OutsideLifetime, AWindowAnsweringBeyond32BitsIsOfferedTheNotificationOncePerPass) {
  // Only bit 32 is set, so the same answer cut to 32 bits would read 0. The handler has to look at
  // the full width to treat it as neither.
  app.nAnswer = std::intptr_t{1} << 32;  // neither 1 (taken) nor 0: offered again later
  ASSERT_EQ(Init(), 0);
  std::vector<DH_Windows_Msg_Structure> offers;
  std::vector<std::chrono::steady_clock::time_point> times;
  {
    std::unique_lock<std::mutex> guard(app.lock);
    ASSERT_TRUE(app.changed.wait_for(guard, std::chrono::seconds(10),
                                     [&] { return app.received.size() >= 3; }));
    offers = app.received;
    times = app.times;
  }
  // The same notification each time, and a pass that offered it pauses a second.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(offers[i].nMsgCode, offers[0].nMsgCode);
    EXPECT_GT(offers[i].nSeqNum, offers[i - 1].nSeqNum);
    // The 900 leaves 100 ms of slack below the one-second pause.
    EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(900)) << "offer " << i;
  }
  app.nAnswer = 1;
  EXPECT_EQ(app.dh.VQMVH_Shutdown(), 0);
}

TEST_F(OutsideLifetime, FiveThousandExchangesNeverAnsweredDoNotDisturbACallInFlight) {
  // The window procedure holds the device-handler thread in its first notification until
  // the test lets it go; the call made meanwhile waits for the thread.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  // May run once only, since a second set_value on the promise would throw.
  app.inside = [&] {
    entered.set_value();
    released.wait();
  };
  ASSERT_EQ(Init(), 0);
  // Past this line the handler thread is known to sit in the window procedure, so the call started
  // next cannot be answered yet.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  DH_Message_Moisture_Array_Structure curve{};
  int nResult = -1;
  std::thread caller([&] { nResult = app.dh.VQMVH_ReadMoistureCurveData(u"Active.dhm", &curve); });
  // Gives the caller time to send its request before the flood; sent later, it might itself be
  // refused by the full pool.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  // Meanwhile the application's other parties exchange 5000 messages that are read and
  // never answered.
  int nSender = -1, nReceiver = -1;
  ASSERT_EQ(CVQMsgRouter::MRConnect(0, 2, &nSender, 0), 0);
  ASSERT_EQ(CVQMsgRouter::MRConnect(0, 3, &nReceiver, 0), 0);
  DHCommand other{};
  int nRefused = 0;
  for (int i = 0; i < 5000; ++i) {
    int nSeq = 0, nReply = 0;
    void* pBlock = nullptr;
    // A refused send leaves nothing to read, so it is counted and the read is skipped.
    if (CVQMsgRouter::MRSendMessage(nSender, 3, &other, &nSeq) != 0) {
      ++nRefused;
      continue;
    }
    ASSERT_EQ(CVQMsgRouter::MRReadMessage(nReceiver, &nReply, &nSeq, &pBlock, 0), 0);
  }
  // Without a refusal the pool would not have run full, and the answer below would say nothing
  // about a call in flight.
  EXPECT_GT(nRefused, 0);

  release.set_value();
  caller.join();
  EXPECT_EQ(nResult, 0) << "the call got its own answer";
  EXPECT_DOUBLE_EQ(curve.dEMCalTemp, 21.0);
  CVQMsgRouter::MRDisconnect(nSender);
  CVQMsgRouter::MRDisconnect(nReceiver);
  EXPECT_EQ(app.dh.VQMVH_Shutdown(), 0);
}

TEST_F(OutsideLifetime, FourApplicationThreadsCallMixedOperationsWithEveryTraceFlagOn) {
  ASSERT_EQ(CVLog::SetLogFile((dir.path / "trace.log").c_str()), 0);
  CVLog::SetMinimumLevel(1);
  // Accepted before VQMVH_Init. 127 is the sum of the seven lowest bits, 1 to 64, and mode 4 sends
  // the lines into the log set above.
  ASSERT_EQ(app.dh.VQMVH_DeviceCommLogging(127, 4, u"unused"), 0);
  ASSERT_EQ(Init(), 0);
  ASSERT_TRUE(app.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr));

  constexpr int kRounds = 25;
  CMVDeviceHandler& dh = app.dh;
  // No operation occurs in two jobs or twice in one. With one thread per job and 25 rounds, a
  // request line must therefore appear 25 times, which the counts below rest on.
  std::vector<std::function<void()>> jobs = {
      [&] {
        int nElement = -1, nDataType = 0;
        EXPECT_EQ(dh.VQMVH_GetModuleInfo(), 126);
        EXPECT_EQ(dh.VQMVH_GetElementNumber("Scale", "CURWEIGHT", &nElement, &nDataType), 0);
      },
      [&] {
        int nDataType = 0;
        char szPort[DH_TEXT_SIZE], szName[262];
        EXPECT_EQ(dh.VQMVH_GetElementName(1, &nDataType, szPort, szName), 0);
        EXPECT_EQ(dh.VQMVH_ReadData(1), 0);
      },
      [&] {
        int nElement = -1;
        char szName[262], szPort[DH_TEXT_SIZE];
        EXPECT_EQ(dh.VQMVH_GetFirstDataElement(&nElement, szName, szPort), 0);
        EXPECT_EQ(dh.VQMVH_CalculateLoadCellCoef(nullptr), 612);
      },
      [&] {
        WCHAR szFile[DH_FILENAME_CHARS];
        DH_Message_Moisture_Array_Structure curve{};
        EXPECT_EQ(dh.VQMVH_GetFirstSetupFile(szFile), 0);
        EXPECT_EQ(dh.VQMVH_ReadMoistureCurveData(u"Active.dhm", &curve), 0);
        EXPECT_EQ(dh.VQMVH_WriteData(1, nullptr), 612);
      },
  };
  std::vector<std::thread> threads;
  for (auto& job : jobs)
    threads.emplace_back([&job] {
      for (int i = 0; i < kRounds; ++i) job();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(dh.VQMVH_Shutdown(), 0);
  CVLog::SetLogFile(nullptr);

  // Every call wrote its own lines, none another's.
  const std::string log = dir.Read("trace.log");
  auto Count = [&](const std::string& s) {
    std::size_t n = 0;
    for (std::size_t p = log.find(s); p != std::string::npos; p = log.find(s, p + 1)) ++n;
    return n;
  };
  // The leading parenthesis and the line feed bound the search: the first text does not also count
  // the reply line, which goes on with "; Rtnval=126".
  for (const char* szLine : {") GetModuleInfo\n", ") GetModuleInfo; Rtnval=126\n",
                             ") GetElementName; Element Number=1\n", ") ReadData; Element=1\n",
                             ") ReadData; Rtnval=0\n", ") GetFirstDataElement\n",
                             ") GetFirstSetupFile\n", ") ReadMoistureCurveData; Filename=Active.dhm\n"})
    EXPECT_EQ(Count(szLine), static_cast<std::size_t>(kRounds)) << szLine;
  // These lines come from the two null arguments, refused once per round.
  EXPECT_EQ(Count("Value '0' is out of range for 'Calibration Data'."), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(Count("Value '0' is out of range for 'Data Value'."), static_cast<std::size_t>(kRounds));
}
