#include "lumbra/format.h"

namespace lumbra {

void loadPNG(Image& image, IOStream*, void*, int, int, void*) {
    failImage(image, errors::unsupportedFormat);
}

}  // namespace lumbra
