// Running scripts: what each step asks of the device handler, the waits and their tick
// rules, the releases by element, the tare-check pause, the delayed actuations, failures,
// and the routed commands' effects on a script in each state.
#include "script_fixture.h"

#include "operations/dhrequest.h"

#include <algorithm>

using namespace mvdh;

namespace {

class ScriptRunTest : public ScriptTest {};

}  // namespace

TEST_F(ScriptRunTest, EachKindAsksForItsWorkAndWaitsOrNot) {
  struct Case {
    const char* szLine;
    int nDeviceType;
    std::vector<std::string> calls;
    bool bWaits;  // for a reply, after a successful start
  };
  const Case cases[] = {
      {"READ,PLOT,CURWEIGHT\n", 1, {"Read 50"}, true},
      {"OPEN,HOPPER,X\n", 1, {"Open 10"}, true},
      {"CLOSE,HOPPER,X\n", 1, {"Close 10"}, true},
      {"OPEN,HOPPER,X\n", 3, {"Open 10"}, false},  // a Bintrak reports no gate status
      {"CLOSE,HOPPER,X\n", 3, {"Close 10"}, false},
      {"PRINT,PANEL,\"Plot 7\"\n", 1, {"Print 60 Plot 7"}, false},
      {"SAVEDATA\n", 1, {"Note 3080", "Send"}, false},
      {"CHECKTARE,ALL\n", 1, {"CheckTare 3"}, false},
      {"CHECKTARE,MOISTURE\n", 1, {"CheckTare 1"}, false},
      {"CHECKTARE,WEIGHT\n", 1, {"CheckTare 2"}, false},
      {"ACTUATETWO,OPEN,HOPPER,OPEN,GATE2,NOTIME\n", 1, {"Two 1 10 20"}, true},
      {"ACTUATETWO,OPEN,HOPPER,CLOSE,GATE2,NOTIME\n", 1, {"Two 2 10 20"}, true},
      {"ACTUATETWO,CLOSE,HOPPER,CLOSE,GATE2,NOTIME\n", 1, {"Two 3 10 20"}, true},
      {"ACTUATETWO,CLOSE,HOPPER,OPEN,GATE2,NOTIME\n", 1, {"Two 4 10 20"}, true},
      {"BDS,TESTWEIGHT\n", 1, {"BDS 30 readings 2"}, true},
      {"GET,BDS\n", 1, {"BDS 28 readings 2"}, true},
      {"CYCLE,BDS\n", 1, {"BDS 33 none 1"}, false},  // the dump is always the application's
      {"OPEN,BDS,X\n", 1, {"BDS 38 none 2"}, false},
      {"CLOSE,BDS,X\n", 1, {"BDS 39 none 2"}, false},
      {"BDS,EXTEND\n", 1, {"BDS 40 none 2"}, false},
      {"BDS,RETRACT\n", 1, {"BDS 41 none 2"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.szLine << " on device type " << c.nDeviceType);
    host.nDeviceType = c.nDeviceType;
    ASSERT_EQ(engine.Clear(), 0);
    Start(c.szLine);
    NewCalls();
    const bool bComplete = Step();
    EXPECT_EQ(NewCalls(), c.calls);
    const ScriptCommand& cmd = Cmd(Script()[0]);
    EXPECT_EQ(cmd.nStatus, c.bWaits ? CMD_WAITING_REPLY : CMD_DONE);
    // A command done at once, and last, completes the script in its step (a tare check
    // only once the script may go on).
    const bool bTareCheck = cmd.nKind >= SK_CHECK_TARE_ALL && cmd.nKind <= SK_CHECK_TARE_WEIGHT;
    EXPECT_EQ(bComplete, !c.bWaits && !bTareCheck);
    EXPECT_EQ(engine.State(), bComplete ? SCRIPT_READY : SCRIPT_RUNNING);
  }
}

TEST_F(ScriptRunTest, ADelayWaitsItsTimeThenTheNextCommandRuns) {
  Start("DELAY,1500\nSAVEDATA\n");
  host.dwTick = 5000;
  EXPECT_FALSE(Step());
  EXPECT_EQ(Cmd(Script()[0]).nStatus, CMD_WAITING_TIME);
  host.dwTick = 6499;
  EXPECT_FALSE(Step());
  EXPECT_EQ(Cmd(Script()[0]).nStatus, CMD_WAITING_TIME);
  host.dwTick = 6500;
  EXPECT_FALSE(Step());
  EXPECT_EQ(Cmd(Script()[0]).nStatus, CMD_DONE);
  EXPECT_TRUE(host.calls.empty()) << "SAVEDATA runs in the next step";
  EXPECT_TRUE(Step()) << "SAVEDATA, the last command, completes the script in its step";
  EXPECT_EQ(host.calls, (std::vector<std::string>{"Note 3080", "Send"}));
  EXPECT_EQ(engine.State(), SCRIPT_READY);
  EXPECT_TRUE(Logged("bDone in Script file registered TRUE"));
  EXPECT_FALSE(Step()) << "a ready script does nothing";
  EXPECT_EQ(host.calls.size(), 2u);
}

TEST_F(ScriptRunTest, ADelayAcrossTheTickWrapWaitsItsWholeTime) {
  Start("DELAY,1500\n");
  host.dwTick = 0xFFFFFF00u;
  EXPECT_FALSE(Step());
  host.dwTick = 0xFFFFFF10u;  // the due tick has wrapped past zero; this one lies before it
  EXPECT_FALSE(Step());
  EXPECT_EQ(Cmd(Script()[0]).nStatus, CMD_WAITING_TIME);
  host.dwTick = 0xFFFFFF00u + 1500u;
  EXPECT_TRUE(Step());
}

// A DELAY is over once its wait has passed since it started, however late the step that
// looks; a wait below zero is none.
TEST_F(ScriptRunTest, ADelayWhoseTimeHasPassedIsDoneAtTheNextStep) {
  struct Case {
    const char* szScript;
    std::uint32_t dwStart, dwLook;
  };
  const Case cases[] = {
      {"DELAY,-200000000\n", 5000, 5000},
      {"DELAY,-1\n", 0xFFFFFFF0u, 0xFFFFFFF0u},
      {"DELAY,1500\n", 5000, 5000 + 200000000u},  // looked at long after its time
      {"DELAY,1500\n", 0xFFFFFF00u, 0xFFFFFF00u + 200000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.szScript << " " << c.dwStart << " " << c.dwLook);
    ASSERT_EQ(engine.Clear(), 0);
    Start(c.szScript);
    host.dwTick = c.dwStart;
    EXPECT_FALSE(Step());
    host.dwTick = c.dwLook;
    EXPECT_EQ(engine.DueMs(c.dwLook), 0u);
    EXPECT_TRUE(Step());
  }
}

TEST_F(ScriptRunTest, ConsecutiveReadsStartInOneStepWithoutWaitingForTheirValues) {
  Start("READ,PLOT,CURWEIGHT\nREAD,PLOT,TOTALWEIGHT\nREAD,PANEL,LASTVALUE\nCLOSE,HOPPER,X\n");
  EXPECT_FALSE(Step());
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{"Read 50", "Read 51", "Read 60"}));
  EXPECT_FALSE(Step());
  EXPECT_EQ(NewCalls(), std::vector<std::string>{"Close 10"});
  EXPECT_FALSE(Step()) << "the close waits for its gate status";
  engine.Release(10);
  EXPECT_TRUE(Step()) << "the reads' values need not have come";
}

