/*
 * Writes the message to standard error, then aborts without unwinding.
 */
#include "vantor/dsp/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace vantor {

void dspFatal(const char* message) {
  std::fprintf(stderr, "vantor: %s\n", message);
  std::abort();
}

} // namespace vantor
