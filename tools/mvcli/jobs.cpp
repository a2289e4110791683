/*
 * Runs the main job and a set of commands on a Session. The calls to the unit follow one pattern:
 * show the call, check the driver's answer, then wait, as a rule in Session::Await, for the
 * notification that carries the outcome. Status is passed along step by step, and once one stage
 * fails the later ones are passed over, so the first failure is what the caller gets. The commands
 * add to the Result's lines and JSON fields only after their work succeeded. The main job instead
 * collects a Step for each stage and turns them into a summary after stopping the session.
 */
#include "jobs.h"

#include "codewords.h"

#include <filesystem>
#include <functional>
#include <map>

namespace mvcli {

// The message code is tested before the payload, because dataValue belongs to AnalogData. The
// element number then keeps another element's value from ending the wait.
bool IsValueOf(const Notification& m, int nElement) {
  return m.nMsgCode == DH_NOTIFY_ANALOGDATA && m.payload.dataValue.nElement == nElement;
}

// ReadData only asks for the value; the value itself comes later as a notification. The caller's
// value is written only on success, so on failure it keeps what it held.
Status ReadValue(Session& session, int nElement, DH_Msg_DataValue& value) {
  const std::string sLabel = session.Elements().Label(nElement);
  session.ShowCall(Format("ReadData %s (element %d)", sLabel.c_str(), nElement));
  Status s = session.Check("ReadData " + sLabel, session.Handler().VQMVH_ReadData(nElement));
  Notification msg;
  if (s.Ok())
    s = session.Await(
        "the value of " + sLabel, [&](const Notification& m) { return IsValueOf(m, nElement); },
        &msg);
  if (s.Ok()) value = msg.payload.dataValue;
  return s;
}

namespace {

// "PORT/NAME = value unit".
std::string ValueLine(Session& session, const DH_Msg_DataValue& value) {
  return session.Elements().Label(value.nElement) + " = " +
         DescribeValue(value, session.Elements());
}

// The -1 is a placeholder that goes no further: the element is read only when Resolve has
// succeeded.
Status ReadByName(Session& session, const std::string& sRef, DH_Msg_DataValue& value) {
  int nElement = -1;
  Status s = session.Resolve(sRef, nElement);
  if (s.Ok()) s = ReadValue(session, nElement, value);
  return s;
}

// Moves a gate and waits for the unit's gate status; the gate must report the new state.
Status MoveGate(Session& session, int nElement, bool bOpen, std::string& sState) {
  const ElementInfo* pInfo = session.Elements().Find(nElement);
  // Messages name a gate by its port alone; the full label stands in when the table has no entry
  // for the element.
  const std::string sGate = pInfo ? pInfo->sPort : session.Elements().Label(nElement);
  const char* szCall = bOpen ? "OpenActuator" : "CloseActuator";
  session.ShowCall(Format("%s %s (element %d)", szCall, sGate.c_str(), nElement));
  CMVDeviceHandler& dh = session.Handler();
  Status s =
      session.Check(std::string(szCall) + " " + sGate,
                    bOpen ? dh.VQMVH_OpenActuator(nElement) : dh.VQMVH_CloseActuator(nElement));
  // Zero means that no state for this gate has been seen yet, which works because the states are 1
  // and 2. The predicate sets it by reference, so it is still there after the wait.
  int nValue = 0;
  auto reportsGate = [&](const Notification& m) {
    if (m.nMsgCode != DH_NOTIFY_GATESTATUS) return false;
    // One status message has room for four gates. With elements {7, 9, 0, 0} and values {2, 1, 0,
    // 0}, a wait for gate 9 takes 1 (closed) and ends, while a wait for gate 8 finds nothing and
    // goes on.
    for (int i = 0; i < 4; ++i)
      if (m.payload.gateStatus.nElements[i] == nElement) nValue = m.payload.gateStatus.nValues[i];
    return nValue != 0;
  };
  if (s.Ok()) s = session.Await("the gate status of " + sGate, reportsGate);
  if (!s.Ok()) return s;
  sState = GateStateText(nValue);
  // The first state reported for the gate decides: after OpenActuator a report of 1 instead of 2
  // is a failure, not a reason to wait longer.
  if (nValue != (bOpen ? kGateOpen : kGateClosed))
    return Failure(kExitFailed, "the unit reports " + sGate + " " + sState + " after " + szCall);
  return {};
}

// The tare values the device handler keeps in the setup, as they stand now: in words,
// and as a JSON array of values.
std::string TareValues(Session& session, jsonline::Array& json) {
  std::string sValues;
  // The outer loop fixes the order, weight before moisture, whatever the order in the element
  // table. Each value is read afresh from the unit, and one that cannot be read is left out of
  // both the words and the array.
  for (const char* szName : {"WGTRETAREVALUE", "MOISTRETAREVALUE"}) {
    for (const ElementInfo& info : session.Elements().All()) {
      if (info.sName != szName) continue;
      DH_Msg_DataValue value{};
      if (ReadValue(session, info.nElement, value).Ok()) {
        sValues += (sValues.empty() ? "" : ", ") + info.sName + " " +
                   DescribeValue(value, session.Elements());
        json.Add(ValueJson(value, session.Elements()).Value());
      }
      // Only the first element of that name is taken, whether or not its reading succeeded.
      break;
    }
  }
  return sValues;
}

// After a retare or a set tare: the values saved, in the result.
void ShowTare(Session& session, const std::string& sWhat, Result& r) {
  jsonline::Array values;
  // This fills the array as well, so it has to come before values.Value() below.
  const std::string sValues = TareValues(session, values);
  r.lines.push_back(sWhat + " done; tare values saved in Active.dhs: " + sValues);
  r.fields.Add("tare", values.Value());
}

Status Retare(Session& session, int nCycle) {
  session.ShowCall(Format("DoRetare %d", nCycle));
  Status s = session.Check("DoRetare", session.Handler().VQMVH_DoRetare(nCycle));
  if (s.Ok())
    s = session.Await("RetareComplete",
                      [](const Notification& m) { return m.nMsgCode == DH_NOTIFY_RETARECOMPLETE; });
  return s;
}

// An Ok status says that a result arrived, not that the buckets are in tare; that is told by
// nOutOfTare in the result.
Status CheckTare(Session& session, int nType, DH_Msg_TareResult& result) {
  session.ShowCall(Format("CheckTare %d", nType));
  Status s = session.Check("CheckTare", session.Handler().VQMVH_CheckTare(nType));
  Notification msg;
  if (s.Ok())
    s = session.Await(
        "the tare check's result",
        [](const Notification& m) { return m.nMsgCode == DH_NOTIFY_TARERESULT; }, &msg);
  if (s.Ok()) result = msg.payload.tareResult;
  return s;
}

// With nOutOfTare 1, weight 0.25 and moisture 1.5 this gives "OUT OF TARE (weight 0.250, moisture
// 1.500)".
std::string TareText(const DH_Msg_TareResult& t) {
  return Format("%s (weight %.3f, moisture %.3f)", t.nOutOfTare ? "OUT OF TARE" : "in tare",
                static_cast<double>(t.fWeight), static_cast<double>(t.fMoisture));
}

void TareJson(const DH_Msg_TareResult& t, jsonline::Object& o) {
  o.Bool("out_of_tare", t.nOutOfTare != 0).Real("weight", static_cast<double>(t.fWeight));
  o.Real("moisture", static_cast<double>(t.fMoisture));
}

// --- The main job's summary ----------------------------------------------------------

struct Step {
  std::string sName;
  Status status;
  // Shown when the step succeeded; otherwise the summary shows the status message in its place.
  std::string sDetail;
  bool bSkipped = false;
};

// The map keeps the codes in ascending order. Two codes counted 3 and 1 times give "4 (first name
// 3, second name 1)"; an empty map gives "none".
std::string CountsText(const std::map<int, int>& counts) {
  int nTotal = 0;
  std::string s;
  for (const auto& [nCode, nCount] : counts) {
    nTotal += nCount;
    s += Format("%s%s %d", s.empty() ? "" : ", ", NotificationName(nCode).c_str(), nCount);
  }
  return nTotal == 0 ? "none" : Format("%d (%s)", nTotal, s.c_str());
}

Result Summarise(Session& session, std::vector<Step>& steps) {
  // The session is stopped before anything is summed up, so that the shutdown can be listed as a
  // step of its own. This also happens after a failed start-up, but the step is added only if the
  // device handler had started.
  Status stop = session.Stop();
  if (session.HandlerStarted())
    steps.push_back({"shutdown", stop,
                     session.UsesSimulator() ? "device handler and simulator stopped"
                                             : "device handler stopped"});
  Result r{"main", {}, {}, {}};
  r.lines = {"", "Summary"};
  // This points into steps, so nothing may be added to the vector from here on: growing it could
  // move the entries.
  const Step* pFailed = nullptr;
  jsonline::Array json;
  for (const Step& step : steps) {
    const char* szState = step.bSkipped ? "skipped" : step.status.Ok() ? "ok" : "FAILED";
    std::string sText = step.status.Ok() ? step.sDetail : step.status.sMessage;
    r.lines.push_back(Format("  %-12s %-8s %s", step.sName.c_str(), szState, sText.c_str()));
    if (!step.status.Ok() && !step.bSkipped && !pFailed) pFailed = &step;
    jsonline::Object o;
    o.String("step", step.sName).String("state", step.bSkipped ? "skipped" : step.status.Ok() ? "ok" : "failed");
    json.Add(o.String("text", sText).Value());
  }
  // The width 21 is the step name's 12, a blank and the state's 8, so the counts line up with the
  // texts of the steps above.
  r.lines.push_back(Format("  %-21s %s", "notifications", CountsText(session.Counts()).c_str()));
  r.fields.Add("steps", json.Value());
  if (!pFailed) {
    r.lines.push_back("Result: every step succeeded (exit status 0)");
    return r;
  }
  r.lines.push_back(
      Format("Result: %s failed (exit status %d)", pFailed->sName.c_str(), pFailed->status.nExit));
  r.status = pFailed->status;
  r.status.sMessage = pFailed->sName + ": " + pFailed->status.sMessage;
  return r;
}

}  // namespace

Result RunMainJob(Session& session, const MainJobNames& names) {
  std::vector<Step> steps;
  // The condition is tested anew before each step. A step that fails does not by itself hold back
  // the next ones: after a failed weight reading the gate is still moved, as long as the unit is
  // up and nothing was interrupted.
  auto run = [&](const std::string& sName, const std::function<Status(std::string&)>& fn) {
    Step step{sName, {}, ""};
    if (!session.UnitUp() || Interrupted()) {
      step.status = Interrupted() ? InterruptedFailure("before this step")
                                  : Failure(kExitFailed, "not tried: the unit is not up");
      step.bSkipped = true;
    } else {
      session.Out().Line("== " + sName);
      step.status = fn(step.sDetail);
    }
    steps.push_back(step);
  };
  auto readStep = [&](const std::string& sRef) {
    // The name is captured by value, as the parameter is gone once readStep has returned.
    return [&session, sRef](std::string& d) {
      DH_Msg_DataValue value{};
      Status s = ReadByName(session, sRef, value);
      if (s.Ok()) d = ValueLine(session, value);
      return s;
    };
  };
  auto gateStep = [&](bool bOpen) {
    // bOpen is copied because it ends with gateStep's call; names belongs to the caller of
    // RunMainJob and outlives the steps, so a reference will do.
    return [&session, &names, bOpen](std::string& d) {
      int nGate = -1;
      Status s = session.ResolveActuator(names.sGate, nGate);
      std::string sState;
      if (s.Ok()) s = MoveGate(session, nGate, bOpen, sState);
      if (s.Ok()) d = names.sGate + " " + sState;
      return s;
    };
  };

  Status start = session.Start(true);
  steps.push_back(
      {"start-up", start, "the unit came up on " + PortLabel(session.PortName())});
  // Even without a unit the job ends in Summarise, which stops whatever was started and reports
  // the failure.
  if (!start.Ok()) return Summarise(session, steps);

  // The order matters: weight and moisture are read while the plot is still in the bucket, since
  // opening the gate dumps it, and the retare and tare check come after the gate has closed again.
  run("plot weight", readStep(names.sWeight));
  run("moisture", readStep(names.sMoisture));
  run("open gate", gateStep(true));
  run("close gate", gateStep(false));
  run("retare", [&](std::string& d) {
    Status s = Retare(session, 1);
    jsonline::Array values;
    if (s.Ok()) d = "saved in Active.dhs: " + TareValues(session, values);
    return s;
  });
  run("tare check", [&](std::string& d) {
    DH_Msg_TareResult t{};
    // Type 3 checks both moisture and weight. Buckets out of tare leave the step "ok", with the
    // finding in its text.
    Status s = CheckTare(session, 3, t);
    if (s.Ok()) d = TareText(t);
    return s;
  });
  return Summarise(session, steps);
}

// --- Commands --------------------------------------------------------------------------

Status ReadElements(Session& session, const std::vector<std::string>& refs, Result& r) {
  // All names are resolved before the first call, so an unknown one ends the command before the
  // unit is asked for anything.
  std::vector<int> elements;
  for (const std::string& sRef : refs) {
    int nElement = -1;
    if (Status s = session.Resolve(sRef, nElement); !s.Ok()) return s;
    elements.push_back(nElement);
  }
  // Keyed by element number, so an element asked for twice needs only one value. References
  // resolving to 5, 9 and 5 wait for two values and still give three lines, in the order asked.
  std::map<int, DH_Msg_DataValue> values;
  Status s;
  if (elements.size() == 1) {
    s = ReadValue(session, elements[0], values[elements[0]]);
  } else {
    DH_Message_Array_Structure list{};
    list.nCount = static_cast<int>(elements.size());
    std::string sLabels;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      list.nElements[i] = elements[i];
      sLabels += " " + session.Elements().Label(elements[i]);
    }
    session.ShowCall("ReadMultData" + sLabels);
    s = session.Check("ReadMultData", session.Handler().VQMVH_ReadMultData(&list));
    if (s.Ok())
      s = session.Await("the values of" + sLabels, [&](const Notification& m) {
        // Values may arrive in any order, one per notification. If 5 and 9 are asked for and 9
        // comes first, it is stored and the wait goes on until 5 is there too; a later value for
        // the same element replaces the earlier one.
        if (m.nMsgCode == DH_NOTIFY_ANALOGDATA)
          values[m.payload.dataValue.nElement] = m.payload.dataValue;
        for (int nElement : elements)
          if (!values.count(nElement)) return false;
        return true;
      });
  }
  if (!s.Ok()) return s;
  jsonline::Array json;
  for (int nElement : elements) {
    r.lines.push_back(ValueLine(session, values[nElement]));
    json.Add(ValueJson(values[nElement], session.Elements()).Value());
  }
  r.fields.Add("values", json.Value());
  return {};
}

