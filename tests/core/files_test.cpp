// The setup and moisture-curve file workers on a context over a fresh application
// directory, and VQMVH_LoadSetupFile with and without a running thread.
#include "config/MVSetupFile.h"
#include "core/dhcontext.h"
#include "testdir.h"
#include "windowsink.h"
#include "support/unusablefiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace mvdh;

namespace {

// Drives the setup and curve file workers directly on a context over a temporary directory, then
// VQMVH_LoadSetupFile on a complete device handler joined to the router. The worker tests hand a
// DHCommand in and judge the return value, the fields filled in the same block, the message text
// and the files left on disk. The loader tests judge the start-up by the notifications the window
// collects, because the thread reports its start-up there and not in the return value of the call
// that launched it. Both halves feed on the two small texts below, which load without error, so a
// refusal in a test comes from the one thing that test changed.
const char* const kSetup =
    "<Start:General>\nDeviceType : RegularBucket\n<End:General>\n"
    "<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n"
    "<Start:Port>\nPortNumber : 2\nType : General\nName : Gen\nModuleNumber : 0\n"
    "WGTRETAREVALUE : 1.5\n<End:Port>\n";
// One temperature and one point. Read into a block, the point lands at index 1, not 0, as
// ReadAndSaveCurveData checks.
const char* const kCurve =
    "<Start:Temperature>\nEMCalTemp : 23.5\n<End:Temperature>\n"
    "<Start:Moisture>\nMoisture : 10\nVolts : 1\n<End:Moisture>\n";

// The context under test with no thread, router or window: tests call the workers as plain methods
// and look into the context's fields. What a test leaves open in the context is cleaned up by the
// destructor.
class FilesTest : public ::testing::Test {
 protected:
  FilesTest() : m_pDH(std::make_unique<CDHContext>()), dh(*m_pDH) {
    // The context only borrows the file object, which the fixture owns; the destructor takes the
    // pointer back before the context goes.
    dh.m_pSetupFile = &file;
    // The workers get bare file names in their blocks and look for them in this directory, so it
    // has to be set before any worker runs.
    MVWcsCopy(dh.m_szAppDir, DH_APPDIR_CHARS, app.Wide().c_str());
    dh.m_Config.ResetConfiguration();
    dh.m_Config.ResetMoistureTable();
  }
  ~FilesTest() override {
    // A listing that has run to its end still holds its search handle, so both are closed here
    // unless no search was recorded.
    for (MVHANDLE h : {dh.m_hSetupFind, dh.m_hMoistureFind})
      if (h != MV_INVALID_HANDLE) MVFindClose(h);
    dh.m_pSetupFile = nullptr;
  }

  // A block carrying the name in the data form's file name field.
  static DHCommand Named(const std::u16string& name) {
    DHCommand cmd{};
    MVWcsCopy(cmd.Params.data.szFileName, DH_FILENAME_CHARS, name.c_str());
    return cmd;
  }
  static DHCommand Curve(const std::u16string& name) {
    DHCommand cmd{};
    // -1 marks an entry as unused. The zeroed block would hold 0 in each entry instead, which is
    // not that mark.
    for (int& n : cmd.Params.moisture.nPositions) n = -1;
    MVWcsCopy(cmd.Params.moisture.szFileName, 84, name.c_str());
    return cmd;
  }
  static std::string NameOf(const DHCommand& cmd) {
    return MVWideToUtf8(cmd.Params.data.szFileName);
  }

  // Every name a listing gives, until it ends; the results in order.
  std::vector<std::string> List(bool bSetups, std::vector<int>* pResults = nullptr) {
    // The same block goes through the first call and each later one, as a caller would do it. With
    // two matching files the results are 0, 0, 627: the code that ended the listing is recorded
    // too, which is why tests look at results.back().
    std::vector<std::string> names;
    DHCommand cmd{};
    int nResult = bSetups ? dh.Worker_GetFirstSetupFile(cmd) : dh.Worker_GetFirstMoistureCurve(cmd);
    // The bound keeps a search that never reports its end from hanging the test.
    for (int i = 0; i < 100; ++i) {
      if (pResults) pResults->push_back(nResult);
      if (nResult != 0) break;
      names.push_back(NameOf(cmd));
      nResult = bSetups ? dh.Worker_GetNextSetupFile(cmd) : dh.Worker_GetNextMoistureCurve(cmd);
    }
    return names;
  }
  std::string Msg() const { return dh.m_szMsg; }

