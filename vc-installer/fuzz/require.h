#pragma once

// A property every result must have; a violation is a finding, so it ends the run.

#include <cstdlib>

inline void require(bool condition) {
  if (!condition) std::abort();
}