Status MoveActuator(Session& session, const std::string& sPort, bool bOpen, Result& r) {
  int nElement = -1;
  Status s = session.ResolveActuator(sPort, nElement);
  std::string sState;
  if (s.Ok()) s = MoveGate(session, nElement, bOpen, sState);
  if (!s.Ok()) return s;
  // The port is taken from the element table, so the lines and the JSON carry its spelling.
  const std::string sGate = session.Elements().Find(nElement)->sPort;
  r.lines.push_back(sGate + " " + sState);
  r.fields.String("gate", sGate).String("state", sState);
  return {};
}

Status RetareBuckets(Session& session, int nCycle, Result& r) {
  Status s = Retare(session, nCycle);
  if (s.Ok()) ShowTare(session, "retare", r);
  return s;
}

// Returns Ok for buckets out of tare as well; a caller that cares has to look at the out_of_tare
// key.
Status CheckTareOf(Session& session, int nType, Result& r) {
  DH_Msg_TareResult t{};
  Status s = CheckTare(session, nType, t);
  if (!s.Ok()) return s;
  r.lines.push_back("tare check: " + TareText(t));
  TareJson(t, r.fields);
  return {};
}

// nSelection is a sum of the bits listed in jobs.h: 3, for example, is 1 + 2, moisture and weight.
Status SetTareOf(Session& session, unsigned nSelection, Result& r) {
  session.ShowCall(Format("SetTare %u", nSelection));
  Status s = session.Check("SetTare", session.Handler().VQMVH_SetTare(nSelection));
  // The set-tare chain ends without a notification: the device handler saves the new
  // tare values into Active.dhs.
  if (s.Ok()) s = session.AwaitFileChange("Active.dhs", "the new tare values in Active.dhs");
  if (s.Ok()) ShowTare(session, "set tare", r);
  return s;
}

