/*
 * Builds the smoother's 30 Hz second-order Bessel low-pass from one descriptor through the
 * header's design steps.
 */
#include "vantor/dsp/iir.h"

namespace vantor {

void GainSmoother::design(float sampleRate) {
  // The NaN ripple and stop-band values go unread: only the Chebyshev designs use them.
  const IIRDescriptor desc{IIRType::lowPass, IIRDesign::bessel, 2, cutoffHz,
                           std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
  IIRLayout<2> analog, digital;
  generateSPlaneHalfBandLowPass(desc.design, desc.order, desc.rippleDB, desc.stopbandDB, analog);
  poleFilterTransform(digital, analog, desc, double(sampleRate));
  filter.generateCoefficients(digital);
  filter.clearState();
}

} // namespace vantor
