// The device-message intake with arbitrary packet records: whatever the unit sends, and
// whatever request waits for it, the intake reads and writes only inside its tables.
#include "config/MVSetupFile.h"
#include "config/dhconfigedit.h"
#include "core/dhcontext.h"
#include "driver/pdd.h"
#include "notify/mvdevicemessage.h"
#include "platform/mvtesthooks.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

using namespace mvdh;

namespace {

// The sample setup loaded once; every input starts from a copy of its tables.
struct FuzzIntake {
  MVSetupFile file;
  MVDeviceMessage dms;
  CPDD pdd;
  CDHContext dh;
  CConfiguration loaded;  // the configuration as loaded, restored before every input

  FuzzIntake() {
    char szTemplate[] = "/tmp/mvdh-fuzz-XXXXXX";
    if (!mkdtemp(szTemplate)) std::abort();
    std::u16string dir = MVUtf8ToWide(szTemplate);
    std::string copy = std::string("cp '") + MVDH_DATA_DIR + "/Default.dhs' " + szTemplate;
    if (std::system(copy.c_str()) != 0) std::abort();
    MVSetPauseDivisorForTests(1000000);  // the unit's pauses are not what is fuzzed
    dh.m_pSetupFile = &file;
    dh.m_pDMS = &dms;
    dh.m_pPDD = &pdd;
    MVWcsCopy(dh.m_szAppDir, DH_APPDIR_CHARS, dir.c_str());
    dh.m_Config.ResetConfiguration();
    dh.m_Config.ResetMoistureTable();
    if (dh.m_Config.LoadSetup(file, dh.m_szAppDir, u"Default.dhs") != 0) std::abort();
    dh.SendVirtualNovram();
    loaded = dh.m_Config;
  }

  void Restore() {
    dh.m_Config = loaded;
    dh.ResetRequestTable();
    dms.InitDMS(0, WM_DH_NOTIFY);
  }
};

FuzzIntake& Context() {
  static FuzzIntake* p = new FuzzIntake;
  return *p;
}

// What may wait on the reply queue when the packet arrives.
const int kWaiting[] = {-1, RT_CLOSE_ACTUATOR, RT_READ_ANALOG, RT_QUERY_VERSION, RT_CHECK_TARE,
                        RT_RETARE, RT_GET_RETARE_DATA, RT_READ_SWITCHES, RT_SET_TARE,
                        RT_SET_TARE_DATA, RT_BDS_CYCLE_DATA, RT_BDS_GET_SETUP};

}  // namespace

// Input: the device type, the request waiting, its data-selection bits and element list
// (4 + 4 bytes), then the frame area of the packet record. A device type byte with its
// top bit set makes the record a link error instead.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  if (nSize < 10) return 0;
  FuzzIntake& f = Context();
  f.Restore();
  CDHContext& dh = f.dh;
  CConfigurationEdit(dh.m_Config).General().nDeviceType = 1 + pData[0] % 7;
  dh.m_nState = COMM_HEARD;
  dh.m_nPacketsReceived = 1;
  dh.m_nCheckTareType = pData[1] % 4;
  const int nWaiting = kWaiting[pData[1] % (sizeof kWaiting / sizeof kWaiting[0])];
  if (nWaiting >= 0) {
    int i = -1;
    if (dh.NewRequest(nWaiting, 0, RSRC_APPLICATION, &i) != 0) std::abort();
    RequestRecord& r = dh.m_Requests[i];
    std::memcpy(&r.dwActionValue, pData + 2, 4);
    // Element numbers from the input, in range or not.
    r.nElementCount = pData[6] % (MAX_REQUEST_ELEMENTS + 1);
    for (int j = 0; j < r.nElementCount; ++j) r.nElements[j] = static_cast<std::int8_t>(pData[7 + j % 3]) * 2;
    r.dwTimeStamp = MVGetTickCount();
    dh.QueueReply(i, POS_TAIL);
  }
  auto record = std::make_unique<PacketRecord>();
  std::memset(record.get(), 0, sizeof(PacketRecord));
  if (pData[0] & 0x80) record->nLinkError = pData[9];
  std::size_t nFrame = nSize - 10 < RECEIVE_BUFFER_BYTES ? nSize - 10 : RECEIVE_BUFFER_BYTES;
  std::memcpy(record->byFrame, pData + 10, nFrame);
  dh.CheckForDeviceMsgs(*record);
  return 0;
}