TEST_F(ScriptRunTest, AReleaseMarksTheFirstCommandWaitingOnItsElement) {
  Start("READ,PLOT,CURWEIGHT\nREAD,PLOT,CURWEIGHT\n");
  EXPECT_FALSE(Step());
  const std::vector<int> script = Script();
  engine.Release(51);  // no command waits on it
  EXPECT_EQ(Cmd(script[0]).nStatus, CMD_WAITING_REPLY);
  engine.Release(50);
  EXPECT_EQ(Cmd(script[0]).nStatus, CMD_DONE);
  EXPECT_EQ(Cmd(script[1]).nStatus, CMD_WAITING_REPLY);
  EXPECT_FALSE(Step()) << "the script ends with the second read, still waiting";
  // Nothing is released while the script does not run.
  EXPECT_EQ(engine.Cancel(), 0);
  engine.Release(50);
  EXPECT_EQ(Cmd(script[1]).nStatus, CMD_WAITING_REPLY);
  EXPECT_EQ(engine.Execute(), 0);
}

TEST_F(ScriptRunTest, AValueAnsweredAtOnceReleasesItsRead) {
  // A value the setup holds is reported while the read is being started.
  host.onCall = [&](const std::string& sCall) {
    if (sCall == "Read 51") engine.Release(51);
  };
  Start("READ,PLOT,TOTALWEIGHT\n");
  EXPECT_FALSE(Step());
  EXPECT_EQ(Cmd(Script()[0]).nStatus, CMD_DONE);
  EXPECT_TRUE(Step()) << "a script ending with such a read completes";
}

