#include "platform/mvplatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace mvdh;

namespace {

// A pseudo-terminal stands in for the line: the test holds the far end.
class SerialLine : public ::testing::Test {
 protected:
  void SetUp() override {
    m_nFar = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(m_nFar, 0);
    ASSERT_EQ(grantpt(m_nFar), 0);
    ASSERT_EQ(unlockpt(m_nFar), 0);
    m_port = MVSerialOpen(MVUtf8ToWide(ptsname(m_nFar)).c_str());
    ASSERT_NE(m_port, MV_INVALID_FILE);
  }
  void TearDown() override {
    if (m_port != MV_INVALID_FILE) MVSerialClose(m_port);
    if (m_nFar >= 0) close(m_nFar);
  }
  void FarSends(std::uint8_t by) { ASSERT_EQ(write(m_nFar, &by, 1), 1); }

  int m_nFar = -1;
  MVFILE m_port = MV_INVALID_FILE;
};

}  // namespace

TEST_F(SerialLine, AByteIsReadAndSilenceIsATimeOut) {
  std::uint8_t by = 0;
  EXPECT_EQ(MVSerialReadByte(m_port, &by, 20), 0);
  FarSends(0x5A);
  EXPECT_EQ(MVSerialReadByte(m_port, &by, 1000), 1);
  EXPECT_EQ(by, 0x5A);
}

TEST_F(SerialLine, AFarEndThatWentAwayIsAFailure) {
  close(m_nFar);
  m_nFar = -1;
  std::uint8_t by = 0;
  EXPECT_EQ(MVSerialReadByte(m_port, &by, 1000), -1);
  EXPECT_EQ(MVGetLastError(), EIO);
}

// The driver discards stale input before a version request while the comms thread waits
// for bytes: a byte announced to the reader and purged before it could take it leaves
// nothing to read, which is silence, not a line that went away.
TEST_F(SerialLine, InputPurgedUnderAWaitingReadIsNoFailure) {
  std::atomic<bool> bStop{false};
  std::atomic<int> nFailures{0}, nError{0};
  std::thread reader([&] {
    std::uint8_t by = 0;
    while (!bStop.load()) {
      if (MVSerialReadByte(m_port, &by, 5) < 0) {
        nError = MVGetLastError();
        ++nFailures;
      }
    }
  });
  for (int i = 0; i < 5000 && nFailures.load() == 0; ++i) {
    FarSends(0x01);
    MVSerialPurge(m_port, MV_PURGE_RXCLEAR);
  }
  bStop = true;
  reader.join();
  EXPECT_EQ(nFailures.load(), 0) << "last error " << nError.load();
}

// A real serial port, named by MVDH_TEST_SERIAL_DEVICE (a USB serial adapter, say), is
// opened with low latency asked of its driver; without one the test is skipped, so the
// tests never touch a machine's ports unasked.
TEST(SerialPort, ARealPortIsOpenedWithLowLatency) {
  const char* szDevice = std::getenv("MVDH_TEST_SERIAL_DEVICE");
  if (!szDevice || !*szDevice) GTEST_SKIP() << "MVDH_TEST_SERIAL_DEVICE names no serial port";
  MVFILE port = MVSerialOpen(MVUtf8ToWide(szDevice).c_str());
  ASSERT_NE(port, MV_INVALID_FILE) << szDevice << ": error " << MVGetLastError();
  serial_struct ss{};
  const bool bAsked = ioctl(port, TIOCGSERIAL, &ss) == 0;
  MVSerialClose(port);
  if (!bAsked) GTEST_SKIP() << szDevice << " has no serial settings to ask for";
  EXPECT_NE(ss.flags & ASYNC_LOW_LATENCY, 0) << szDevice;
}
