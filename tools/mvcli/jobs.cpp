#include "jobs.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace mvcli {

int Finish(Session& session, Status s) {
  Status stop = session.Stop();
  if (s.Ok() && !stop.Ok()) s = stop;
  if (!s.Ok()) std::fprintf(stderr, "mvcli: %s\n", s.sMessage.c_str());
  return s.nExit;
}

int RunUnitStep(Session& session, const std::string& sResultPrefix,
                const std::function<Status(std::string&)>& step) {
  Status s = session.Start(true);
  std::string sDetail;
  if (s.Ok()) s = step(sDetail);
  if (s.Ok()) session.Out().Plain(sResultPrefix + sDetail);
  return Finish(session, s);
}

bool IsValueOf(const Notification& m, int nElement) {
  return m.nMsgCode == DH_NOTIFY_ANALOGDATA && m.payload.dataValue.nElement == nElement;
}

// Asks for one element's value and waits for its AnalogData.
Status ReadValue(Session& session, int nElement, std::string& sValue) {
  const std::string sLabel = session.Elements().Label(nElement);
  session.ShowCall(Format("ReadData %s (element %d)", sLabel.c_str(), nElement));
  Status s = session.Check("ReadData " + sLabel, session.Handler().VQMVH_ReadData(nElement));
  Notification msg;
  if (s.Ok())
    s = session.Await(
        "the value of " + sLabel, [&](const Notification& m) { return IsValueOf(m, nElement); },
        &msg);
  if (s.Ok()) sValue = DescribeValue(msg.payload.dataValue, session.Elements());
  return s;
}

