// The device-handler thread as the application meets it: start-up on an application
// directory, the command loop, and the two ways the thread ends.
#include "config/dhconfig.h"
#include "link/plmxcomms.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvplatform.h"
#include "testdir.h"
#include "windowsink.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

using namespace mvdh;

namespace {

// Two slots, because a slot holds one connection at a time: the fixture keeps this one for the
// whole test, so Raw needs another to connect beside it.
constexpr int kAppSlot = 12;
constexpr int kRawSlot = 13;

// The least text these tests start a thread on; together with kCurve it carries start-up through
// to DH_NOTIFY_STARTUPCOMPLETE. The tests also compare file contents with it byte for byte, so a
// copied file must match it exactly.
const char* const kSetup =
    "<Start:General>\nDeviceType : RegularBucket\n<End:General>\n"
    "<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n";
const char* const kCurve =
    "<Start:Temperature>\nEMCalTemp : 23.5\n<End:Temperature>\n"
    "<Start:Moisture>\nMoisture : 10\nVolts : 1\n<End:Moisture>\n";

// Members are destroyed in reverse order: the window goes before the handler it refers to, and
// both go before the directories. TearDown runs ahead of all of that, so the thread is stopped
// while its directory and log still exist.
class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log comes first so that everything after it, the connection included, can be checked
    // through Log(). A failed ASSERT here skips the test body, but TearDown still runs.
    ASSERT_EQ(CVLog::SetLogFile(dir.File("dh.log").c_str()), 0);
    CVLog::SetMinimumLevel(1);
    ASSERT_EQ(CVQMsgRouter::MRConnect(0, kAppSlot, &nConn, 0), 0);
  }
  void TearDown() override {
    // The shutdown is itself a call through nConn, so it must come before the disconnect. The log
    // is detached last and still records the shutdown.
    if (bStarted) dh.VQMVH_Shutdown();
    MVSetCommTrace(0, 0, nullptr);
    CVQMsgRouter::MRDisconnect(nConn);
    CVLog::SetLogFile(nullptr);
  }
  int Start() {
    // Set before the call, so TearDown shuts the handler down even when a test leaves early on a
    // failed ASSERT. A test that has done its own final shutdown clears the flag.
    bStarted = true;
    return dh.VQMVH_Init(nConn, app.Wide().c_str(), window.Handle(), u"COM1:");
  }
  // A command block sent on a connection of its own, as another thread would.
  int Raw(int nCommand, DHCommand* pBlock) {
    // The return value covers the round trip alone: -1 when the slot cannot be had, otherwise the
    // router's result. The handler's own answer is left in pBlock->nResult, so callers check both.
    int nRaw = -1, nSeq = 0;
    if (CVQMsgRouter::MRConnect(0, kRawSlot, &nRaw, 0) != 0) return -1;
    pBlock->nCommand = nCommand;
    int nResult = CVQMsgRouter::MRSendMessage(nRaw, DH_ROUTER_SLOT, pBlock, &nSeq);
    // The reply is matched by the sequence number the send filled in, so it is awaited only after
    // a successful send. The disconnect runs either way and frees the slot for the next Raw.
    if (nResult == 0) nResult = CVQMsgRouter::MRReadReply(nRaw, nSeq, 10000);
    CVQMsgRouter::MRDisconnect(nRaw);
    return nResult;
  }
  // Reads the whole file anew on each call, so text from earlier steps of the same test is still
  // in it.
  std::string Log() const { return dir.Read("dh.log"); }

  TestDir dir;  // the log
  TestDir app;  // the application directory
  int nConn = -1;
  bool bStarted = false;
  CMVDeviceHandler dh;
  // Takes a reference to dh and so must stay declared after it.
  WindowSink window{dh};
};

}  // namespace