TEST_F(ScriptRunTest, ATareCheckPausesTheScriptUntilItMayGoOn) {
  Start("CHECKTARE,ALL\nREAD,PLOT,CURWEIGHT\n");
  EXPECT_FALSE(Step());
  EXPECT_TRUE(Logged("CheckTare B Command reached in script file."));
  EXPECT_TRUE(engine.Paused());
  NewCalls();
  // A reply for an element does not end the pause.
  engine.Release(50);
  EXPECT_FALSE(Step());
  EXPECT_TRUE(NewCalls().empty());
  engine.ContinueAfterTareCheck();  // the check found the buckets in tare
  EXPECT_FALSE(engine.Paused());
  EXPECT_FALSE(Step());
  EXPECT_EQ(NewCalls(), std::vector<std::string>{"Read 50"});

  // Out of tare: only ContinueScript lets it go on.
  ASSERT_EQ(engine.Clear(), 0);
  Start("CHECKTARE,WEIGHT\nSAVEDATA\n");
  EXPECT_FALSE(Step());
  EXPECT_FALSE(Step());
  EXPECT_EQ(NewCalls(), std::vector<std::string>{"CheckTare 2"});
  EXPECT_EQ(engine.Continue(), 0);
  EXPECT_TRUE(Step());
}

TEST_F(ScriptRunTest, AScriptEndingWithATareCheckCompletesOnlyAfterTheContinue) {
  Start("CHECKTARE,MOISTURE\n");
  EXPECT_FALSE(Step());
  EXPECT_TRUE(engine.DonePending());
  EXPECT_FALSE(Step());
  EXPECT_EQ(engine.State(), SCRIPT_RUNNING);
  engine.Continue();
  EXPECT_TRUE(Step());
  EXPECT_FALSE(engine.DonePending());
  EXPECT_EQ(engine.State(), SCRIPT_READY);
}

TEST_F(ScriptRunTest, ADelayedOpenWaitsForItsReplyAfterItsDelay) {
  Start("DELAYEDOPEN,HOPPER,2000\n");
  host.dwTick = 10000;
  EXPECT_FALSE(Step());
  const int nOriginal = Script()[0];
  EXPECT_EQ(Cmd(nOriginal).nStatus, CMD_WAITING_REPLY);
  ASSERT_EQ(Delayed().size(), 1u);
  const ScriptCommand& copy = Cmd(Delayed()[0]);
  EXPECT_EQ(copy.nKind, SK_OPEN);
  EXPECT_EQ(copy.nElement, 10);
  EXPECT_EQ(copy.dwDue, 12000u);
  EXPECT_TRUE(host.calls.empty());

  host.dwTick = 11999;
  EXPECT_FALSE(Step());
  EXPECT_TRUE(host.calls.empty());
  host.dwTick = 12000;
  EXPECT_FALSE(Step());
  EXPECT_EQ(host.calls, std::vector<std::string>{"Open 10"});
  EXPECT_TRUE(Delayed().empty()) << "the copy is given back once it has run";
  ExpectListsWhole();
  EXPECT_FALSE(Step()) << "the delayed open waits for the actuator's reply";
  engine.Release(10);
  EXPECT_TRUE(Step());
}

TEST_F(ScriptRunTest, ADelayedCloseOnAUnitWithoutGateStatusIsDoneWhenItCloses) {
  host.nDeviceType = 3;
  Start("DELAYEDCLOSE,HOPPER,100\n");
  EXPECT_FALSE(Step());
  host.dwTick += 100;
  EXPECT_FALSE(Step());
  EXPECT_EQ(host.calls, std::vector<std::string>{"Close 10"});
  EXPECT_EQ(Cmd(Script()[0]).nStatus, CMD_DONE);
  EXPECT_TRUE(Step());
}

