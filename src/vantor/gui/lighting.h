#pragma once
// The editor's lighting preset: a grey, slightly blue-tinted key light from
// the upper left, a neutral oblique shadow light, a faint specular light
// from above, a little ambient light and skybox reflections. [ui]
#include "quadrel/gui/compositor.h"

namespace vantor {

// Scales every light by `amount` (the editor uses 1.0); the two directions
// stay unit vectors.
void vantorLightingInitializeCompositorGrey(quadrel::PBRCompositor* compositor, float amount);

} // namespace vantor
