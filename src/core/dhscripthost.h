// How the script engine reaches the device-handler context: each call is what the routed
// command's worker does, with the script as the request's source where the worker takes
// one, and the application's window for the bulk density answers.
#pragma once

#include "script/mvdevicehandler_script.h"

namespace mvdh {

class CDHContext;

class CDHScriptHost final : public CScriptHost {
 public:
  explicit CDHScriptHost(CDHContext& dh) : m_dh(dh) {}

  int LookupElement(const char* szPort, const char* szElement, int* pnElement) override;
  int CheckElement(int nElement) override;
  int CheckActuator(int nElement) override;
  double ElementReal(int nElement) override;
  int WeighTimeMs() override;
  int HarvestTestWeight() override;
  int DeviceType() override;
  std::uint32_t Tick() override;
  int ReadData(int nElement) override;
  int OpenActuator(int nElement) override;
  int CloseActuator(int nElement) override;
  int CheckTare(int nType) override;
  int QueueNotification(int nCode) override;
  void SendNotifications() override;
  int Print(int nElement, const char* szText) override;
  int ActuateTwo(int nMode, int nElement1, int nElement2) override;
  int BDSRequest(int nRType, void* pData, int nRSource) override;

 private:
  CDHContext& m_dh;
};

}  // namespace mvdh