TEST_F(ScriptRunTest, DelayedActuationsRunInTheirWindowAcrossTheWrap) {
  struct Case {
    std::uint32_t dwStart, dwNow;
    bool bRuns;
  };
  const Case cases[] = {
      {1000, 1999, false},
      {1000, 2000, true},
      {0xFFFFFE00u, 0xFFFFFFFFu, false},  // due after the wrap, at 0x1E8
      {0xFFFFFE00u, 0x200u, true},
      {1000, 2000u + 99999999u, true},    // a due tick up to 100000000 ms back counts
      {1000, 2000u + 100000000u, false},  // one further back is taken for one to come
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dwStart << " " << c.dwNow);
    ASSERT_EQ(engine.Clear(), 0);
    Start("DELAYEDOPEN,HOPPER,1000\n");
    host.dwTick = c.dwStart;
    host.calls.clear();
    EXPECT_FALSE(Step());
    host.dwTick = c.dwNow;
    EXPECT_FALSE(Step());
    EXPECT_EQ(host.calls.size(), c.bRuns ? 1u : 0u);
  }
}

TEST_F(ScriptRunTest, APausedScriptRunsNoDelayedActuation) {
  Start("DELAYEDOPEN,HOPPER,100\nCHECKTARE,ALL\n");
  EXPECT_FALSE(Step());  // the copy waits for its time
  engine.Release(10);    // a reply for the actuator before the copy has run
  EXPECT_FALSE(Step());  // on to the tare check
  EXPECT_FALSE(Step());  // which pauses the script
  ASSERT_TRUE(engine.Paused());
  host.dwTick += 100;
  NewCalls();
  EXPECT_FALSE(Step());
  EXPECT_TRUE(NewCalls().empty());
  engine.Continue();
  EXPECT_FALSE(Step());
  EXPECT_EQ(NewCalls(), std::vector<std::string>{"Open 10"});
  EXPECT_TRUE(Step()) << "complete once the delayed list is empty";
}

TEST_F(ScriptRunTest, AFailedCommandEndsTheStepWithItsCode) {
  Start("READ,PLOT,CURWEIGHT\n");
  host.nResult = 612;
  EXPECT_FALSE(Step(612));
  EXPECT_TRUE(Logged("Cannot Process Commands!!!"));
  EXPECT_EQ(Cmd(Script()[0]).nStatus, CMD_TO_RUN) << "a failed start leaves the command as it was";

  // A tare check that cannot be asked for is done all the same; the script is paused.
  ASSERT_EQ(engine.Clear(), 0);
  Start("CHECKTARE,ALL\nSAVEDATA\n");
  host.nResult = 650;
  EXPECT_FALSE(Step(650));
  EXPECT_TRUE(Logged("Unable to CheckTare B in script file."));
  EXPECT_EQ(Cmd(Script()[0]).nStatus, CMD_DONE);
  EXPECT_TRUE(engine.Paused());

  // A delayed actuation that cannot be made stays in the delayed list.
  ASSERT_EQ(engine.Clear(), 0);
  host.nResult = 0;
  Start("DELAYEDOPEN,HOPPER,10\n");
  EXPECT_FALSE(Step());
  host.nResult = 612;
  host.dwTick += 10;
  EXPECT_FALSE(Step(612));
  EXPECT_EQ(Delayed().size(), 1u);
}

