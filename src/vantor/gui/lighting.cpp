/*
 * Sets the compositor's three lights, ambient level and skybox amount to one fixed grey preset,
 * multiplying every colour and intensity by amount times 1.4; light 1's direction is left as it
 * was.
 */
#include "vantor/gui/lighting.h"

namespace vantor {

void vantorLightingInitializeCompositorGrey(quadrel::PBRCompositor* compositor, float amount) {
  using quadrel::vec3f;
  // With amount 1, k is 1.4, so light 1 gets 0.2352 per channel and the ambient level becomes
  // 0.042.
  const float k = amount * 1.4f;
  compositor->light1Color(vec3f(0.168f * k, 0.168f * k, 0.168f * k));
  compositor->light2Dir(vec3f(-0.438040704f, 0.876081407f, 0.201498732f)); // (-0.5, 1, 0.23)
  compositor->light2Color(vec3f(0.3116f * k, 0.3116f * k, 0.3936f * k));
  compositor->light3Dir(vec3f(0.0f, 0.995037138f, 0.0995037183f)); // (0, 1, 0.1)
  compositor->light3Color(vec3f(0.12f * k, 0.12f * k, 0.12f * k));
  compositor->ambientLight(0.03f * k);
  compositor->skyboxAmount(0.4f * k);
}

} // namespace vantor
