// The routed operations of the bulk density system.
#include "core/mvdevicehandler_stubs.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvplatform.h"

using namespace mvdh;

// The block carries the address of pReadings, not its contents. After a time-out the exchange
// stays open with that address in it, so the structure has to outlive the call.
int CMVDeviceHandler::VQMVH_BDS_CycleData(HWND hWindow, BDS_READINGS_STRUCT* pReadings) {
  return Calls::BulkDensity(*this, OP_BDS_CYCLEDATA, hWindow, pReadings);
}

int CMVDeviceHandler::VQMVH_BDS_ReadData(HWND hWindow, BDS_READINGS_STRUCT* pReadings) {
  return Calls::BulkDensity(*this, OP_BDS_READDATA, hWindow, pReadings);
}

int CMVDeviceHandler::VQMVH_BDS_GetSetup(HWND hWindow, BDS_SETUP_STRUCT* pSetup) {
  return Calls::BulkDensity(*this, OP_BDS_GETSETUP, hWindow, pSetup);
}

// A null pSetup is refused with DH_OUT_OF_RANGE before a turn is taken; the two reads and the
// cycle send a null address on instead.
int CMVDeviceHandler::VQMVH_BDS_PutSetup(HWND hWindow, BDS_SETUP_STRUCT* pSetup) {
  return Calls::BulkDensity(*this, OP_BDS_PUTSETUP, hWindow, pSetup);
}

// The nullptr is never stored: BulkDensity writes an address only for its four structure
// operations.
int CMVDeviceHandler::VQMVH_BDS_Dump(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_DUMP, hWindow, nullptr);
}

int CMVDeviceHandler::VQMVH_BDS_Level(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_LEVEL, hWindow, nullptr);
}

int CMVDeviceHandler::VQMVH_BDS_TareAcc(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_TAREACC, hWindow, nullptr);
}

int CMVDeviceHandler::VQMVH_BDS_TareLC(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_TARELC, hWindow, nullptr);
}

int CMVDeviceHandler::VQMVH_BDS_ResetSetup(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_RESETSETUP, hWindow, nullptr);
}

// Opening and closing have separate blocks, so their turns do not order them against each other.
int CMVDeviceHandler::VQMVH_BDS_OpenCup(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_OPENCUP, hWindow, nullptr);
}

int CMVDeviceHandler::VQMVH_BDS_CloseCup(HWND hWindow) {
  return Calls::BulkDensity(*this, OP_BDS_CLOSECUP, hWindow, nullptr);
}