TEST_F(ThreadTest, AnEmptyDirectoryEndsTheThreadWith613) {
  // Init succeeds although the directory is useless: it reports only that the thread was started.
  // What goes wrong inside the thread arrives later as a DHThreadClose message carrying the code.
  ASSERT_EQ(Start(), 0);
  DH_Windows_Msg_Structure msg{};
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_DHTHREADCLOSE, &msg));
  EXPECT_EQ(msg.payload.codeText.nCode, DH_FILE_NOT_FOUND);
  EXPECT_STREQ(msg.payload.codeText.szText, "");
  EXPECT_NE(Log().find("file not found '" + app.File("Default.dhs").string() + "' "),
            std::string::npos);
  EXPECT_NE(Log().find("Entering the PLMX Device Handler thread"), std::string::npos);
  // A failed copy must not leave an active file behind, or the next start would take it for a real
  // setup.
  EXPECT_FALSE(app.Exists("Active.dhs"));

  // The thread is gone: the router answers for the empty slot, and shutting down still
  // gives that answer.
  EXPECT_EQ(dh.VQMVH_Shutdown(), VQ_ERR_STRUCT_NOT_FOUND);
  EXPECT_EQ(dh.VQMVH_Shutdown(), VQ_ERR_STRUCT_NOT_FOUND);
  EXPECT_EQ(dh.VQMVH_ReadData(1), VQ_ERR_STRUCT_NOT_FOUND);
  // Both shutdowns are done and checked above, so TearDown need not send another.
  bStarted = false;
}

TEST_F(ThreadTest, DefaultFilesBecomeTheActiveOnesAndStartUpCompletes) {
  app.Write("Default.dhs", kSetup);
  app.Write("Default.dhm", kCurve);
  // Read-only for everyone, so a copy that took over the mode of its source would fail the
  // attribute check below.
  ASSERT_EQ(chmod(app.File("Default.dhs").c_str(), 0444), 0);
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_STARTUPCOMPLETE));
  EXPECT_EQ(app.Read("Active.dhs"), kSetup);
  EXPECT_EQ(app.Read("Active.dhm"), kCurve);
  EXPECT_EQ(MVGetFileAttributes(app.WideFile("Active.dhs").c_str()), MV_FILE_ATTRIBUTE_NORMAL)
      << "a copy of a read-only default is made writable";

  // A code no worker answers.
  DHCommand block{};
  // The round trip succeeds with 0 even though the command is refused; the refusal shows only in
  // the block's nResult.
  ASSERT_EQ(Raw(9999, &block), 0);
  EXPECT_EQ(block.nResult, DH_UNKNOWN_COMMAND);
  EXPECT_NE(Log().find("Invalid Database Command = 9999."), std::string::npos);

  // A packet record from the comms thread is answered 313. It carries a link error: a
  // received frame would let the thread send to a unit that has no comms thread here.
  DHCommand packet{};
  PacketRecord record{};
  record.nLinkError = LINK_CANCELLED;
  // The record travels as plain bytes in the block's parameter area, so it must fit in byRaw and
  // be safe to copy bytewise.
  std::memcpy(packet.Params.byRaw, &record, sizeof record);
  ASSERT_EQ(Raw(DHC_PACKETRECORD, &packet), 0);
  EXPECT_EQ(packet.nResult, 313);

  // Tracing is switched on only now, so the two commands above leave no trace lines and the ones
  // searched for below come from the shutdown onwards.
  MVSetCommTrace(TRACE_DH_ROUTER | TRACE_DEV_TO_PDD, TRACE_MODE_LOG, nullptr);
  EXPECT_EQ(dh.VQMVH_Shutdown(), 0);
  bStarted = false;
  std::string log = Log();
  EXPECT_NE(log.find("VQMVH_CheckForApplicationMsgs CheckSendAll not Called.1"), std::string::npos);
  EXPECT_NE(log.find(") Read From MR; Slot#="), std::string::npos);
  EXPECT_NE(log.find(",MsgID=2005,Seqnum="), std::string::npos);
  EXPECT_NE(log.find(") Send Reply TO MR; nType="), std::string::npos);
  // The log holds a backslash followed by the letter n here, two characters and not a line break.
  EXPECT_NE(log.find("\\n[Dev->PDD]("), std::string::npos);
  EXPECT_NE(log.find(") PDD_CloseDeviceHandler"), std::string::npos);
  EXPECT_FALSE(window.WaitFor(DH_NOTIFY_DHTHREADCLOSE, nullptr, 200))
      << "a requested stop ends without DHThreadClose";
  EXPECT_EQ(dh.VQMVH_ReadData(1), VQ_ERR_STRUCT_NOT_FOUND) << "slot 5 is free again";
}

