// The device handler as an application meets it, against the control-unit simulator on a
// pseudo-terminal: start-up brings the unit up, reads, actuators, tares and the unit's own
// packets travel the whole road, and a unit that falls silent or a cut line is reported.
// Each test pays for one start-up; the protocol's fixed pauses are shortened.
#include "e2e_fixture.h"

#include <cerrno>

using namespace mvdh;

TEST_F(EndToEndTest, StartUpReadsActuatorsAndTares) {
  // Start-up: the unit got its setup and "RL0", then the device handler's own questions.
  EXPECT_EQ(sim->LastRlCommand(), "RL0");
  ASSERT_TRUE(sim->WaitForFrames(21, 1, 2000));
  auto versions = sim->ReceivedOfType(11);
  ASSERT_EQ(versions.size(), 3u) << "FOS and IOS of the bring-up, then the handler's own";
  EXPECT_EQ(Text(versions[2].frame.payload), "I");
  EXPECT_TRUE(sim->ReceivedOfType(145).size() == 1) << "the NOVRAM values";
  EXPECT_TRUE(Of(DH_NOTIFY_VERSION).empty()) << "the handler's own question is not reported";

  // A measured element: the unit's value comes back as AnalogData.
  const int nPlot = Element("PLOTWEIGHT", "CURWEIGHT"), nTest = Element("TESTWEIGHT", "CURWEIGHT");
  sim->SetChannel('A', 3.25f);
  sim->SetChannel('B', 1.5f);
  ASSERT_EQ(dh.VQMVH_ReadData(nPlot), 0);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_ANALOGDATA, 1));
  EXPECT_EQ(LastValue(nPlot), 3.25f);

  // While a gate moves its request holds the line; two reads meanwhile go out as one.
  sim->SetGateTravelMs(1000);
  const std::size_t nAnalogBefore = sim->ReceivedOfType(131).size();
  ASSERT_EQ(dh.VQMVH_OpenActuator(Element("HOPPERGATE", "ACTSTATUS")), 0);
  ASSERT_TRUE(sim->WaitForFrames(134, 1, 2000));
  ASSERT_EQ(dh.VQMVH_ReadData(nPlot), 0);
  ASSERT_EQ(dh.VQMVH_ReadData(nTest), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_GATESTATUS));
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_ANALOGDATA, 3));
  auto analog = sim->ReceivedOfType(131);
  ASSERT_EQ(analog.size(), nAnalogBefore + 1);
  EXPECT_EQ(Text(analog.back().frame.payload), std::string("AB\0", 3));
  EXPECT_EQ(Text(sim->ReceivedOfType(134)[0].frame.payload), "HO");
  EXPECT_EQ(LastValue(nTest), 1.5f);
  DH_Windows_Msg_Structure gate{};
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_GATESTATUS, &gate));
  EXPECT_EQ(gate.payload.gateStatus.nElements[0], Element("HOPPERGATE", "ACTSTATUS"));
  EXPECT_EQ(gate.payload.gateStatus.nValues[0], 2) << "open";

  // A value the setup holds is answered at once, without the unit.
  ASSERT_EQ(dh.VQMVH_ReadData(Element("GENERAL", "WGTRETAREWARN")), 0);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_ANALOGDATA, 4));
  EXPECT_EQ(Of(DH_NOTIFY_ANALOGDATA).back().payload.dataValue.fValue, 0.3f);
  EXPECT_EQ(sim->ReceivedOfType(131).size(), nAnalogBefore + 1);

  // A retare: the unit retares, the tares are read and saved, RetareComplete.
  sim->SetChannel('L', 2.0f);
  ASSERT_EQ(dh.VQMVH_DoRetare(1), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_RETARECOMPLETE));
  auto retare = sim->ReceivedOfType(135);
  ASSERT_EQ(retare.size(), 1u);
  EXPECT_EQ(Text(retare[0].frame.payload), "Pdmn");
  EXPECT_EQ(Text(sim->ReceivedOfType(131).back().frame.payload), std::string("PdMnLR\0", 7));
  EXPECT_LT(sim->ReceivedOfType(131).back().tWhen - retare[0].tWhen, std::chrono::seconds(5));
  EXPECT_GT(sim->ReceivedOfType(131).back().tWhen, retare[0].tWhen) << "7, then 8";
  const std::string saved = app.Read("Active.dhs");
  EXPECT_NE(saved.find("TARELEVEL : 2.000000"), std::string::npos);

  // A set tare from the application's thread, and the setup saved once more.
  std::filesystem::remove(app.File("Active.dhs"));
  ASSERT_EQ(dh.VQMVH_SetTare(2), 0);
  ASSERT_TRUE(sim->WaitUntil([&] { return app.Exists("Active.dhs"); }, 5000));
  EXPECT_EQ(Text(sim->ReceivedOfType(135).back().frame.payload), "P");
  EXPECT_EQ(Text(sim->ReceivedOfType(131).back().frame.payload), std::string("P\0", 2));

  // A tare check and the application's own version question.
  ASSERT_EQ(dh.VQMVH_CheckTare(3), 0);
  DH_Windows_Msg_Structure tare{};
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_TARERESULT, &tare));
  EXPECT_EQ(Text(sim->ReceivedOfType(131).back().frame.payload), std::string("PM\0", 3));
  EXPECT_EQ(tare.payload.tareResult.nOutOfTare, 0) << "just retared";
  ASSERT_EQ(dh.VQMVH_GetVersionInfo(0, 1), 0);
  DH_Windows_Msg_Structure version{};
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_VERSION, &version));
  EXPECT_EQ(version.payload.codeText.nCode, 1);
  EXPECT_STREQ(version.payload.codeText.szText, sim->FosVersion().c_str());

  // ApplySetup sends the setup once more and makes it the active one.
  const std::size_t nFilesBefore = sim->Files().size();
  std::filesystem::remove(app.File("Active.dhm"));
  ASSERT_EQ(dh.VQMVH_ApplySetup(), 0);
  EXPECT_TRUE(app.Exists("Active.dhm"));
  ASSERT_TRUE(sim->WaitIdle(3000));
  EXPECT_GT(sim->Files().size(), nFilesBefore);
  EXPECT_EQ(sim->Files().back().sName, "SETUP1.Z");

  // The unit's own error text.
  sim->SendErrorText("1234Sensor fault");
  DH_Windows_Msg_Structure error{};
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_ERRORDATA, &error));
  EXPECT_EQ(error.payload.codeText.nCode, 1234);
  EXPECT_STREQ(error.payload.codeText.szText, "Sensor fault");

  // The two load cells, computed on the device-handler thread.
  DH_Weight_Calibration_Data_Structure cal{0, 0, 1.0, 2.0, 3.0, 1.0, 10.0};
  ASSERT_EQ(dh.VQMVH_CalculateLoadCellCoef(&cal), 0);
  EXPECT_EQ(cal.dACoef, 4.0);
  EXPECT_EQ(cal.dBCoef, 2.0);
  DH_Weight_Calibration_Data_Structure bad{7, 7, 0.1, 0.25, 3.0, 1.0, 10.0};
  EXPECT_EQ(dh.VQMVH_CalculateLoadCellCoef(&bad), 645);
  EXPECT_EQ(bad.dACoef, 7.0) << "a failed calculation leaves the caller's values";
}

