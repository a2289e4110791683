// The routed operations of the harvest cycle, the internal calibration and the EM
// calibration temperature.
#include "core/mvdevicehandler_stubs.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvplatform.h"

using namespace mvdh;

// Sends the harvest steps, the internal calibration and the calibration temperature to the device
// handler, each under its own operation code. The calls with one integer or none go through
// Calls::Simple; the temperature is a double, so its method takes a turn on the stub, fills the
// block itself and lets Calls::Finish give the result.
int CMVDeviceHandler::VQMVH_BTharvestInit() { return Calls::Simple(*this, OP_BTHARVESTINIT, 0); }

int CMVDeviceHandler::VQMVH_BTHarvestCycleOnce() {
  return Calls::Simple(*this, OP_BTHARVESTCYCLEONCE, 0);
}

int CMVDeviceHandler::VQMVH_BTHarvestOverride() {
  return Calls::Simple(*this, OP_BTHARVESTOVERRIDE, 0);
}

int CMVDeviceHandler::VQMVH_BTHarvestTriggerFlush() {
  return Calls::Simple(*this, OP_BTHARVESTTRIGGERFLUSH, 0);
}

int CMVDeviceHandler::VQMVH_BTHarvestClose() { return Calls::Simple(*this, OP_BTHARVESTCLOSE, 0); }

int CMVDeviceHandler::VQMVH_PerformInternalCalibration(int nValue) {
  return Calls::Simple(*this, OP_PERFORMINTERNALCALIBRATION, nValue);
}

int CMVDeviceHandler::VQMVH_ApplyEMCalTemp(double dTemperature) {
  DHStub& stub = g_Stubs[OP_APPLYEMCALTEMP];
  StubTurn turn;
  int nResult = Calls::Acquire(stub, turn, OP_APPLYEMCALTEMP);
  // The block may be written only after Acquire has returned 0.
  if (nResult != 0) return nResult;
  stub.block.Params.data.dValue = dTemperature;
  Calls::TraceRequest(*this, OP_APPLYEMCALTEMP, 0);
  return Calls::Finish(*this, OP_APPLYEMCALTEMP, stub);
}
