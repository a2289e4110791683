// The Bintrak harvest cycle, which the control unit runs itself: start, one cycle,
// override, flush and end each queue one request. Also the unit's internal calibration
// test and the EM calibration temperature kept in the context.
#include "core/dhcontext.h"

namespace mvdh {

namespace {

constexpr std::uint32_t NO_ACTION = 0xFFFFFFFFu;

}  // namespace

int CDHContext::Worker_BTharvestInit(DHCommand&) {
  // Where the cycle's data go is found anew with every start.
  int bGateOverride = 0;
  FindHarvestElements(&bGateOverride);
  return QueueNewRequest(RT_BT_HARVEST_INIT, bGateOverride ? 1u : NO_ACTION, RSRC_APPLICATION);
}

int CDHContext::Worker_BTHarvestCycleOnce(DHCommand&) {
  return QueueNewRequest(RT_BT_HARVEST_CYCLE_ONCE, NO_ACTION, RSRC_APPLICATION);
}

int CDHContext::Worker_BTHarvestOverride(DHCommand&) {
  return QueueNewRequest(RT_BT_HARVEST_OVERRIDE, NO_ACTION, RSRC_APPLICATION);
}

int CDHContext::Worker_BTHarvestTriggerFlush(DHCommand&) {
  return QueueNewRequest(RT_BT_HARVEST_TRIGGER_FLUSH, NO_ACTION, RSRC_APPLICATION);
}

int CDHContext::Worker_BTHarvestClose(DHCommand&) {
  return QueueNewRequest(RT_BT_HARVEST_CLOSE, NO_ACTION, RSRC_APPLICATION);
}

int CDHContext::Worker_PerformInternalCalibration(DHCommand& cmd) {
  return QueueNewRequest(RT_INTERNAL_CALIBRATION, static_cast<std::uint32_t>(cmd.Params.data.nValue),
                         RSRC_APPLICATION);
}

int CDHContext::Worker_ApplyEMCalTemp(DHCommand& cmd) {
  // Nothing is sent or saved: the temperature goes into the next moisture curve entry
  // that a curve read or save creates, and from there into the unit's moisture setup.
  int nResult = CheckReal(cmd.Params.data.dValue, "EM Calibration Temperature");
  if (nResult == 0) m_Config.SetEMCalTemp(cmd.Params.data.dValue);
  return nResult;
}

}  // namespace mvdh