namespace {

Status ReadByName(Session& session, const std::string& sRef, std::string& sDetail) {
  int nElement = -1;
  Status s = session.Resolve(sRef, nElement);
  std::string sValue;
  if (s.Ok()) s = ReadValue(session, nElement, sValue);
  if (s.Ok()) sDetail = session.Elements().Label(nElement) + " = " + sValue;
  return s;
}

// Moves a gate and waits for the unit's gate status; the gate must report the new state.
Status MoveGate(Session& session, int nElement, bool bOpen, std::string& sDetail) {
  const ElementInfo* pInfo = session.Elements().Find(nElement);
  const std::string sGate = pInfo ? pInfo->sPort : session.Elements().Label(nElement);
  const char* szCall = bOpen ? "OpenActuator" : "CloseActuator";
  session.ShowCall(Format("%s %s (element %d)", szCall, sGate.c_str(), nElement));
  CMVDeviceHandler& dh = session.Handler();
  Status s =
      session.Check(std::string(szCall) + " " + sGate,
                    bOpen ? dh.VQMVH_OpenActuator(nElement) : dh.VQMVH_CloseActuator(nElement));
  int nValue = 0;
  auto reportsGate = [&](const Notification& m) {
    if (m.nMsgCode != DH_NOTIFY_GATESTATUS) return false;
    for (int i = 0; i < 4; ++i)
      if (m.payload.gateStatus.nElements[i] == nElement) nValue = m.payload.gateStatus.nValues[i];
    return nValue != 0;
  };
  if (s.Ok()) s = session.Await("the gate status of " + sGate, reportsGate);
  if (!s.Ok()) return s;
  sDetail = sGate + " " + GateStateText(nValue);
  if (nValue != (bOpen ? kGateOpen : kGateClosed))
    return Failure(kExitFailed, "the unit reports " + sDetail + " after " + szCall);
  return {};
}

// The tare values the device handler keeps in the setup, as they stand now.
std::string TareValues(Session& session) {
  std::string sValues;
  for (const char* szName : {"WGTRETAREVALUE", "MOISTRETAREVALUE"}) {
    for (const ElementInfo& info : session.Elements().All()) {
      if (info.sName != szName) continue;
      std::string sValue;
      if (ReadValue(session, info.nElement, sValue).Ok())
        sValues += (sValues.empty() ? "" : ", ") + info.sName + " " + sValue;
      break;
    }
  }
  return sValues;
}

Status Retare(Session& session, int nCycle, std::string& sDetail) {
  session.ShowCall(Format("DoRetare %d", nCycle));
  Status s = session.Check("DoRetare", session.Handler().VQMVH_DoRetare(nCycle));
  if (s.Ok())
    s = session.Await("RetareComplete",
                      [](const Notification& m) { return m.nMsgCode == DH_NOTIFY_RETARECOMPLETE; });
  if (s.Ok()) sDetail = "saved in Active.dhs: " + TareValues(session);
  return s;
}

Status CheckTare(Session& session, int nType, std::string& sDetail) {
  session.ShowCall(Format("CheckTare %d", nType));
  Status s = session.Check("CheckTare", session.Handler().VQMVH_CheckTare(nType));
  Notification msg;
  if (s.Ok())
    s = session.Await(
        "the tare check's result",
        [](const Notification& m) { return m.nMsgCode == DH_NOTIFY_TARERESULT; }, &msg);
  if (s.Ok()) sDetail = DescribeNotification(msg, session.Elements());
  return s;
}

// --- The main job's summary ----------------------------------------------------------

struct Step {
  std::string sName;
  Status status;
  std::string sDetail;
  bool bSkipped = false;
};

std::string CountsText(const std::map<int, int>& counts) {
  int nTotal = 0;
  std::string s;
  for (const auto& [nCode, nCount] : counts) {
    nTotal += nCount;
    s += Format("%s%s %d", s.empty() ? "" : ", ", NotificationName(nCode).c_str(), nCount);
  }
  return nTotal == 0 ? "none" : Format("%d (%s)", nTotal, s.c_str());
}

int Summarise(Session& session, std::vector<Step>& steps) {
  Status stop = session.Stop();
  if (session.HandlerStarted())
    steps.push_back({"shutdown", stop,
                     session.UsesSimulator() ? "device handler and simulator stopped"
                                             : "device handler stopped"});
  Console& out = session.Out();
  out.Plain("");
  out.Plain("Summary");
  const Step* pFailed = nullptr;
  for (const Step& step : steps) {
    const char* szState = step.bSkipped ? "skipped" : step.status.Ok() ? "ok" : "FAILED";
    std::string sText = step.status.Ok() ? step.sDetail : step.status.sMessage;
    out.Plain(Format("  %-12s %-8s %s", step.sName.c_str(), szState, sText.c_str()));
    if (!step.status.Ok() && !step.bSkipped && !pFailed) pFailed = &step;
  }
  out.Plain(Format("  %-21s %s", "notifications", CountsText(session.Counts()).c_str()));
  if (!pFailed) {
    out.Plain("Result: every step succeeded (exit status 0)");
    return kExitOk;
  }
  out.Plain(
      Format("Result: %s failed (exit status %d)", pFailed->sName.c_str(), pFailed->status.nExit));
  std::fprintf(stderr, "mvcli: %s: %s\n", pFailed->sName.c_str(), pFailed->status.sMessage.c_str());
  return pFailed->status.nExit;
}

}  // namespace

int RunMainJob(Session& session, const MainJobNames& names) {
  std::vector<Step> steps;
  auto run = [&](const std::string& sName, const std::function<Status(std::string&)>& fn) {
    Step step{sName, {}, ""};
    if (!session.UnitUp() || Interrupted()) {
      step.status = Failure(
          kExitFailed, Interrupted() ? "not tried: interrupted" : "not tried: the unit is not up");
      step.bSkipped = true;
    } else {
      session.Out().Line("== " + sName);
      step.status = fn(step.sDetail);
    }
    steps.push_back(step);
  };

  Status start = session.Start(true);
  steps.push_back(
      {"start-up", start, Format("the unit came up on %s", session.PortName().c_str())});
  if (!start.Ok()) return Summarise(session, steps);

  int nGate = -1;
  run("plot weight", [&](std::string& d) { return ReadByName(session, names.sWeight, d); });
  run("moisture", [&](std::string& d) { return ReadByName(session, names.sMoisture, d); });
  run("open gate", [&](std::string& d) {
    Status s = session.ResolveActuator(names.sGate, nGate);
    return s.Ok() ? MoveGate(session, nGate, true, d) : s;
  });
  run("close gate", [&](std::string& d) {
    Status s = nGate >= 0 ? Status{} : session.ResolveActuator(names.sGate, nGate);
    return s.Ok() ? MoveGate(session, nGate, false, d) : s;
  });
  run("retare", [&](std::string& d) { return Retare(session, 1, d); });
  run("tare check", [&](std::string& d) { return CheckTare(session, 3, d); });
  return Summarise(session, steps);
}