TEST_F(ThreadTest, AnActiveFileIsKeptAndOnlyTheMissingOneIsCopied) {
  app.Write("Active.dhs", kSetup);
  // Differs from kSetup, so copying it over the active file would show in the comparison below.
  app.Write("Default.dhs", "not read");
  app.Write("Default.dhm", kCurve);
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_STARTUPCOMPLETE));
  EXPECT_EQ(app.Read("Active.dhs"), kSetup);
  EXPECT_EQ(app.Read("Active.dhm"), kCurve);
}

TEST_F(ThreadTest, StartUpFailuresEndTheThreadWithTheirCodes) {
  struct Case {
    const char* szWhat;
    // A plain function pointer, so the lambdas in the table cannot capture; they use namespace
    // constants and their argument alone.
    void (*prepare)(const TestDir&);
    int nCode;
    const char* szLog;
  };
  // Every way the start-up has nothing to serve by: the thread ends before its first call.
  const Case cases[] = {
      {"no default curve", [](const TestDir& d) { d.Write("Active.dhs", kSetup); },
       DH_FILE_NOT_FOUND, "Default.dhm' "},
      {"a default that cannot be copied",
       [](const TestDir& d) { std::filesystem::create_directory(d.File("Default.dhs")); }, 614,
       "Default.dhs' failed.  Error = "},
      {"an active setup that is a FIFO",
       [](const TestDir& d) { mkfifo(d.File("Active.dhs").c_str(), 0600); }, 604,
       "Active.dhs' = 22."},
      {"an active setup that cannot be read",
       [](const TestDir& d) { std::filesystem::create_symlink("/proc/self/mem", d.File("Active.dhs")); },
       605, "Error reading from the setup file = "},
      {"a block of an unknown name",
       [](const TestDir& d) { d.Write("Active.dhs", "<Start:Bogus>\n<End:Bogus>\n"); }, 607,
       "Unrecognized block type 'BOGUS' in the config file."},
      {"a block ended by another's marker",
       [](const TestDir& d) { d.Write("Active.dhs", "<Start:General>\n<End:Module>\n"); }, 608,
       "End block 'MODULE' doesn't match the start block."},
      {"a file cut off inside a block",
       [](const TestDir& d) { d.Write("Active.dhs", "<Start:General>\nDeviceType : Forage\n"); },
       609, "Unexpected type while reading for data.  Type = 4."},
      {"a keyword its block does not know",
       [](const TestDir& d) { d.Write("Active.dhs", "<Start:General>\nColour : Red\n<End:General>\n"); },
       610, "Unrecognized data type 'COLOUR' for a 'General' data block."},
      {"a word no fixed value has",
       [](const TestDir& d) {
         d.Write("Active.dhs", "<Start:General>\nDeviceType : Tractor\n<End:General>\n");
       },
       611, "Bad data value 'TRACTOR' for data type 'DEVICETYPE'."},
      {"a port number outside the table",
       [](const TestDir& d) { d.Write("Active.dhs", "<Start:Port>\nPortNumber : 30\n<End:Port>\n"); },
       DH_OUT_OF_RANGE, "Value '30' is out of range for 'Port Number'."},
      {"more elements than the table holds",
       [](const TestDir& d) {
         std::string sText = "<Start:Port>\nPortNumber : 1\n";
         // The bound is inclusive: the loop writes MAX_ELEMENTS + 1 lines, and the last one finds
         // the table full.
         for (int i = 0; i <= MAX_ELEMENTS; ++i) sText += "CURWEIGHT : 1\n";
         d.Write("Active.dhs", sText + "<End:Port>\n");
       },
       DH_TABLE_FULL, "All of the 'Element' tracking structures are in use."},
      {"a damaged active curve",
       [](const TestDir& d) {
         // A good setup lets start-up get as far as the curve file. The code is the same 607 as
         // for a bad setup block, so the name WOBBLE in the log tells the two apart.
         d.Write("Active.dhs", kSetup);
         d.Write("Active.dhm", "<Start:Wobble>\n<End:Wobble>\n");
       },
       607, "Unrecognized block type 'WOBBLE' in the config file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    TestDir where;
    c.prepare(where);
    CMVDeviceHandler other;
    WindowSink sink(other);
    // Accepted because the previous round waited for its close message; while a thread still runs,
    // Init answers DH_THREAD_RUNNING.
    ASSERT_EQ(other.VQMVH_Init(nConn, where.Wide().c_str(), sink.Handle(), u"COM1:"), 0);
    DH_Windows_Msg_Structure msg{};
    ASSERT_TRUE(sink.WaitFor(DH_NOTIFY_DHTHREADCLOSE, &msg));
    EXPECT_EQ(msg.payload.codeText.nCode, c.nCode);
    // The log is shared by all rounds, so each fragment has to be particular to its own case to
    // prove anything.
    EXPECT_NE(Log().find(c.szLog), std::string::npos) << Log();
    other.VQMVH_Shutdown();
  }
}

TEST_F(ThreadTest, AThreadThatCannotTakeSlot5EndsWithTheRoutersResult) {
  int nSquatter = -1;
  // Occupies the handler's slot before the thread starts. The application directory is empty as
  // well, which alone would give DH_FILE_NOT_FOUND; getting the router's code instead shows that
  // the slot is taken before the files are looked at.
  ASSERT_EQ(CVQMsgRouter::MRConnect(0, DH_ROUTER_SLOT, &nSquatter, 0), 0);
  ASSERT_EQ(Start(), 0);
  DH_Windows_Msg_Structure msg{};
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_DHTHREADCLOSE, &msg));
  EXPECT_EQ(msg.payload.codeText.nCode, VQ_ERR_SLOT_IN_USE);
  // Frees the slot before TearDown, whose shutdown would otherwise be addressed to a connection
  // that never reads it.
  CVQMsgRouter::MRDisconnect(nSquatter);
}

