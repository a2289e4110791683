// Hooks for the library's own tests. Nothing in the exported interface reaches them, and
// every default is the production value.
#pragma once

#include <cstdint>

namespace mvdh {

// Divides every fixed protocol pause (MVPause) by nDivisor; 1 restores the exact pauses.
void MVSetPauseDivisorForTests(std::uint32_t nDivisor);

}  // namespace mvdh