// --- Single commands -----------------------------------------------------------------

int RunRead(Session& session, const std::vector<std::string>& refs) {
  if (refs.empty() || refs.size() > DH_MAX_ARRAY_ELEMENTS)
    return Finish(session, Failure(kExitBadInput, "read takes 1 to 20 elements"));
  for (const std::string& sRef : refs)
    if (Status s = CheckElementRef(sRef); !s.Ok()) return Finish(session, s);
  Status s = session.Start(true);
  std::vector<int> elements;
  for (const std::string& sRef : refs) {
    int nElement = -1;
    if (s.Ok()) s = session.Resolve(sRef, nElement);
    elements.push_back(nElement);
  }
  if (!s.Ok()) return Finish(session, s);
  if (elements.size() == 1) {
    std::string sValue;
    s = ReadValue(session, elements[0], sValue);
    if (s.Ok()) session.Out().Plain(session.Elements().Label(elements[0]) + " = " + sValue);
    return Finish(session, s);
  }

  DH_Message_Array_Structure list{};
  list.nCount = static_cast<int>(elements.size());
  std::string sLabels;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    list.nElements[i] = elements[i];
    sLabels += " " + session.Elements().Label(elements[i]);
  }
  session.ShowCall("ReadMultData" + sLabels);
  s = session.Check("ReadMultData", session.Handler().VQMVH_ReadMultData(&list));
  std::map<int, std::string> values;
  if (s.Ok())
    s = session.Await("the values of" + sLabels, [&](const Notification& m) {
      if (m.nMsgCode == DH_NOTIFY_ANALOGDATA)
        values[m.payload.dataValue.nElement] =
            DescribeValue(m.payload.dataValue, session.Elements());
      for (int nElement : elements)
        if (!values.count(nElement)) return false;
      return true;
    });
  if (s.Ok())
    for (int nElement : elements)
      session.Out().Plain(session.Elements().Label(nElement) + " = " + values[nElement]);
  return Finish(session, s);
}

int RunActuator(Session& session, const std::string& sPort, bool bOpen) {
  return RunUnitStep(session, "", [&](std::string& sDetail) {
    int nElement = -1;
    Status s = session.ResolveActuator(sPort, nElement);
    return s.Ok() ? MoveGate(session, nElement, bOpen, sDetail) : s;
  });
}

int RunRetare(Session& session, int nCycle) {
  return RunUnitStep(session, "retare done; tare values ",
                     [&](std::string& sDetail) { return Retare(session, nCycle, sDetail); });
}

int RunCheckTare(Session& session, int nType) {
  return RunUnitStep(session, "tare check: ", [&](std::string& sDetail) {
    return CheckTare(session, nType, sDetail);
  });
}

int RunSetTare(Session& session, unsigned nSelection) {
  return RunUnitStep(session, "set tare done; tare values ", [&](std::string& sDetail) {
    session.ShowCall(Format("SetTare %u", nSelection));
    Status s = session.Check("SetTare", session.Handler().VQMVH_SetTare(nSelection));
    // The set-tare chain ends without a notification: the device handler saves the new
    // tare values into Active.dhs.
    if (s.Ok()) s = session.AwaitFileChange("Active.dhs", "the new tare values in Active.dhs");
    if (s.Ok()) sDetail = "saved in Active.dhs: " + TareValues(session);
    return s;
  });
}

int RunListSetups(Session& session) {
  Status s = session.Start(false);
  std::vector<std::string> setups, curves;
  if (s.Ok()) s = session.ListFiles(true, setups);
  if (s.Ok()) s = session.ListFiles(false, curves);
  if (s.Ok()) {
    session.Out().Plain("Setup files in " + session.AppDir() + ":");
    for (const std::string& n : setups)
      session.Out().Plain("  " + n + (n == "Active.dhs" ? "   (the running setup)" : ""));
    session.Out().Plain("Moisture-curve files:");
    for (const std::string& n : curves)
      session.Out().Plain("  " + n + (n == "Active.dhm" ? "   (the running curve)" : ""));
  }
  return Finish(session, s);
}