Status ListSetups(Session& session, Result& r) {
  std::vector<std::string> setups, curves;
  // Both lists are fetched before the result is touched, so a failure in the second leaves no half
  // listing behind.
  Status s = session.ListFiles(true, setups);
  if (s.Ok()) s = session.ListFiles(false, curves);
  if (!s.Ok()) return s;
  r.lines.push_back("Setup files in " + session.AppDir() + ":");
  for (const std::string& n : setups)
    r.lines.push_back("  " + n + (n == "Active.dhs" ? "   (the running setup)" : ""));
  r.lines.push_back("Moisture-curve files:");
  for (const std::string& n : curves)
    r.lines.push_back("  " + n + (n == "Active.dhm" ? "   (the running curve)" : ""));
  jsonline::Array jsonSetups, jsonCurves;
  for (const std::string& n : setups) jsonSetups.Add(jsonline::Text(n));
  for (const std::string& n : curves) jsonCurves.Add(jsonline::Text(n));
  r.fields.String("directory", session.AppDir()).Add("setups", jsonSetups.Value());
  r.fields.Add("curves", jsonCurves.Value());
  return {};
}

Status ActivateSetupFile(Session& session, const std::string& sName, Result& r) {
  Status s = session.ActivateSetup(sName);
  if (!s.Ok()) return s;
  r.lines.push_back(sName + " is now the active setup (Active.dhs) and the unit runs it");
  r.fields.String("setup", sName);
  return {};
}

