// The harvest-cycle operations, the internal calibration and the EM calibration
// temperature.
#include "ops_fixture.h"

#include <cmath>
#include <fstream>
#include <iterator>

using namespace mvdh;

namespace {

// Runs harvest and calibration workers directly on the device handler and looks at what they leave
// behind, with no unit answering. A worker gets a DHCommand and either queues a request, which the
// tests read back from the request table, or changes the configuration, which a later save writes
// to a file. The request table outlives a single call, so tests reset it before they count
// entries.
class HarvestTest : public OpsTest {
 protected:
  // Loads the BINTRAK setup with another gate override. The text is edited as a whole and written
  // to the test's own directory, so the shared data file stays as it is. It returns void because
  // ASSERT macros need that.
  void LoadBintrak(const std::string& sGateOverride) {
    std::string text = ReadFile(std::filesystem::path(MVDH_DATA_DIR) / "setups/BINTRAK/Default.dhs");
    std::size_t n = text.find("GATEOVERRIDE : NO");
    // Without this check a missing line would pass npos to replace, which throws; 17 is the length
    // of "GATEOVERRIDE : NO".
    ASSERT_NE(n, std::string::npos);
    text.replace(n, 17, "GATEOVERRIDE : " + sGateOverride);
    app.Write("Bintrak.dhs", text);
    ASSERT_EQ(dh.m_Config.ResetConfiguration(), 0);
    ASSERT_EQ(dh.m_Config.LoadSetup(*dh.m_pSetupFile, app.Wide().c_str(), u"Bintrak.dhs"), 0);
  }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The request queued last. The queue must not be empty, so callers assert its size first.
  const RequestRecord& Last() { return dh.m_Requests[Requests().back()]; }
  using Worker = int (CDHContext::*)(DHCommand&);
  int Call(Worker worker, int nValue = 0) {
    DHCommand cmd{};
    cmd.Params.data.nValue = nValue;
    return (dh.*worker)(cmd);
  }
};

}  // namespace

TEST_F(HarvestTest, EachOperationQueuesItsRequest) {
  struct Case {
    const char* szWhat;
    Worker worker;
    int nValue;
    int nRType;
    std::uint32_t dwAction;
  };
  // An operation without a parameter carries 0xFFFFFFFF as its action value; the calibration
  // passes its number through, so 3 comes back as 3.
  const Case cases[] = {
      {"cycle once", &CDHContext::Worker_BTHarvestCycleOnce, 0, RT_BT_HARVEST_CYCLE_ONCE, 0xFFFFFFFF},
      {"override", &CDHContext::Worker_BTHarvestOverride, 0, RT_BT_HARVEST_OVERRIDE, 0xFFFFFFFF},
      {"trigger flush", &CDHContext::Worker_BTHarvestTriggerFlush, 0, RT_BT_HARVEST_TRIGGER_FLUSH,
       0xFFFFFFFF},
      {"close", &CDHContext::Worker_BTHarvestClose, 0, RT_BT_HARVEST_CLOSE, 0xFFFFFFFF},
      {"internal calibration 3", &CDHContext::Worker_PerformInternalCalibration, 3,
       RT_INTERNAL_CALIBRATION, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    ASSERT_EQ(dh.ResetRequestTable(), 0);
    EXPECT_EQ(Call(c.worker, c.nValue), 0);
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Last().nRType, c.nRType);
    EXPECT_EQ(Last().dwActionValue, c.dwAction);
    EXPECT_EQ(Last().nMsgType, MSG_ANSWER_ONCE);
    EXPECT_EQ(Last().nRSource, RSRC_APPLICATION);
    EXPECT_EQ(Last().nElementCount, 0);
    // Each call queues one more.
    EXPECT_EQ(Call(c.worker, c.nValue), 0);
    EXPECT_EQ(Requests().size(), 2u);
  }
  // A full table: 601 and nothing queued.
  ASSERT_EQ(dh.ResetRequestTable(), 0);
  int i = -1;
  // Takes entries until none is free. They are allocated but never queued, which is why Requests()
  // is still empty below.
  while (dh.AllocRequest(&i) == 0) {
  }
  EXPECT_EQ(Call(&CDHContext::Worker_BTHarvestCycleOnce), DH_TABLE_FULL);
  EXPECT_EQ(Call(&CDHContext::Worker_BTharvestInit), DH_TABLE_FULL);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(HarvestTest, TheStartFindsTheHarvestElementsAndTheGateOverride) {
  struct Case {
    const char* szOverride;
    std::uint32_t dwAction;
  };
  // "YES" and "Y" give action value 1; "NO" and an unknown word such as "MAYBE" give 0xFFFFFFFF.
  for (const Case& c : {Case{"YES", 1u}, Case{"NO", 0xFFFFFFFFu}, Case{"Y", 1u}, Case{"MAYBE", 0xFFFFFFFFu}}) {
    SCOPED_TRACE(c.szOverride);
    LoadBintrak(c.szOverride);
    ASSERT_EQ(dh.ResetRequestTable(), 0);
    // Cleared in each round, so element numbers found by the round before cannot satisfy the
    // checks.
    dh.m_nHarvestTotalWeight = dh.m_nHarvestSampleCount = -1;
    DHCommand cmd{};
    ASSERT_EQ(dh.Worker_BTharvestInit(cmd), 0);
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Last().nRType, RT_BT_HARVEST_INIT);
    EXPECT_EQ(Last().dwActionValue, c.dwAction);
    EXPECT_EQ(dh.m_nHarvestTotalWeight, E("GENERAL", "TOTALWEIGHT"));
    EXPECT_EQ(dh.m_nHarvestSampleCount, E("GENERAL", "SAMPLECOUNT"));
  }
}

TEST_F(HarvestTest, TheEMCalibrationTemperatureGoesIntoTheNextCurveSaved) {
  DHCommand temp{};
  temp.Params.data.dValue = 21.5;
  ASSERT_EQ(dh.Worker_ApplyEMCalTemp(temp), 0);
  EXPECT_EQ(dh.m_Config.EMCalTemp(), 21.5);
  EXPECT_TRUE(comms.Packets().empty()) << "nothing is sent";

  DHCommand save{};
  DH_Message_Moisture_Array_Structure& curve = save.Params.moisture;
  // Position 0 would look like a real one in the zeroed command, so -1 goes everywhere first and
  // two entries are then filled.
  for (int i = 0; i < DH_MOISTURE_ENTRIES; ++i) curve.nPositions[i] = -1;
  curve.nPositions[0] = 1;  // the temperature entry
  curve.nPositions[1] = 2;
  curve.dMoisture[1] = 12.0;
  curve.dVolts[1] = 1.5;
  MVWcsCopy(curve.szFileName, DH_FILENAME_CHARS, u"Wheat.dhm");
  ASSERT_EQ(dh.Worker_SaveMoistureCurveData(save), 0);
  // The save command holds 21.5 nowhere, so the value in the file must come from the temperature
  // kept earlier.
  EXPECT_NE(app.Read("Wheat.dhm").find("EMCalTemp : 21.500000"), std::string::npos)
      << app.Read("Wheat.dhm");

  // A temperature that is no number is refused and the kept one stays.
  for (double d : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    temp.Params.data.dValue = d;
    EXPECT_EQ(dh.Worker_ApplyEMCalTemp(temp), DH_OUT_OF_RANGE);
  }
  EXPECT_EQ(dh.m_Config.EMCalTemp(), 21.5);
  EXPECT_TRUE(Logged("is out of range for 'EM Calibration Temperature'."));
}