  TestDir app;
  TestDir outside;
  MVSetupFile file;
  // Must stay declared before dh, which is a reference to the object it owns; members are
  // initialised in declaration order.
  std::unique_ptr<CDHContext> m_pDH;
  CDHContext& dh;
};

TEST_F(FilesTest, EmptyDirectoryListsNothing) {
  DHCommand cmd = Named(u"previous.dhs");
  EXPECT_EQ(dh.Worker_GetFirstSetupFile(cmd), 627);
  EXPECT_EQ(Msg(), "File not found.  Return value = 2.");
  EXPECT_EQ(NameOf(cmd), "previous.dhs") << "the field keeps the previous name";
  // The failed first call left no search open, so this is 628 for a missing handle and not 627 for
  // a search that has run out.
  EXPECT_EQ(dh.Worker_GetNextSetupFile(cmd), 628);
  EXPECT_EQ(Msg(), "Invalid handle to find the next file.");
  EXPECT_EQ(dh.Worker_GetNextMoistureCurve(cmd), 628) << "no curve search since start-up";
}

TEST_F(FilesTest, SetupListingGivesEveryFileOfTheKindThen627) {
  // North.DHS must be listed with the others, so the extension is matched without regard to case;
  // the .dhm and .txt files must stay out.
  for (const char* szName : {"Active.dhs", "Default.dhs", "North.DHS", "curve.dhm", "notes.txt"})
    app.Write(szName, "x");
  std::vector<int> results;
  std::vector<std::string> names = List(true, &results);
  // The order in which a directory gives its files is not fixed, so the names are compared sorted.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Active.dhs", "Default.dhs", "North.DHS"}));
  EXPECT_EQ(results.back(), 627);
  // The value in the text tells the two ways to 627 apart: 18 when names were found and ran out, 2
  // when the first call found none.
  EXPECT_EQ(Msg(), "File not found.  Return value = 18.");
  DHCommand cmd{};
  EXPECT_EQ(dh.Worker_GetNextSetupFile(cmd), 627) << "the search stays open after its end";
}

TEST_F(FilesTest, CurveListingEndsQuietly) {
  app.Write("Active.dhm", "x");
  app.Write("Default.dhm", "x");
  app.Write("setup.dhs", "x");
  std::vector<int> results;
  // Emptied first, so that an empty text after the listing proves that the listing wrote none.
  dh.m_szMsg[0] = 0;
  std::vector<std::string> names = List(false, &results);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Active.dhm", "Default.dhm"}));
  EXPECT_EQ(results.back(), 627);
  EXPECT_EQ(Msg(), "") << "the normal end of a curve listing is not logged";
}

TEST_F(FilesTest, AFirstNameRestartsTheSearch) {
  app.Write("a.dhs", "x");
  app.Write("b.dhs", "x");
  DHCommand cmd{};
  ASSERT_EQ(dh.Worker_GetFirstSetupFile(cmd), 0);
  std::string first = NameOf(cmd);
  MVHANDLE hOld = dh.m_hSetupFind;
  ASSERT_EQ(dh.Worker_GetFirstSetupFile(cmd), 0);
  EXPECT_EQ(NameOf(cmd), first);
  // Closing a handle a second time fails, which makes this call a probe for whether the worker
  // closed it.
  EXPECT_FALSE(MVFindClose(hOld)) << "the old search was closed";
  // A recorded search that cannot be closed stays recorded and no new one starts.
  MVHANDLE hCurrent = dh.m_hSetupFind;
  // Closed behind the context's back: the context still records the handle, so the worker's own
  // attempt to close it fails and gives 626.
  ASSERT_TRUE(MVFindClose(hCurrent));
  EXPECT_EQ(dh.Worker_GetFirstSetupFile(cmd), 626);
  EXPECT_EQ(Msg().rfind("Error closing file search handle = ", 0), 0u) << Msg();
  EXPECT_EQ(dh.m_hSetupFind, hCurrent);
  // The handle is already closed; without this the destructor would try to close it again.
  dh.m_hSetupFind = MV_INVALID_HANDLE;
}

TEST_F(FilesTest, NamesTooLongForTheFieldAreNotListed) {
  // 90 + 4 = 94 characters, a valid name on disk but too long for the block's field. The search
  // has to pass over it and still deliver the short one.
  app.Write(std::string(90, 'n') + ".dhs", "x");
  app.Write("short.dhs", "x");
  EXPECT_EQ(List(true), (std::vector<std::string>{"short.dhs"}));
}

TEST_F(FilesTest, DeleteRemovesAnyFileOfTheDirectory) {
  // The active and default files get no special protection from the delete workers.
  app.Write("Active.dhs", "x");
  app.Write("Default.dhm", "x");
  DHCommand cmd = Named(u"Active.dhs");
  EXPECT_EQ(dh.Worker_DeleteSetupFile(cmd), 0);
  EXPECT_FALSE(app.Exists("Active.dhs"));
  cmd = Named(u"Default.dhm");
  EXPECT_EQ(dh.Worker_DeleteMoistureCurveFile(cmd), 0);
  EXPECT_FALSE(app.Exists("Default.dhm"));
  cmd = Named(u"missing.dhs");
  EXPECT_EQ(dh.Worker_DeleteSetupFile(cmd), 629);
  EXPECT_EQ(Msg(), "Error 2 returned from call to delete file '" +
                       app.File("missing.dhs").string() + "'.");
}

TEST_F(FilesTest, NamesReachingOutsideTheDirectoryAreRefused) {
  outside.Write("victim.dhs", "precious");
  outside.Write("victim.dhm", "precious");
  std::filesystem::create_directory(app.File("sub"));
  app.Write("sub/inner.dhs", "precious");
  // Climbs out of the application directory and down into the other one, which reaches the victim
  // files when both directories share a parent.
  std::string rel = "../" + outside.Path().filename().string() + "/victim";
  // One name for each way out or around: through the parent, the dot names, an empty name, a
  // subdirectory with either slash, and an absolute path. The deletes answer 629 and the save 604,
  // each before touching a file.
  const std::u16string setupNames[] = {MVUtf8ToWide((rel + ".dhs").c_str()), u"..", u".", u"",
                                       u"sub/inner.dhs", u"sub\\inner.dhs",
                                       MVUtf8ToWide((outside.Str() + "/victim.dhs").c_str())};
  for (const std::u16string& name : setupNames) {
    SCOPED_TRACE(MVWideToUtf8(name.c_str()));
    DHCommand cmd = Named(name);
    EXPECT_EQ(dh.Worker_DeleteSetupFile(cmd), 629);
    EXPECT_EQ(Msg().rfind("Error 22 returned from call to delete file '", 0), 0u) << Msg();
    EXPECT_EQ(dh.Worker_DeleteMoistureCurveFile(cmd), 629);
    EXPECT_EQ(dh.Worker_SaveSetupFile(cmd), 604);
    EXPECT_EQ(Msg().rfind("Error opening setup file '", 0), 0u) << Msg();
  }
  const std::u16string curveName = MVUtf8ToWide((rel + ".dhm").c_str());
  DHCommand cmd = Curve(curveName);
  EXPECT_EQ(dh.Worker_ReadMoistureCurveData(cmd), 604);
  cmd = Curve(curveName);
  // Puts one entry in use, so the block has a point to save and is not simply an empty curve.
  cmd.Params.moisture.nPositions[1] = 1;
  EXPECT_EQ(dh.Worker_SaveMoistureCurveData(cmd), 604);
  // Comparing the contents catches an overwritten file as well as a deleted one.
  EXPECT_EQ(outside.Read("victim.dhs"), "precious");
  EXPECT_EQ(outside.Read("victim.dhm"), "precious");
  EXPECT_EQ(app.Read("sub/inner.dhs"), "precious");
}

TEST_F(FilesTest, NamesThatFillTheirFieldAreRefused) {
  // A file with the shortened name exists on purpose: a worker that cut the unterminated name to
  // fit, instead of refusing it, would delete this one.
  app.Write(std::string(83, 'n'), "x");
  DHCommand cmd{};
  for (WCHAR& c : cmd.Params.data.szFileName) c = u'n';  // no terminator in the field
  EXPECT_EQ(dh.Worker_DeleteSetupFile(cmd), 629);
  EXPECT_EQ(dh.Worker_SaveSetupFile(cmd), 604);
  EXPECT_TRUE(app.Exists(std::string(83, 'n')));
  DHCommand curve{};
  for (WCHAR& c : curve.Params.moisture.szFileName) c = u'c';
  EXPECT_EQ(dh.Worker_ReadMoistureCurveData(curve), 604);
  EXPECT_EQ(dh.Worker_SaveMoistureCurveData(curve), 604);
  EXPECT_FALSE(app.Exists(std::string(84, 'c')));
}

TEST_F(FilesTest, SaveSetupWritesTheConfiguration) {
  app.Write("in.dhs", kSetup);
  // Loads into the configuration only. The save then writes from memory, not from in.dhs, which is
  // why 1.5 comes back as 1.500000 with a CR LF line end.
  ASSERT_EQ(dh.m_Config.LoadSetup(*dh.m_pSetupFile, app.Wide().c_str(), u"in.dhs"), 0);
  DHCommand cmd = Named(u"Saved.dhs");
  ASSERT_EQ(dh.Worker_SaveSetupFile(cmd), 0);
  EXPECT_NE(app.Read("Saved.dhs").find("WGTRETAREVALUE : 1.500000\r\n"), std::string::npos);
  app.Write("ro.dhs", "kept");
  ASSERT_TRUE(MVSetFileAttributes(app.WideFile("ro.dhs").c_str(), MV_FILE_ATTRIBUTE_READONLY));
  cmd = Named(u"ro.dhs");
  // The name is acceptable but the existing file cannot be written: 644, apart from the 604 for a
  // name that is refused.
  EXPECT_EQ(dh.Worker_SaveSetupFile(cmd), 644);
  EXPECT_EQ(app.Read("ro.dhs"), "kept");
}

TEST_F(FilesTest, ReadAndSaveCurveData) {
  app.Write("wheat.dhm", kCurve);
  DHCommand cmd = Curve(u"wheat.dhm");
  ASSERT_EQ(dh.Worker_ReadMoistureCurveData(cmd), 0) << Msg();
  // Refers into cmd, so these checks have to come before cmd is assigned again further down.
  const DH_Message_Moisture_Array_Structure& data = cmd.Params.moisture;
  // The file has one point, yet two entries are in use, numbered 1 and 2; the -1 at index 2 ends
  // them.
  EXPECT_EQ(data.nPositions[0], 1);
  EXPECT_EQ(data.nPositions[1], 2);
  EXPECT_EQ(data.nPositions[2], -1);
  EXPECT_DOUBLE_EQ(data.dMoisture[1], 10.0);
  EXPECT_DOUBLE_EQ(data.dEMCalTemp, 23.5);
  EXPECT_EQ(MVWideToUtf8(data.szFileName), "wheat.dhm");

  DHCommand save = cmd;
  MVWcsCopy(save.Params.moisture.szFileName, 84, u"copy.dhm");
  // Adds a third point by hand: index 2 carries position 3, following the numbering the read gave.
  save.Params.moisture.nPositions[2] = 3;
  save.Params.moisture.dMoisture[2] = 20.0;
  save.Params.moisture.dVolts[2] = 2.0;
  ASSERT_EQ(dh.Worker_SaveMoistureCurveData(save), 0);
  EXPECT_NE(app.Read("copy.dhm").find("Moisture : 20.000000\r\nVolts : 2.000000"),
            std::string::npos);
  EXPECT_EQ(app.Read("wheat.dhm"), kCurve) << "neither operation touches another file";
  cmd = Curve(u"missing.dhm");
  EXPECT_EQ(dh.Worker_ReadMoistureCurveData(cmd), 604);
}

TEST_F(FilesTest, ACurveThatIsNoRegularFileWithinTheBoundIsRefused) {
  const UnusableFiles files(app, ".dhm", kCurve);
  for (const UnusableFile& f : files.Refused()) {
    SCOPED_TRACE(f.sName);
    DHCommand cmd = Curve(MVUtf8ToWide(f.sName.c_str()));
    EXPECT_EQ(dh.Worker_ReadMoistureCurveData(cmd), 604);
    // The reason is kept in the file object the context borrows, not in m_szMsg, and ends with the
    // error number expected for that kind of file.
    EXPECT_EQ(std::string(file.m_szError), "Error opening setup file '" + app.Str() + "/" + f.sName + "' = " +
                         std::to_string(f.nError) + ".");
  }
}

// ---- VQMVH_LoadSetupFile --------------------------------------------------------------

class LoadSetupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVQMsgRouter::MRConnect(0, kAppSlot, &nConn, 0), 0);
  }
  void TearDown() override {
    // The handler was given this connection at Init, so it is shut down before the connection
    // goes. Tests that have already shut it down come through here a second time.
    dh.VQMVH_Shutdown();
    CVQMsgRouter::MRDisconnect(nConn);
  }
  // 0 says only that the start was launched. Whether the start-up succeeds comes later as a
  // notification, so tests must wait before relying on it.
  int Start() { return dh.VQMVH_Init(nConn, app.Wide().c_str(), window.Handle(), u"COM1:"); }
  // Waits up to 10 s until that many start-ups have completed.
  bool StartUpsCompleted(int nCount) {
    for (int i = 0; i < 1000; ++i) {
      int n = 0;
      // Counts over everything received since the window was made, so callers pass a running
      // total: 1 after Start, 2 after one reload. Each match adds 1 through the bool.
      for (const auto& msg : window.Received()) n += msg.nMsgCode == DH_NOTIFY_STARTUPCOMPLETE;
      if (n >= nCount) return true;
      MVSleep(10);
    }
    return false;
  }

  static constexpr int kAppSlot = 14;
  TestDir app;
  int nConn = -1;
  CMVDeviceHandler dh;
  // Takes the handler by reference, so it is declared after it and is destroyed first.
  WindowSink window{dh};
};