Status ListElements(Session& session, Result& r) {
  // This has to come before the loop, which reads each element's nDataType from the table.
  session.LearnElementTypes();
  static const char* const kTypes[] = {"?", "integer", "real", "text"};
  r.lines.push_back(Format("%4s  %-20s %-20s %s", "#", "PORT", "ELEMENT", "TYPE"));
  jsonline::Array json;
  for (const ElementInfo& e : session.Elements().All()) {
    // Types 1 to 3 index kTypes; any other number becomes 0, shown as "?" in the table and passed
    // as null for the JSON.
    int nType = e.nDataType >= 1 && e.nDataType <= 3 ? e.nDataType : 0;
    std::string sUnit = session.Elements().UnitOf(e);
    r.lines.push_back(Format("%4d  %-20s %-20s %s%s%s", e.nElement, e.sPort.c_str(),
                             e.sName.c_str(), kTypes[nType], sUnit.empty() ? "" : ", ",
                             sUnit.c_str()));
    jsonline::Object o;
    o.Number("number", e.nElement).String("port", e.sPort).String("name", e.sName);
    o.OptionalString("type", nType ? kTypes[nType] : nullptr);
    json.Add(o.OptionalString("unit", sUnit.empty() ? nullptr : sUnit.c_str()).Value());
  }
  r.fields.Add("elements", json.Value());
  return {};
}

