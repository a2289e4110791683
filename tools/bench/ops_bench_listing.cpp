// 5. The element listing: VQMVH_GetFirstDataElement/GetNextDataElement and
// VQMVH_GetElementName for each element of the setup.
#include "ops_bench_rig.h"

#include "benchfigures.h"

namespace opsbench {

// Walks the whole element list nRounds times, asking for the name of each element on the way, and
// reports the median time of a walk. A walk ends at the first code other than DH_OK, and that code
// then tells the end of the list from an error.
bool Listing(Rig& rig, int nRounds, double* pdMs, int* pnElements) {
  std::vector<double> ms = Samples(nRounds);
  for (int r = 0; r < nRounds; ++r) {
    int nElement = -1, nType = 0, nCount = 0;
    char szName[262] = {}, szPort[DH_TEXT_SIZE] = {}, szName2[262] = {}, szPort2[DH_TEXT_SIZE] = {};
    Clock::time_point t0 = Clock::now();
    int rc = rig.dh.VQMVH_GetFirstDataElement(&nElement, szName, szPort);
    while (rc == DH_OK) {
      ++nCount;
      // The name goes into buffers of its own, so the walk's szName and szPort stay untouched
      // between the calls.
      if (rig.dh.VQMVH_GetElementName(nElement, &nType, szPort2, szName2) != DH_OK)
        return Fail("an element listed has no name");
      rc = rig.dh.VQMVH_GetNextDataElement(&nElement, szName, szPort);
    }
    // The clock stops before the check of rc, and the figures come after the last round.
    ms[static_cast<std::size_t>(r)] = MsBetween(t0, Clock::now());
    if (rc != DH_NO_MORE_ELEMENTS) return Fail("the listing ended with an error");
    *pnElements = nCount;
  }
  NotCounted self;
  Figures f = Summarise(ms);
  *pdMs = f.dMedian;
  std::printf(
      "listing %d elements (first/next and the name of each, %d rounds): median %.0f ms "
      "(min %.0f, max %.0f)\n",
      *pnElements, nRounds, f.dMedian, f.dMin, f.dMax);
  return true;
}

}  // namespace opsbench
