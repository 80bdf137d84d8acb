#include "lumbra/format.h"

namespace lumbra {

// The JPEG decoder is not part of this build yet: JPEG files are recognised
// and refused with the library's text for a format it cannot decode.
void loadJPEG(Image& image, IOStream*, void*, int, int, void*) {
    failImage(image, errors::unsupportedFormat);
}

}  // namespace lumbra
