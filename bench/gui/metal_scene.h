#pragma once
// The test root as the real editor looks: its panel metallic, reflecting a
// sky of smooth gradients, so that the reflection pass samples the skybox
// at every pixel.
#include "test_root.h"

namespace quadrel::test {

inline void makeMetallicUnderSky(TestRoot& root) {
  root.panel.material = RGBA{100, 200, 255, 255};
  auto* sky = mallocNew<OwnedImage<RGBA>>();
  sky->size(1066, 600);
  for (int y = 0; y < sky->h; ++y)
    for (int x = 0; x < sky->w; ++x)
      sky->scanline(y)[x] = RGBA{uint8_t(x / 5), uint8_t(255 - y * 2 / 5), uint8_t((x + y) / 7), 255};
  auto* pbr = static_cast<PBRCompositor*>(root.compositor);
  static_cast<PassSkyboxReflections*>(pbr->passes()[5])->setSkybox(sky);
}

} // namespace quadrel::test
