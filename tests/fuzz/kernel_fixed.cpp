// For the programs that load the library: the kernel is the library's own
// choice, so choosing one does nothing.
#include "fuzz_support.h"

namespace fuzz {
void UseKernel(uint8_t) {}
}  // namespace fuzz