TEST_F(LoadSetupFileTest, WithoutAThreadItOnlyCopies) {
  // A start on an empty directory ends at once (613); after the shutdown no thread runs.
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_DHTHREADCLOSE));
  dh.VQMVH_Shutdown();
  app.Write("Field.dhs", kSetup);
  // The directory given to Init outlives the shutdown, so the name can still be resolved; before
  // any Init the same call gives 604.
  EXPECT_EQ(dh.VQMVH_LoadSetupFile(u"Field.dhs"), 0);
  EXPECT_EQ(app.Read("Active.dhs"), kSetup);
  EXPECT_EQ(MVGetFileAttributes(app.WideFile("Active.dhs").c_str()), MV_FILE_ATTRIBUTE_NORMAL);
  // Serves as a probe: with a thread running, the same call gives DH_MODULE_INFO.
  EXPECT_EQ(dh.VQMVH_GetModuleInfo(), VQ_ERR_STRUCT_NOT_FOUND) << "no thread was started";

  EXPECT_EQ(dh.VQMVH_LoadSetupFile(u"missing.dhs"), 604);
  EXPECT_EQ(dh.VQMVH_LoadSetupFile(u"../Field.dhs"), 604);
  EXPECT_EQ(dh.VQMVH_LoadSetupFile(u".."), 604);
  EXPECT_EQ(dh.VQMVH_LoadSetupFile(nullptr), 604);
  EXPECT_EQ(app.Read("Active.dhs"), kSetup);
}

