#include "lumbra/format.h"

namespace lumbra {

bool savePNG(const Image&, IOStream*, void*, int, int, void*) { return false; }

}  // namespace lumbra