TEST_F(ThreadTest, InitWhileAThreadRunsStartsNothingAndLeavesItAlone) {
  app.Write("Default.dhs", kSetup);
  app.Write("Default.dhm", kCurve);
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_STARTUPCOMPLETE));
  // The same object again, and a second object of the process.
  CMVDeviceHandler other;
  WindowSink otherWindow(other);
  EXPECT_EQ(dh.VQMVH_Init(nConn, app.Wide().c_str(), window.Handle(), u"COM1:"), DH_THREAD_RUNNING);
  // A refused start keeps the running one's settings: its calls still go through its own
  // connection, and its setup loads still use its own directory.
  TestDir elsewhere;
  EXPECT_EQ(dh.VQMVH_Init(9999, elsewhere.Wide().c_str(), otherWindow.Handle(), u"COM7:"),
            DH_THREAD_RUNNING);
  EXPECT_EQ(dh.VQMVH_GetModuleInfo(), DH_MODULE_INFO) << "the refused start took the connection over";
  // Valid arguments on a fresh object are refused too: the limit is one thread per process, not
  // per object.
  EXPECT_EQ(other.VQMVH_Init(nConn, app.Wide().c_str(), otherWindow.Handle(), u"COM1:"),
            DH_THREAD_RUNNING);
  EXPECT_NE(Log().find("A device handler thread is running already; none is started."),
            std::string::npos);
  EXPECT_FALSE(window.WaitFor(DH_NOTIFY_DHTHREADCLOSE, nullptr, 500));
  // No further wait is needed, since the 500 just spent on the first window gave this one the same
  // time.
  EXPECT_FALSE(otherWindow.WaitFor(DH_NOTIFY_DHTHREADCLOSE, nullptr, 0));
  EXPECT_EQ(dh.VQMVH_GetModuleInfo(), DH_MODULE_INFO) << "the running thread answers";
  EXPECT_EQ(dh.VQMVH_Shutdown(), 0);

  // Once it has ended, by a shutdown or on a failure, a thread starts again.
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_STARTUPCOMPLETE));
  EXPECT_EQ(dh.VQMVH_Shutdown(), 0);
  TestDir empty;
  ASSERT_EQ(dh.VQMVH_Init(nConn, empty.Wide().c_str(), window.Handle(), u"COM1:"), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_DHTHREADCLOSE));
  // No shutdown comes between: by the time the close message is seen, the ended thread must no
  // longer count as running.
  ASSERT_EQ(Start(), 0) << "at once on DHThreadClose";
  EXPECT_EQ(dh.VQMVH_GetModuleInfo(), DH_MODULE_INFO);
}