// A full table (requests, data values, notifications, the command table itself) is a
// moment's shortage: the command stays as it was and is tried again a little later.
TEST_F(ScriptRunTest, ACommandThatFindsATableFullIsTriedAgainLater) {
  struct Case {
    const char* szScript;
    std::string sCall;  // the call that finds the table full
  };
  const Case cases[] = {
      {"READ,PLOT,CURWEIGHT\n", "Read 50"},
      {"PRINT,PANEL,\"Plot 7\"\n", "Print 60 Plot 7"},
      {"SAVEDATA\n", "Note 3080"},
      {"CHECKTARE,WEIGHT\n", "CheckTare 2"},
      {"ACTUATETWO,OPEN,HOPPER,OPEN,GATE2,NOTIME\n", "Two 1 10 20"},
      {"BDS,TESTWEIGHT\n", "BDS 30 readings 2"},
      {"DELAYEDOPEN,HOPPER,0\n", "Open 10"},  // the copy's request
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szScript);
    ASSERT_EQ(engine.Clear(), 0);
    Start(std::string(c.szScript) + "DELAY,100000\n");  // a script that goes on after it
    host.dwTick = 5000;
    host.nResult = 601;
    NewCalls();
    EXPECT_FALSE(Step(0));
    EXPECT_EQ(NewCalls(), std::vector<std::string>{c.sCall});
    EXPECT_FALSE(engine.Paused()) << "a tare check not asked for holds nothing";
    EXPECT_EQ(engine.DueMs(5000), SHORTAGE_RETRY_MS);
    host.dwTick = 5000 + SHORTAGE_RETRY_MS - 1;
    EXPECT_FALSE(Step(0));
    EXPECT_TRUE(NewCalls().empty()) << "not before its time";
    host.dwTick = 5000 + SHORTAGE_RETRY_MS;
    host.nResult = 0;
    EXPECT_FALSE(Step(0));
    EXPECT_EQ(NewCalls().at(0), c.sCall) << "tried once more, and taken";
    EXPECT_EQ(engine.State(), SCRIPT_RUNNING);
    ExpectListsWhole();
  }
  EXPECT_FALSE(Logged("Cannot Process Commands!!!"));
}

// Reads started together: those before the full table went out, the rest follow.
TEST_F(ScriptRunTest, ReadsStartedTogetherGoOnFromTheOneThatFoundTheTableFull) {
  Start("READ,PLOT,CURWEIGHT\nREAD,PLOT,TOTALWEIGHT\nSAVEDATA\n");
  host.onCall = [&](const std::string& sCall) { host.nResult = sCall == "Read 51" ? 601 : 0; };
  EXPECT_FALSE(Step());
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{"Read 50", "Read 51"}));
  host.onCall = nullptr;
  host.nResult = 0;
  host.dwTick += SHORTAGE_RETRY_MS;
  EXPECT_FALSE(Step());
  EXPECT_EQ(NewCalls(), std::vector<std::string>{"Read 51"});
  EXPECT_TRUE(Step());
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{"Note 3080", "Send"}));
}

// The copies a cancelled run left take entries until their time; the next run's delayed
// actuation waits for one instead of failing.
TEST_F(ScriptRunTest, ADelayedActuationWaitsForTheEntriesACancelledRunStillHolds) {
  std::string sText;
  for (int i = 0; i < 50; ++i) sText += "DELAYEDOPEN,HOPPER,1000\n";
  Start(sText);
  host.dwTick = 1000;
  for (int i = 0; i < 50; ++i) {
    EXPECT_FALSE(Step());  // makes the copy
    engine.Release(10);    // the gate reports before the copy has run
    EXPECT_FALSE(Step());  // on to the next
  }
  ASSERT_EQ(Delayed().size(), 50u);
  ASSERT_EQ(engine.FreeHead(), -1);
  EXPECT_EQ(engine.Cancel(), 0);
  EXPECT_EQ(engine.Execute(), 0);
  EXPECT_FALSE(Step(0)) << "no entry for its copy: it waits";
  EXPECT_EQ(Cmd(Script()[0]).nStatus, CMD_TO_RUN);
  host.dwTick = 2000;  // the old copies are due
  NewCalls();
  EXPECT_FALSE(Step(0));
  EXPECT_EQ(NewCalls().size(), 50u) << "the cancelled run's copies are made";
  EXPECT_TRUE(Delayed().empty());
  host.dwTick = 2000 + SHORTAGE_RETRY_MS;
  EXPECT_FALSE(Step(0));
  EXPECT_EQ(Cmd(Script()[0]).nStatus, CMD_WAITING_REPLY);
  EXPECT_EQ(Delayed().size(), 1u);
  ExpectListsWhole();
}