namespace {

namespace fs = std::filesystem;

// The device handler loads scripts by name from the application directory: the file is
// copied there unless it is there already. A different file of that name is not replaced.
Status PlaceScript(Session& session, const std::string& sFile, const std::string& sName) {
  const fs::path target = fs::path(session.AppDir()) / sName;
  std::error_code ec;
  // Compares the files themselves, not the spelling of their paths, so a relative path or a link
  // to the file in the application directory counts as already there. When a file is missing the
  // answer is false and the steps below deal with it.
  if (fs::equivalent(sFile, target, ec)) return {};
  // Contents are not compared: a file of the same name with the same bytes also counts as another
  // one.
  if (fs::exists(target, ec))
    return Failure(kExitBadInput, "the application directory already holds another " + sName +
                                      "; rename the script or run that one by its path " +
                                      target.string());
  // Without options copy_file refuses an existing target, so a file that appeared since the test
  // above is not overwritten either. A missing source is reported here too.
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
    // The predicate accepts everything, so each round takes exactly one notification.
    Status s = session.Await(
        "the script's next notification", [](const Notification&) { return true; }, &msg);
    // The status is tested first, as msg is filled only by a successful wait. At ScriptComplete
    // the status returned is Ok.
    if (!s.Ok() || msg.nMsgCode == DH_NOTIFY_SCRIPTCOMPLETE) return s;
    // Only a tare result that is out of tare holds the script; every other notification just leads
    // to the next round.
    if (msg.nMsgCode != DH_NOTIFY_TARERESULT || !msg.payload.tareResult.nOutOfTare) continue;
    if (!bContinueAfterTare)
      return Failure(kExitFailed,
                     "the script's tare check found the buckets out of tare, so the script "
                     "holds there; empty and retare the buckets, or run with "
                     "--continue-after-tare to go on regardless");
    // The loop goes on after this, so a later tare check in the same script is handled in the same
    // way.
    session.ShowCall("ContinueScript");
    s = session.Check("ContinueScript", session.Handler().VQMVH_ContinueScript());
    if (!s.Ok()) return s;
  }
}

}  // namespace

