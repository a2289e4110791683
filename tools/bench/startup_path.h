// The designed time of a start-up of the device handler: the fixed pauses and waits of the
// path it took (the driver's bring-up, the start of communication), and the line time that
// none of them covers, worked out from the frames the unit received on the way.
#pragma once

#include "ccusim.h"

#include <vector>

namespace bench {

struct DesignedStartup {
  double dPausesMs = 0.0;  // the pauses and waits of the path
  double dTotalMs = 0.0;   // with the line time they do not cover
  bool bProgramDownload = false;
  bool bComplete = false;  // the path came to its last frame, the NOVRAM values
};

// received: the unit's log from the start of the start-up on (control frames among it);
// sent: the frames the unit sent meanwhile. Pauses count as the library takes them (a
// smoke run shortens them through the test hook).
DesignedStartup DesignStartup(const std::vector<ccusim::LoggedFrame>& received,
                              const std::vector<ccusim::SentFrame>& sent);

}  // namespace bench