// A script of a hundred entries whose last command is delayed runs to its end.
TEST_F(ScriptRunTest, AFullScriptEndingWithADelayedActuationRunsToItsEnd) {
  std::string sText;
  for (int i = 0; i < 98; ++i) sText += "SAVEDATA\n";
  Start(sText + "DELAYEDCLOSE,HOPPER,10\n");
  bool bComplete = false;
  for (int i = 0; i < 200 && !bComplete; ++i) {
    bComplete = Step();
    if (Cmd(engine.CurrentCommand()).nKind == SK_DELAYED_CLOSE && Delayed().empty() &&
        Cmd(engine.CurrentCommand()).nStatus == CMD_WAITING_REPLY)
      engine.Release(10);
    host.dwTick += 10;
  }
  EXPECT_TRUE(bComplete);
  EXPECT_EQ(host.calls.back(), "Close 10");
}

TEST_F(ScriptRunTest, TheRoutedCommandsInEachState) {
  // Nothing loaded: execute, cancel and a step change nothing.
  EXPECT_EQ(engine.Execute(), 0);
  EXPECT_EQ(engine.Cancel(), 0);
  EXPECT_EQ(engine.State(), SCRIPT_NONE);
  EXPECT_FALSE(Step());

  // Running: a second execute changes nothing; cancel keeps statuses and position.
  Start("READ,PLOT,CURWEIGHT\nSAVEDATA\n");
  EXPECT_FALSE(Step());
  const int nCurrent = engine.CurrentCommand();
  EXPECT_EQ(engine.Execute(), 0);
  EXPECT_EQ(engine.CurrentCommand(), nCurrent);
  EXPECT_EQ(engine.Cancel(), 0);
  EXPECT_EQ(engine.State(), SCRIPT_READY);
  EXPECT_EQ(Cmd(Script()[0]).nStatus, CMD_WAITING_REPLY);
  EXPECT_FALSE(Step());
  // Run again, from the first command.
  host.calls.clear();
  EXPECT_EQ(engine.Execute(), 0);
  EXPECT_EQ(engine.CurrentCommand(), Script()[0]);
  EXPECT_EQ(Cmd(Script()[1]).nStatus, CMD_TO_RUN);
  EXPECT_FALSE(Step());
  EXPECT_EQ(host.calls, std::vector<std::string>{"Read 50"});

  // Clear gives every entry back.
  EXPECT_EQ(engine.Clear(), 0);
  EXPECT_EQ(engine.State(), SCRIPT_NONE);
  EXPECT_TRUE(Script().empty());
  ExpectListsWhole();
}

// A run starts from its first command, neither paused nor with a completion still to
// report from the run cancelled.
TEST_F(ScriptRunTest, ARunCancelledWhilePausedStartsAfreshWhenRunAgain) {
  const char* const scripts[] = {"CHECKTARE,ALL\nSAVEDATA\n", "SAVEDATA\nCHECKTARE,ALL\n"};
  for (const char* szScript : scripts) {
    SCOPED_TRACE(szScript);
    ASSERT_EQ(engine.Clear(), 0);
    Start(szScript);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Step());
    ASSERT_TRUE(engine.Paused());
    EXPECT_EQ(engine.Cancel(), 0);
    EXPECT_EQ(engine.Execute(), 0);
    EXPECT_FALSE(engine.Paused());
    EXPECT_FALSE(engine.DonePending());
    NewCalls();
    EXPECT_FALSE(Step()) << "not complete at once";
    EXPECT_FALSE(Step());
    std::vector<std::string> calls = NewCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "CheckTare 3"), calls.end())
        << "the second run's commands run";
    engine.Continue();
    bool bComplete = false;
    for (int i = 0; i < 3 && !bComplete; ++i) bComplete = Step();
    EXPECT_TRUE(bComplete);
  }
}

TEST_F(ScriptRunTest, TheRemainsOfAFailedLoadNeverRun) {
  // With commands parsed before the failure, and without.
  for (const char* szScript : {"SAVEDATA\nFLY\n", "FLY\n"}) {
    SCOPED_TRACE(szScript);
    ASSERT_EQ(engine.Clear(), 0);
    EXPECT_EQ(LoadText(szScript), 639);
    EXPECT_EQ(engine.Cancel(), 0);
    EXPECT_EQ(engine.Execute(), DH_SCRIPT_NOT_LOADED);
    EXPECT_EQ(engine.State(), SCRIPT_NONE);
    EXPECT_FALSE(Step());
    EXPECT_TRUE(host.calls.empty());
  }
  // Cleared, nothing is loaded: nothing to say.
  ASSERT_EQ(engine.Clear(), 0);
  EXPECT_EQ(engine.Execute(), 0);
}