Status RunScriptFile(Session& session, const std::string& sFile, bool bContinueAfterTare,
                     Result& r) {
  // The device handler is given the bare file name, since it looks in the application directory,
  // where PlaceScript has put the file.
  const std::string sName = fs::path(sFile).filename().string();
  Status s = PlaceScript(session, sFile, sName);
  if (!s.Ok()) return s;
  CMVDeviceHandler& dh = session.Handler();
  session.ShowCall("LoadScript " + sName);
  s = session.Check("LoadScript " + sName, dh.VQMVH_LoadScript(Widen(sName).c_str(), nullptr));
  if (!s.Ok()) {
    s.nExit = kExitBadInput;  // the file's fault
    return s;
  }
  session.ShowCall("ExecuteScript");
  s = session.Check("ExecuteScript", dh.VQMVH_ExecuteScript());
  if (s.Ok()) s = FollowScript(session, bContinueAfterTare);
  // A script that stopped half-way is discarded, so that the next one can be loaded.
  if (!s.Ok()) {
    // What these two calls return is not looked at, so the caller gets the failure that stopped
    // the script.
    dh.VQMVH_CancelScript();
    dh.VQMVH_ClearScript();
    return s;
  }
  // A script that ran to its end is cleared as well, to make room for the next one.
  dh.VQMVH_ClearScript();
  r.lines.push_back("the script " + sName + " ran to ScriptComplete");
  r.fields.String("script", sName);
  return {};
}

}  // namespace mvcli
