#include "config_fixture.h"

TEST_F(ConfigTest, ReadsACurveInVoltageOrder) {
  ASSERT_EQ(ReadCurveText("<Start:Temperature>\nEMCalTemp : 25\n<End:Temperature>\n"
                          "<Start:Moisture>\nMoisture : 10\nVolts : 2.0\n<End:Moisture>\n"
                          "<Start:Moisture>\nMoisture : 5\nVolts : 1.0\n<End:Moisture>\n"),
            0)
      << Msg();
  int n = dh.m_General.nMoistureHead;
  ASSERT_GE(n, 0);
  EXPECT_EQ(dh.m_Moisture[n].nIsTemperature, 1);
  EXPECT_DOUBLE_EQ(dh.m_dEMCalTemp, 25.0);
}