TEST_F(ScriptRunTest, AClearedScriptLeavesNoPauseAndNoCompletionBehind) {
  // Cleared while paused at its last command, with its completion still to report.
  Start("CHECKTARE,ALL\n");
  EXPECT_FALSE(Step());
  ASSERT_TRUE(engine.DonePending());
  EXPECT_EQ(engine.Clear(), 0);

  Start("READ,PLOT,CURWEIGHT\n");
  host.calls.clear();
  EXPECT_FALSE(Step()) << "the new script neither waits for a continue nor completes unrun";
  EXPECT_EQ(host.calls, std::vector<std::string>{"Read 50"});
}

TEST_F(ScriptRunTest, DelayedActuationsOfACancelledRunAreMadeByTheNextRun) {
  Start("DELAYEDOPEN,HOPPER,100\n");
  EXPECT_FALSE(Step());
  EXPECT_EQ(engine.Cancel(), 0);
  host.dwTick += 100;
  EXPECT_FALSE(Step());
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(engine.Execute(), 0);
  EXPECT_FALSE(Step());
  // The new run's own copy and the one left over: the left-over is due now.
  EXPECT_EQ(host.calls, std::vector<std::string>{"Open 10"});
  EXPECT_EQ(Delayed().size(), 1u);
}

TEST_F(ScriptRunTest, ResetLeavesNoScript) {
  Start("CHECKTARE,ALL\nDELAYEDOPEN,HOPPER,100\n");
  EXPECT_FALSE(Step());
  engine.Reset();
  EXPECT_EQ(engine.State(), SCRIPT_NONE);
  EXPECT_FALSE(engine.Paused());
  EXPECT_TRUE(Script().empty());
  ExpectListsWhole();
}

// The main loop sleeps until the engine's next due time: it must be 0 whenever a step has
// work, and never later than the first timed command.
TEST_F(ScriptRunTest, TheDueTimeIsTheWaitUntilAStepHasWork) {
  EXPECT_EQ(engine.DueMs(host.dwTick), MV_INFINITE) << "no script";
  Start("DELAY,1500\nSAVEDATA\n");
  EXPECT_EQ(engine.DueMs(host.dwTick), 0u) << "a command to start";
  host.dwTick = 5000;
  EXPECT_FALSE(Step());
  EXPECT_EQ(engine.DueMs(5000), 1500u);
  EXPECT_EQ(engine.DueMs(6499), 1u);
  EXPECT_EQ(engine.DueMs(6500), 0u);
  host.dwTick = 6500;
  EXPECT_FALSE(Step());
  EXPECT_EQ(engine.DueMs(6500), 0u) << "the next command";
  EXPECT_TRUE(Step());
  EXPECT_EQ(engine.DueMs(6500), MV_INFINITE) << "a ready script";

  // A delayed actuation is due on its own tick while the current command waits for a reply.
  ASSERT_EQ(engine.Clear(), 0);
  Start("DELAYEDOPEN,HOPPER,300\nREAD,PLOT,CURWEIGHT\n");
  host.dwTick = 1000;
  EXPECT_FALSE(Step());
  EXPECT_EQ(engine.DueMs(1000), 300u);
  EXPECT_EQ(engine.DueMs(1300), 0u);
  host.dwTick = 1300;
  EXPECT_FALSE(Step());
  EXPECT_EQ(engine.DueMs(1300), MV_INFINITE) << "only the reply can move it on";
  engine.Release(10);
  EXPECT_EQ(engine.DueMs(1300), 0u);

  // A paused script waits for nothing but its continue.
  ASSERT_EQ(engine.Clear(), 0);
  Start("CHECKTARE,WEIGHT\nSAVEDATA\n");
  EXPECT_FALSE(Step());
  EXPECT_FALSE(Step());
  EXPECT_EQ(engine.DueMs(host.dwTick), MV_INFINITE);
  EXPECT_EQ(engine.Continue(), 0);
  EXPECT_EQ(engine.DueMs(host.dwTick), 0u);
}
