// The lookups the operations make in the configuration: the walk over the elements in use.
#include "config/dhconfig.h"
#include "config/dhconfiguration.h"

namespace mvdh {

namespace {

// The lowest element number from nFrom upwards whose entry is in use, or -1.
int NextInUse(const ElementRecord (&elements)[MAX_ELEMENTS], int nFrom) {
  for (int i = nFrom; i < MAX_ELEMENTS; ++i)
    if (elements[i].nInUse == IN_USE) return i;
  return -1;
}

}  // namespace

int CConfiguration::FirstElement() {
  int nFound = NextInUse(m_Elements, 0);
  if (nFound >= 0) m_nElementCursor = nFound;
  return nFound;
}

int CConfiguration::NextElement() {
  // Past the last element the walk starts again from element 0.
  if (m_nElementCursor < 0 || m_nElementCursor >= MAX_ELEMENTS)
    m_nElementCursor = 0;
  else
    ++m_nElementCursor;
  int nFound = NextInUse(m_Elements, m_nElementCursor);
  if (nFound >= 0) m_nElementCursor = nFound;
  return nFound;
}

}  // namespace mvdh