// A copy or save killed midway leaves its temporary behind; the next start-up removes it,
// and only it.
TEST_F(ThreadTest, StartUpRemovesStaleTemporariesAndKeepsEverythingElse) {
  app.Write("Default.dhs", kSetup);
  app.Write("Default.dhm", kCurve);
  const std::string sStale = std::string(MV_TEMP_PREFIX) + "0badf00d";
  app.Write(sStale, "half a copy");
  app.Write("notes.txt", "the user's own");
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr, 30000));
  EXPECT_FALSE(app.Exists(sStale));
  EXPECT_EQ(app.Read("notes.txt"), "the user's own");
  EXPECT_EQ(app.Read("Active.dhs"), kSetup);
  // The count of 1 confirms that neither the notes nor the default files were treated as
  // temporaries.
  EXPECT_NE(Log().find("Removed 1 stale temporary file(s) from the application directory."),
            std::string::npos);
}

TEST_F(ThreadTest, InitRefusesWhatItCannotHandOverWhole) {
  // Exactly as many characters as the limit, which leaves no place for the terminator.
  const std::u16string longDir(DH_APPDIR_CHARS, u'd');
  const std::u16string wideDir(150, u'\u00e9');  // 150 characters, 300 bytes as UTF-8
  EXPECT_EQ(dh.VQMVH_Init(nConn, longDir.c_str(), 0, u"COM1:"), DH_THREAD_START_FAILED);
  EXPECT_EQ(dh.VQMVH_Init(nConn, wideDir.c_str(), 0, u"COM1:"), DH_THREAD_START_FAILED);
  // A port path of the system's path length (PATH_MAX, 4096 with the terminator) is
  // too long by one, in characters and in UTF-8 bytes alike.
  const std::u16string longPort = u"/dev/" + std::u16string(DH_PORTNAME_CHARS - 5, u'p');
  const std::u16string widePort = u"/dev/" + std::u16string(2045, u'\u00e9') + u"p";
  ASSERT_EQ(longPort.size(), 4096u);
  ASSERT_EQ(MVWideToUtf8(widePort.c_str()).size(), 4096u);
  EXPECT_EQ(dh.VQMVH_Init(nConn, app.Wide().c_str(), 0, longPort.c_str()), DH_THREAD_START_FAILED);
  EXPECT_EQ(dh.VQMVH_Init(nConn, app.Wide().c_str(), 0, widePort.c_str()), DH_THREAD_START_FAILED);
  EXPECT_EQ(dh.VQMVH_Init(nConn, nullptr, 0, u"COM1:"), DH_THREAD_START_FAILED);
  EXPECT_EQ(dh.VQMVH_Init(nConn, app.Wide().c_str(), 0, nullptr), DH_THREAD_START_FAILED);
  EXPECT_NE(Log().find("Error starting 'PLMX' device handler thread = 36."), std::string::npos);
  EXPECT_NE(Log().find("Error starting 'PLMX' device handler thread = 22."), std::string::npos);
  // Start() is not used in this test, so bStarted stays false and TearDown sends no shutdown to a
  // thread that never existed.
  EXPECT_EQ(Log().find("Entering the PLMX"), std::string::npos) << "no thread was started";
}