TEST_F(LoadSetupFileTest, BeforeAnyInitItRefuses) {
  EXPECT_EQ(dh.VQMVH_LoadSetupFile(u"Field.dhs"), 604) << "no application directory yet";
}

TEST_F(LoadSetupFileTest, ActiveReadOnlyCopyFailsWith614) {
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_DHTHREADCLOSE));
  dh.VQMVH_Shutdown();
  app.Write("Field.dhs", kSetup);
  app.Write("Active.dhs", "old");
  ASSERT_TRUE(MVSetFileAttributes(app.WideFile("Active.dhs").c_str(), MV_FILE_ATTRIBUTE_READONLY));
  // The source is good and only the target refuses, hence 614 and not the 604 of an unusable
  // source.
  EXPECT_EQ(dh.VQMVH_LoadSetupFile(u"Field.dhs"), 614);
  EXPECT_EQ(app.Read("Active.dhs"), "old");
}

TEST_F(LoadSetupFileTest, AfterAFailedStartAGoodSetupStartsTheThreadAgain) {
  app.Write("Active.dhs", "<Start:Bogus>\n<End:Bogus>\n");  // ends the start-up with 607
  app.Write("Default.dhm", kCurve);
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_DHTHREADCLOSE));
  app.Write("Field.dhs", kSetup);
  // Unlike after a shutdown, the handler is still initialised here although its thread has ended,
  // so the load also starts a thread.
  EXPECT_EQ(dh.VQMVH_LoadSetupFile(u"Field.dhs"), 0);
  EXPECT_EQ(app.Read("Active.dhs"), kSetup);
  // The failed start sent no completion, so the first one counted belongs to the reloaded setup.
  EXPECT_TRUE(StartUpsCompleted(1));
}