TEST_F(EndToEndTest, BadAndUnaskedPacketsAndACutLine) {
  // A packet type the handler does not know, a gate report nobody asked for and a run of
  // events (the comms thread listens between its 128 ms looks for outgoing packets, so a
  // run takes its time): logged and passed on, and the thread keeps answering.
  sim->SendFrame(99, {1, 2, 3});
  sim->SendGateStatus('H', true);
  for (int n = 0; n < 30; ++n) sim->SendIosEvent("E");
  ASSERT_TRUE(WaitLogged("Unsupported message type '99' received from the CCU."));
  ASSERT_TRUE(WaitLogged("has no request record."));
  EXPECT_EQ(dh.VQMVH_GetModuleInfo(), DH_MODULE_INFO);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_REMOTEENTER, 30, 20000));
  EXPECT_TRUE(Of(DH_NOTIFY_GATESTATUS).empty());

  // A cut line: a link error and the unit reported down; commands are still answered.
  // The comms thread is listening: its read of the gone line fails.
  sim->CutLine();
  DH_Windows_Msg_Structure down{};
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_CCUCOMMDOWN, &down));
  EXPECT_TRUE(Logged("PDD communications are down. Error = 1, 'Error reading packet from the CCU'."));
  EXPECT_EQ(down.payload.linkDown.nLinkError, LINK_READ_FAILED);
  EXPECT_EQ(down.payload.linkDown.nSystemError, EIO);
  EXPECT_EQ(down.payload.linkDown.nDriverError, 0);
  EXPECT_EQ(dh.VQMVH_ReadData(Element("PLOTWEIGHT", "CURWEIGHT")), 0);
  EXPECT_EQ(dh.VQMVH_GetModuleInfo(), DH_MODULE_INFO);
  EXPECT_TRUE(Of(DH_NOTIFY_DHTHREADCLOSE).empty());
}

TEST_F(EndToEndTest, AUnitThatFallsSilentIsReportedDown) {
  sim->SetSilent(true);
  ASSERT_EQ(dh.VQMVH_ReadData(Element("PLOTWEIGHT", "CURWEIGHT")), 0);
  DH_Windows_Msg_Structure down{};
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_CCUCOMMDOWN, &down, 15000));
  EXPECT_TRUE(Logged("PDD communications are down. Error = 5, 'Too many transmit timeouts'."));
  EXPECT_EQ(down.payload.linkDown.nLinkError, LINK_TOO_MANY_TIMEOUTS);
  EXPECT_EQ(down.payload.linkDown.nSystemError, 0);
  EXPECT_EQ(down.payload.linkDown.nDriverError, 0);
  EXPECT_TRUE(Of(DH_NOTIFY_ANALOGDATA).empty());
  EXPECT_EQ(dh.VQMVH_GetModuleInfo(), DH_MODULE_INFO);
}
