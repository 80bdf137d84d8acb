#include "lumbra/codec.h"
#include "lumbra/format.h"

namespace lumbra {

void loadVexa(Image& image, IOStream*, void*, int, int, void*) {
    failImage(image, errors::unsupportedFormat);
}

}  // namespace lumbra
