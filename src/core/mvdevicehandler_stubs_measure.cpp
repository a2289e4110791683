// The routed operations of measurement and actuation: the load-cell coefficients, the tare
// check and retare, the actuators, the single, multiple and continuous reads and the switches.
#include "core/mvdevicehandler_stubs.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvplatform.h"

#include <cstdio>

using namespace mvdh;

namespace {

// Sends weighing, actuator and read commands to the device handler. Those with one integer or none
// go through Calls::Simple; the coefficient, list and continuous calls fill the block of their own
// stub after Acquire and trace the request themselves. Structures are copied into the block, and
// just the coefficients are copied back. This pause follows a stop of continuous reading.
constexpr std::uint32_t DH_CONTINUOUS_STOP_PAUSE_MS = 200;

}  // namespace

int CMVDeviceHandler::VQMVH_CalculateLoadCellCoef(DH_Weight_Calibration_Data_Structure* pCal) {
  // Refused before a turn is taken, so a null pointer never reaches the copy into the shared
  // block.
  if (!pCal) return Calls::Refuse(*this, "Calibration Data", 0);
  DHStub& stub = g_Stubs[OP_CALCULATELOADCELLCOEF];
  StubTurn turn;
  int nResult = Calls::Acquire(stub, turn, OP_CALCULATELOADCELLCOEF);
  if (nResult != 0) return nResult;
  // A reference into the block, not a copy: after the exchange it shows the values as the reply
  // left them.
  DH_Weight_Calibration_Data_Structure& c = stub.block.Params.calibration;
  c = *pCal;
  if (MVTraceOn(TRACE_APP_REQUEST))
    MVTraceLine(CallTrace(),
                "\n[App->Dev](%d) CalculateLoadCellCoef;ACoef=%f;BCoef=%f;A1=%f;A2-%f;B1=%f;"
                "B2=%f;Cal=%f",
                MVTraceTick(), c.dACoef, c.dBCoef, c.dA1, c.dA2, c.dB1, c.dB2, c.dCal);
  nResult = Calls::Exchange(*this, stub);
  if (nResult != 0) return nResult;
  // From here nResult is the answer's code, no longer that of the exchange.
  nResult = stub.block.nResult;
  if (nResult == 0) *pCal = c;  // a failed calculation leaves the caller's values
  if (MVTraceOn(TRACE_APP_REPLY))
    MVTraceLine(CallTrace(),
                "\n[App<-Dev](%d) CalculateLoadCellCoef; Rtnval=%d;ACoef=%f;BCoef=%f;A1=%f;"
                "A2=%f;B1=%f;B2=%f;Cal=%f",
                MVTraceTick(), nResult, c.dACoef, c.dBCoef, c.dA1, c.dA2, c.dB1, c.dB2, c.dCal);
  return nResult;
}

int CMVDeviceHandler::VQMVH_CheckTare(int nType) { return Calls::Simple(*this, OP_CHECKTARE, nType); }

int CMVDeviceHandler::VQMVH_CloseActuator(int nElement) {
  return Calls::Simple(*this, OP_CLOSEACTUATOR, nElement);
}

int CMVDeviceHandler::VQMVH_OpenActuator(int nElement) {
  return Calls::Simple(*this, OP_OPENACTUATOR, nElement);
}

int CMVDeviceHandler::VQMVH_DoRetare(int nCycle) { return Calls::Simple(*this, OP_DORETARE, nCycle); }

int CMVDeviceHandler::VQMVH_ReadData(int nElement) {
  return Calls::Simple(*this, OP_READDATA, nElement);
}

int CMVDeviceHandler::VQMVH_ReadMultData(DH_Message_Array_Structure* pList) {
  if (!pList) return Calls::Refuse(*this, "Element List", 0);
  DHStub& stub = g_Stubs[OP_READMULTDATA];
  StubTurn turn;
  int nResult = Calls::Acquire(stub, turn, OP_READMULTDATA);
  if (nResult != 0) return nResult;
  DH_Message_Array_Structure& list = stub.block.Params.array;
  list = *pList;
  if (MVTraceOn(TRACE_APP_REQUEST)) {
    // Twelve characters per element hold the semicolon and the longest 32-bit number, -2147483648,
    // which takes 11; the extra one is the terminator.
    char szData[DH_MAX_ARRAY_ELEMENTS * 12 + 1] = "";
    // The clamp serves the trace alone: with a count of -1 no element is listed, yet -1 stays in
    // the block and is printed as Count.
    int nShown = list.nCount < 0 ? 0 : list.nCount > DH_MAX_ARRAY_ELEMENTS ? DH_MAX_ARRAY_ELEMENTS
                                                                           : list.nCount;
    std::size_t nUsed = 0;
    for (int i = 0; i < nShown; ++i)
      nUsed += std::snprintf(szData + nUsed, sizeof szData - nUsed, ";%d", list.nElements[i]);
    MVTraceLine(CallTrace(), "\n[App->Dev](%d) ReadMultData; Count=%d; Data=%s", MVTraceTick(),
                list.nCount, szData);
  }
  return Calls::Finish(*this, OP_READMULTDATA, stub);
}

// A period below 1 means stop: 0 waits 200 ms before returning, 1 returns without the pause.
int CMVDeviceHandler::VQMVH_ReadDataContinuous(int nElement, int nPeriod) {
  DHStub& stub = g_Stubs[OP_READDATACONTINUOUS];
  StubTurn turn;
  int nResult = Calls::Acquire(stub, turn, OP_READDATACONTINUOUS);
  // No early return here, unlike in the other methods: a failed Acquire must still reach the
  // release and the pause below.
  if (nResult == 0) {
    stub.block.Params.data.nElement = nElement;
    stub.block.Params.data.nValue = nPeriod;
    if (MVTraceOn(TRACE_APP_REQUEST))
      MVTraceLine(CallTrace(), "\n[App->Dev](%d) ReadDataContinuous; Element=%d; Period=%d",
                  MVTraceTick(), nElement, nPeriod);
    nResult = Calls::Finish(*this, OP_READDATACONTINUOUS, stub);
  }
  turn.Release();  // the pause needs no block
  // Stopping is followed by a fixed pause, whatever the exchange gave.
  if (nPeriod < 1) MVPause(DH_CONTINUOUS_STOP_PAUSE_MS);
  return nResult;
}

int CMVDeviceHandler::VQMVH_ReadSwitches() { return Calls::Simple(*this, OP_READSWITCHES, 0); }
