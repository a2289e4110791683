#include "config_fixture.h"

TEST_F(ConfigTest, LoadsAMinimalSetup) {
  ASSERT_EQ(LoadText("<Start:General>\nDeviceType : RegularBucket\n<End:General>\n"
                     "<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n" +
                     PortBlock("Type : General\nPortNumber : 3\nName : Gen\nModuleNumber : 0\n"
                               "WGTRETAREVALUE : 1.5\n")),
            0)
      << Msg();
  EXPECT_EQ(dh.m_General.nDeviceType, DEV_REGULARBUCKET);
  EXPECT_EQ(dh.m_Modules[0].nGeneralPort, 3);
  int n = ElementOf(3, "WGTRETAREVALUE");
  ASSERT_GE(n, 0);
  EXPECT_DOUBLE_EQ(ValueOf(n).dValue, 1.5);
}
