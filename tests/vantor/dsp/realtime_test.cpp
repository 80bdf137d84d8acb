// Every per-block routine of the engine's building blocks runs without a
// heap call or a mutex lock once its object is initialized.
#include "support/heap_counter.h"
#include "vantor/dsp/early.h"
#include "vantor/dsp/iir.h"
#include "vantor/dsp/qoa.h"
#include "vantor/dsp/simd_atan2.h"
#include "vantor/dsp/spectral.h"
#include "vantor/dsp/stft.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace vantor {
namespace {

using zorvane::test::HeapCallCounter;

TEST(RealTime, BlockProcessingNeitherAllocatesNorLocks) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  const float rate = 48000.0f;
  const size_t maxFrames = 128;
  const StftSizes s = computeStftSizes(rate);

  STFTProcessor<float> stft;
  stft.initialize(2, int(maxFrames), s);
  QOAEncodeDecode qoa;
  qoa.initialize(2, int(maxFrames));
  TesselEarlyReflections early;
  early.initialize(rate, 2.0f, int(maxFrames));
  GainSmoother smoothers[2];
  for (GainSmoother& g : smoothers)
    g.design(rate);

  const size_t B = size_t(s.B);
  std::vector<float> horizontal(B), propagation(B), coherence(B), transient(B),
      costSmoothing(B), seed(B), note(B), formant(B), neighbour(B),
      envelopeSmoothing(B), envelope(B, 1e-14f), power(B), previous(B), envelope2(B, 1e-14f), power2(B),
      previous2(B), cost(B), offsets(B, 0.25f), vertical(B), vertical2(B), ramp(maxFrames);
  computeConstantTables(horizontal.data(), propagation.data(), coherence.data(), transient.data(),
                        costSmoothing.data(), seed.data(), note.data(), s.N, s.B, rate, s.hop);
  computeConstantTablesForEstimation(formant.data(), neighbour.data(), envelopeSmoothing.data(), note.data(), s.B);

  std::vector<float> left(maxFrames), right(maxFrames);
  const STFTProcessor<float>::VoiceInfo voices[2] = {{0}, {1}};
  int frames = 0;
  float angles[16];

  HeapCallCounter counter;
  for (int block = 0; block < 400; ++block) {
    const int n = 1 + (block * 37) % int(maxFrames);
    for (int i = 0; i < n; ++i) {
      left[size_t(i)] = std::sin(0.01f * float(block * 128 + i));
      right[size_t(i)] = 0.5f * left[size_t(i)];
    }
    const float* inputs[2] = {left.data(), right.data()};
    stft.nextBuffer(inputs, voices, 2, n, 0, s.R, s.q, [&](Complex* const* spectra, int) {
      ++frames;
      estimateSpectralEnvelope(spectra[0], envelope.data(), power.data(), previous.data(), neighbour.data(),
                               envelopeSmoothing.data(), rate / float(s.hop), s.B);
      const Complex* both[2] = {spectra[0], spectra[1]};
      float* envelopes[2] = {envelope.data(), envelope2.data()};
      float* powers[2] = {power.data(), power2.data()};
      float* held[2] = {previous.data(), previous2.data()};
      estimateSpectralEnvelopes(2, both, envelopes, powers, held, neighbour.data(), envelopeSmoothing.data(),
                                rate / float(s.hop), s.B);
      computeCOGCost(cost.data(), s.B, s.N, s.R, s.W, spectra[0]);
      computeTransientness(vertical.data(), cost.data(), offsets.data(), s.B, transient.data(), costSmoothing.data(),
                           15.0f);
      float* verticals[2] = {vertical.data(), vertical2.data()};
      const float* costs[2] = {cost.data(), cost.data()};
      const float* allOffsets[2] = {offsets.data(), offsets.data()};
      computeTransientness(2, verticals, costs, allOffsets, s.B, transient.data(), costSmoothing.data(), 15.0f);
      atan2_manual_1(spectra[1], 16, angles);
      (void)binOffsetRefinement(spectra[0][10], spectra[0][11], spectra[0][12]);
    });
    float* outputs[2] = {stft.output(0, 0), stft.output(0, 1)};
    qoa.nextBuffer(outputs, n, 20, block % 3 != 0);
    early.nextBuffer(outputs[0], outputs[1], n, 1.37f, 1.38f * 0.5f);
    smoothers[block % 2].nextBuffer(float(block % 5), ramp.data(), n);
  }
  EXPECT_EQ(counter.heapCalls(), 0);
  EXPECT_EQ(counter.lockCalls(), 0);
  EXPECT_GT(frames, 50);
}

} // namespace
} // namespace vantor