TEST_F(LoadSetupFileTest, WithARunningThreadItRestartsOnTheNewSetup) {
  app.Write("Default.dhs", kSetup);
  app.Write("Default.dhm", kCurve);
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(StartUpsCompleted(1));
  int nElement = -1;
  char szName[262] = {}, szPort[DH_TEXT_SIZE] = {};
  ASSERT_EQ(dh.VQMVH_GetFirstDataElement(&nElement, szName, szPort), 0);
  EXPECT_STREQ(szName, "WGTRETAREVALUE");

  app.Write("Field.dhs",
            "<Start:Port>\nPortNumber : 4\nType : Analog\nName : Scale\nCURWEIGHT : 1\n"
            "<End:Port>\n");
  ASSERT_EQ(dh.VQMVH_LoadSetupFile(u"Field.dhs"), 0);
  // The load returns without a word on the new start-up; a walk made before the second completion
  // could meet the old elements or no answer.
  ASSERT_TRUE(StartUpsCompleted(2));
  ASSERT_EQ(dh.VQMVH_GetFirstDataElement(&nElement, szName, szPort), 0);
  EXPECT_STREQ(szName, "CURWEIGHT");
  EXPECT_STREQ(szPort, "SCALE");
}


TEST_F(LoadSetupFileTest, AFailedLoadStartsTheThreadAgainOnTheActiveSetup) {
  app.Write("Default.dhs", kSetup);
  app.Write("Default.dhm", kCurve);
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(StartUpsCompleted(1));
  // The test wrote only Default.dhs; the start-up made the active file. Its bytes are the
  // reference for every case below.
  const std::string sActive = app.Read("Active.dhs");

  // Files the loader refuses are found before anything replaces Active.dhs; a copy that
  // fails (a read-only Active.dhs) leaves it too.
  app.Write("Bogus.dhs", "<Start:Bogus>\n<End:Bogus>\n");
  // Begins with a complete, valid setup, so the fault shows only at the end of the file: the
  // loader has to read it all before Active.dhs is replaced.
  app.Write("Cut.dhs", std::string(kSetup) + "<Start:Port>\nPortNumber : 5\nName : Cut\n");
  app.Write("Keyword.dhs", "<Start:General>\nDeviceColour : Red\n<End:General>\n");
  app.Write("Good.dhs", kSetup);
  std::filesystem::create_directory(app.File("Dir.dhs"));
  const UnusableFiles unusable(app, ".dhs", kSetup);
  struct Case {
    const char* szWhat;
    const char16_t* szName;
    int nResult;
    bool bActiveReadOnly;
  };
  const Case cases[] = {
      {"a setup that does not exist", u"missing.dhs", 604, false},
      {"a block of an unknown name", u"Bogus.dhs", 607, false},
      {"a file cut off inside a port block", u"Cut.dhs", 609, false},
      {"a keyword its block does not know", u"Keyword.dhs", 610, false},
      {"a directory", u"Dir.dhs", 604, false},
      {"a FIFO", u"pipe.dhs", 604, false},
      {"a file larger than a setup can be", u"large.dhs", 604, false},
      {"a copy that fails", u"Good.dhs", 614, true},
  };
  // Counts the start above. Each failed load adds one more, so the eight cases end at 9.
  int nStarts = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    // Set for each case, so that only the last one meets a read-only target.
    ASSERT_TRUE(MVSetFileAttributes(app.WideFile("Active.dhs").c_str(),
                                    c.bActiveReadOnly ? MV_FILE_ATTRIBUTE_READONLY
                                                      : MV_FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(dh.VQMVH_LoadSetupFile(c.szName), c.nResult);
    ASSERT_TRUE(StartUpsCompleted(++nStarts)) << "the thread starts again";
    int nElement = -1;
    char szName[262] = {}, szPort[DH_TEXT_SIZE] = {};
    ASSERT_EQ(dh.VQMVH_GetFirstDataElement(&nElement, szName, szPort), 0);
    EXPECT_STREQ(szName, "WGTRETAREVALUE") << "the active setup as it was";
    EXPECT_EQ(app.Read("Active.dhs"), sActive);
  }
  EXPECT_EQ(dh.VQMVH_GetModuleInfo(), DH_MODULE_INFO);
}

}  // namespace