int RunActivateSetup(Session& session, const std::string& sName) {
  if (sName.find('/') != std::string::npos || sName == "." || sName == "..")
    return Finish(session, Failure(kExitBadInput,
                                   "activate takes the bare name of a setup file "
                                   "in the application directory, not a path"));
  Status s = session.Start(false);
  if (s.Ok()) s = session.ActivateSetup(sName);
  if (s.Ok())
    session.Out().Plain(sName + " is now the active setup (Active.dhs) and the unit runs it");
  return Finish(session, s);
}

int RunListElements(Session& session) {
  Status s = session.Start(false);
  if (s.Ok()) {
    session.LearnElementTypes();
    static const char* const kTypes[] = {"?", "integer", "real", "text"};
    session.Out().Plain(Format("%4s  %-20s %-20s %s", "#", "PORT", "ELEMENT", "TYPE"));
    for (const ElementInfo& e : session.Elements().All()) {
      int nType = e.nDataType >= 1 && e.nDataType <= 3 ? e.nDataType : 0;
      std::string sUnit = session.Elements().UnitOf(e);
      session.Out().Plain(Format("%4d  %-20s %-20s %s%s%s", e.nElement, e.sPort.c_str(),
                                 e.sName.c_str(), kTypes[nType], sUnit.empty() ? "" : ", ",
                                 sUnit.c_str()));
    }
  }
  return Finish(session, s);
}

namespace {

namespace fs = std::filesystem;

// The device handler loads scripts by name from the application directory: the file is
// copied there unless it is there already. A different file of that name is not replaced.
Status PlaceScript(Session& session, const std::string& sFile, const std::string& sName) {
  const fs::path target = fs::path(session.AppDir()) / sName;
  std::error_code ec;
  if (fs::equivalent(sFile, target, ec)) return {};
  if (fs::exists(target, ec))
    return Failure(kExitBadInput, "the application directory already holds another " + sName +
                                      "; rename the script or run that one by its path " +
                                      target.string());
  if (!fs::copy_file(sFile, target, ec))
    return Failure(kExitFailed, "cannot copy " + sFile + " to " + target.string() + ": " +
                                    ec.message());
  session.Out().Line("copied " + sFile + " into the application directory as " + sName);
  return {};
}

// The script's notifications as they come, until ScriptComplete.
Status FollowScript(Session& session, bool bContinueAfterTare) {
  for (;;) {
    Notification msg;
    Status s = session.Await(
        "the script's next notification", [](const Notification&) { return true; }, &msg);
    if (!s.Ok() || msg.nMsgCode == DH_NOTIFY_SCRIPTCOMPLETE) return s;
    if (msg.nMsgCode != DH_NOTIFY_TARERESULT || !msg.payload.tareResult.nOutOfTare) continue;
    if (!bContinueAfterTare)
      return Failure(kExitFailed,
                     "the script's tare check found the buckets out of tare, so the script "
                     "holds there; empty and retare the buckets, or run with "
                     "--continue-after-tare to go on regardless");
    session.ShowCall("ContinueScript");
    s = session.Check("ContinueScript", session.Handler().VQMVH_ContinueScript());
    if (!s.Ok()) return s;
  }
}

}  // namespace

int RunScript(Session& session, const std::string& sFile, bool bContinueAfterTare) {
  std::error_code ec;
  if (!fs::is_regular_file(sFile, ec))
    return Finish(session, Failure(kExitBadInput, "no script file " + sFile +
                                                      " (for example data/scripts/PlotCycle.txt)"));
  const std::string sName = fs::path(sFile).filename().string();
  return RunUnitStep(session, "", [&](std::string& sDetail) {
    Status s = PlaceScript(session, sFile, sName);
    if (!s.Ok()) return s;
    CMVDeviceHandler& dh = session.Handler();
    session.ShowCall("LoadScript " + sName);
    s = session.Check("LoadScript " + sName,
                      dh.VQMVH_LoadScript(Widen(sName).c_str(), nullptr));
    if (!s.Ok()) return Failure(kExitBadInput, s.sMessage);  // the file's fault
    session.ShowCall("ExecuteScript");
    s = session.Check("ExecuteScript", dh.VQMVH_ExecuteScript());
    if (s.Ok()) s = FollowScript(session, bContinueAfterTare);
    if (s.Ok()) sDetail = "the script " + sName + " ran to ScriptComplete";
    return s;
  });
}

}  // namespace mvcli
