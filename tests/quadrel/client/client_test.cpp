/*
 * Tests the plug-in client's host-facing layer through a TestEffect that records its build steps,
 * reset calls and process calls, plus a TestHostCommand that records requests sent to the host.
 * Each test builds an effect with makeEffect, calls resetFromHost before any processing, and then
 * drives processAudioFromHost with a Block whose pointer arrays the client may move forward. The
 * checks cover how host blocks are cut into chunks (pointers, transport time, MIDI offsets), which
 * chunk size reset passes on, and when scheduled or editor MIDI reaches the host. They also check
 * that the warm audio and parameter paths neither allocate nor lock, and that the z-order sorts
 * match std::stable_sort.
 */
#include "quadrel/client/client.h"
#include "quadrel/client/zorder.h"
#include "quadrel/core/sort.h"

#include "support/counting_listener.h"
#include "support/heap_counter.h"
#include "test_host.h"

#include <algorithm>
#include <climits>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace quadrel {
namespace {

using test::TestEffect;
using test::TestEffectConfig;
using test::TestHostCommand;

using EffectPtr = HeapPtr<TestEffect>;

EffectPtr makeEffect(TestEffectConfig config, IHostCommand* host) {
  EffectPtr e(createClient<TestEffect>(std::move(config)));
  e->setHostCommand(host);
  return e;
}

TestEffectConfig midiConfig(int maxFrames) {
  TestEffectConfig c;
  c.maxFramesInProcess = maxFrames;
  c.info.receivesMIDI = true;
  c.info.sendsMIDI = true;
  return c;
}

// Two channels of audio with pointer arrays the client may advance.
struct Block {
  // Each channel gets one spare sample, so even a zero-frame block has a real buffer to point
  // into. Input sample i of channel c holds c*1000 + i, which identifies it.
  explicit Block(int frames) : in(2, std::vector<float>(size_t(frames) + 1)),
                               out(2, std::vector<float>(size_t(frames) + 1)) {
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i <= frames; ++i)
        in[size_t(c)][size_t(i)] = float(c * 1000 + i);
      ins[c] = in[size_t(c)].data();
      outs[c] = out[size_t(c)].data();
    }
  }
  std::vector<std::vector<float>> in, out;
  float* ins[2];
  float* outs[2];
};

TEST(Client, CreationCallsTheBuildOperationsInOrder) {
  TestEffectConfig config;
  config.legalIOs = {{1, 2}, {4, 1}, {0, 3}};
  TestHostCommand host;
  EffectPtr e = makeEffect(config, &host);
  // The five build steps run during creation in this order, before makeEffect attaches the host
  // command.
  EXPECT_EQ(e->buildLog,
            (std::vector<std::string>{"info", "legalIO", "parameters", "presets", "maxFrames"}));
  // The largest input count (4) and largest output count (3) among the pairs {1,2}, {4,1} and
  // {0,3}.
  EXPECT_EQ(e->maxInputs(), 4);
  EXPECT_EQ(e->maxOutputs(), 3);
  // Valid indices are 0 to 4; indices outside that range give nullptr.
  EXPECT_EQ(e->numParameters(), 5);
  EXPECT_EQ(e->param(5), nullptr);
  EXPECT_EQ(e->param(-1), nullptr);
  EXPECT_STREQ(e->info().pluginUniqueID, "Tst1");
  EXPECT_EQ(e->presetBank().numPresets(), 0);
  EXPECT_EQ(e->getDAW(), DAW::unknown);
  EXPECT_EQ(e->getPluginFormat(), PluginFormat::lv2);
  // The request is only queued here; the host sees it once deliverHostCalls runs.
  EXPECT_TRUE(e->queueResizeRequest(100, 80)); // queued for the host's UI thread
  EXPECT_TRUE(host.resizeRequests.empty());
  e->deliverHostCalls();
  EXPECT_EQ(host.resizeRequests.size(), 1u);
}

TEST(Client, CutsHostBlocksIntoChunks) {
  struct Case {
    int maxFrames;
    bool doNotSplit;
    int frames;
    std::vector<int> chunks;
  };
  // With a chunk size above zero, 300 frames become 128, 128 and 44, and zero frames give no call.
  // Without splitting there is always exactly one call, even of 0 frames. Negative frame counts
  // give no call either way.
  const Case cases[] = {
      {128, false, 300, {128, 128, 44}},
      {128, true, 300, {300}},
      {128, false, 128, {128}},
      {128, false, 0, {}},
      {128, true, 0, {0}},
      {0, false, 300, {300}},
      {0, false, 0, {0}},
      {128, false, -5, {}},
      {-7, false, 300, {300}}, // a negative size means no splitting
  };
  for (const Case& c : cases) {
    TestEffectConfig config;
    config.maxFramesInProcess = c.maxFrames;
    TestHostCommand host;
    EffectPtr e = makeEffect(config, &host);
    e->resetFromHost(48000.0, 4096, 2, 2);
    Block block(std::max(c.frames, 0));
    const TimeInfo t{140.0, 1000, true};
    e->processAudioFromHost(block.ins, block.outs, c.frames, t, c.doNotSplit);

    ASSERT_EQ(e->processCalls.size(), c.chunks.size()) << c.maxFrames << " " << c.frames;
    int start = 0;
    for (size_t k = 0; k < c.chunks.size(); ++k) {
      const auto& call = e->processCalls[k];
      EXPECT_EQ(call.frames, c.chunks[k]);
      // Transport time moves forward by the frames already passed: 1000, 1128 and 1256 in the
      // first case.
      EXPECT_EQ(call.timeInfo.timeInSamples, 1000 + start);
      EXPECT_EQ(call.timeInfo.tempo, 140.0);
      EXPECT_TRUE(call.timeInfo.isPlaying);
      for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(call.inputs[size_t(ch)], block.in[size_t(ch)].data() + start);
        EXPECT_EQ(call.outputs[size_t(ch)], block.out[size_t(ch)].data() + start);
      }
      start += c.chunks[k];
    }
    const bool split = c.maxFrames > 0 && !c.doNotSplit;
    // After splitting, the caller's pointer arrays are left moved forward by the whole block; a
    // single unsplit call leaves them where they were.
    const int advanced = split ? std::max(c.frames, 0) : 0;
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_EQ(block.ins[ch], block.in[size_t(ch)].data() + advanced);
      EXPECT_EQ(block.outs[ch], block.out[size_t(ch)].data() + advanced);
    }
    // Output channel 1 must match input channel 1 at every frame, so no chunk was skipped or given
    // the wrong pointers.
    for (int i = 0; i < std::max(c.frames, 0); ++i)
      ASSERT_EQ(block.out[1][size_t(i)], block.in[1][size_t(i)]) << i;
  }
}

// A host may start its transport anywhere, up to the last 64-bit position:
// chunks after it stay there instead of overflowing.
TEST(Client, TransportAtTheEndOfTimeStaysThere) {
  TestHostCommand host;
  EffectPtr e = makeEffect({}, &host);
  e->resetFromHost(48000.0, 4096, 2, 2);
  Block block(300);
  e->processAudioFromHost(block.ins, block.outs, 300, TimeInfo{120.0, INT64_MAX - 100, true},
                          false);
  ASSERT_EQ(e->processCalls.size(), 3u);
  EXPECT_EQ(e->processCalls[0].timeInfo.timeInSamples, INT64_MAX - 100);
  // INT64_MAX - 100 + 128 would overflow, so the second and third chunks hold at INT64_MAX.
  EXPECT_EQ(e->processCalls[1].timeInfo.timeInSamples, INT64_MAX);
  EXPECT_EQ(e->processCalls[2].timeInfo.timeInSamples, INT64_MAX);
}

TEST(Client, ResetPassesTheSmallerOfHostBlockAndChunkSize) {
  struct Case {
    int maxFramesInProcess, hostMaxFrames, expected;
  };
  // The smaller of the chunk size and the host's maximum, where a chunk size of 0 counts as
  // unbounded: {0, 1024} gives 1024.
  const Case cases[] = {{128, 1024, 128}, {0, 1024, 1024}, {2048, 1024, 1024}, {128, 64, 64}};
  for (const Case& c : cases) {
    TestEffectConfig config;
    config.maxFramesInProcess = c.maxFramesInProcess;
    TestHostCommand host;
    EffectPtr e = makeEffect(config, &host);
    e->resetFromHost(48000.0, c.hostMaxFrames, 2, 2);
    ASSERT_EQ(e->resetCalls.size(), 1u);
    EXPECT_EQ(e->resetCalls[0].sampleRate, 48000.0);
    EXPECT_EQ(e->resetCalls[0].maxFrames, c.expected) << c.maxFramesInProcess;
    EXPECT_EQ(e->resetCalls[0].numInputs, 2);
    EXPECT_EQ(e->resetCalls[0].numOutputs, 2);
  }
}

TEST(Client, LimitChunkBoundsUnboundedAndLargerChunks) {
  const struct {
    int reported;
    int expected;
  } cases[] = {{0, 512}, {1000, 512}, {512, 512}, {128, 128}};
  for (const auto& c : cases) {
    TestEffectConfig config;
    config.maxFramesInProcess = c.reported;
    TestHostCommand host(PluginFormat::vst3);
    EffectPtr e = makeEffect(config, &host);
    // Creating the effect with a vst3 host command alone reports the configured value unchanged.
    EXPECT_EQ(e->maxFramesPerChunk(), c.reported) << "the host command alone leaves it";
    e->limitChunk(512);
    // Unbounded (0) and larger values (1000) drop to 512; 128 stays as it is.
    EXPECT_EQ(e->maxFramesPerChunk(), c.expected) << c.reported;
  }
}

TEST(Client, ReleasesSentMidiWithOffsetsFromTheHostBlockStart) {
  TestHostCommand host;
  EffectPtr e = makeEffect(midiConfig(128), &host);
  e->resetFromHost(48000.0, 512, 2, 2);
  // The first argument counts chunks across host blocks: block a gives chunks 0 to 2, and each
  // unsplit block after it gives one chunk. A message for chunk 1 at offset 10 leaves at 128 + 10
  // = 138.
  e->scheduleMidiSend(1, MidiMessage{10, 0x90, 60, 100});  // second chunk of block 1
  e->scheduleMidiSend(3, MidiMessage{200, 0x80, 60, 0});   // beyond block 2
  e->scheduleMidiSend(3, MidiMessage{0, 0xB0, 7, 1});

  Block a(300);
  e->takeMidiFromEditor();
  e->processAudioFromHost(a.ins, a.outs, 300, TimeInfo{}, false);
  ASSERT_EQ(e->midiOutForHost().length(), 1u);
  EXPECT_EQ(e->midiOutForHost()[0].offset, 138);
  EXPECT_EQ(e->midiOutForHost()[0].status, 0x90);

  Block b(128);
  e->takeMidiFromEditor();
  // takeMidiFromEditor empties what the previous block sent.
  EXPECT_TRUE(e->midiOutForHost().empty());
  e->processAudioFromHost(b.ins, b.outs, 128, TimeInfo{}, true);
  ASSERT_EQ(e->midiOutForHost().length(), 1u);
  EXPECT_EQ(e->midiOutForHost()[0].status, 0xB0);

  e->takeMidiFromEditor();
  e->processAudioFromHost(b.ins, b.outs, 128, TimeInfo{}, true);
  ASSERT_EQ(e->midiOutForHost().length(), 1u);
  // Offset 200 lies past chunk 3's 128 frames, so the message carries into the next chunk and
  // leaves at 200 - 128 = 72.
  EXPECT_EQ(e->midiOutForHost()[0].offset, 72);
  EXPECT_EQ(e->midiOutForHost()[0].status, 0x80);
}

TEST(Client, EditorMidiLeavesWithTheNextHostBlock) {
  TestHostCommand host;
  EffectPtr e = makeEffect(midiConfig(128), &host);
  e->resetFromHost(48000.0, 512, 2, 2);
  const MidiMessage fromEditor[] = {{3, 0x90, 64, 90}, {3, 0x90, 67, 90}, {200, 0x80, 64, 0}};
  e->sendMIDIMessagesFromUI(fromEditor, 3);
  Block a(300);
  e->takeMidiFromEditor();
  e->processAudioFromHost(a.ins, a.outs, 300, TimeInfo{}, false);
  // Editor messages keep their order and their offsets, including 200 inside this 300-frame block.
  ASSERT_EQ(e->midiOutForHost().length(), 3u);
  EXPECT_EQ(e->midiOutForHost()[0].data1, 64);
  EXPECT_EQ(e->midiOutForHost()[1].data1, 67);
  EXPECT_EQ(e->midiOutForHost()[2].offset, 200);

  // A plug-in that sends no MIDI ignores both paths.
  TestEffectConfig quiet;
  EffectPtr q = makeEffect(quiet, &host);
  q->resetFromHost(48000.0, 512, 2, 2);
  q->sendMIDIMessagesFromUI(fromEditor, 3);
  q->scheduleMidiSend(0, fromEditor[0]);
  q->takeMidiFromEditor();
  Block b(100);
  q->processAudioFromHost(b.ins, b.outs, 100, TimeInfo{}, false);
  EXPECT_TRUE(q->midiOutForHost().empty());
}

TEST(Client, HandsHostMidiToEachChunkWithChunkOffsets) {
  TestHostCommand host;
  EffectPtr e = makeEffect(midiConfig(128), &host);
  e->resetFromHost(48000.0, 512, 2, 2);
  // Queued out of order; each chunk gets its messages sorted, with offsets taken from its own
  // start. Chunk 0 gets 5 and 5; chunk 1 gets 130 - 128 = 2 and 200 - 128 = 72; chunk 2 gets 260 -
  // 256 = 4.
  for (int offset : {260, 5, 130, 200, 5})
    e->enqueueMIDIFromHost(MidiMessage{offset, 0x90, uint8_t(offset & 0x7F), 1});
  Block a(300);
  e->processAudioFromHost(a.ins, a.outs, 300, TimeInfo{}, false);
  ASSERT_EQ(e->processCalls.size(), 3u);
  auto offsets = [&](size_t call) {
    std::vector<int> o;
    for (const MidiMessage& m : e->processCalls[call].midiIn)
      o.push_back(m.offset);
    return o;
  };
  EXPECT_EQ(offsets(0), (std::vector<int>{5, 5}));
  EXPECT_EQ(offsets(1), (std::vector<int>{2, 72}));
  EXPECT_EQ(offsets(2), (std::vector<int>{4}));

  // A reset empties the queue.
  e->enqueueMIDIFromHost(MidiMessage{10, 0x90, 1, 1});
  e->resetFromHost(48000.0, 512, 2, 2);
  Block b(100);
  e->processAudioFromHost(b.ins, b.outs, 100, TimeInfo{}, false);
  EXPECT_TRUE(e->processCalls.back().midiIn.empty());
}

TEST(Client, HostEntriesNeitherAllocateNorLockOnceWarm) {
  ZORVANE_REQUIRE_HEAP_COUNTER();
  TestEffectConfig config;
  // With recording off, the TestEffect's logs do not grow. Reset and the listener run before the
  // counters start, so only the warm paths are measured.
  config.record = false;
  TestHostCommand host;
  EffectPtr e = makeEffect(config, &host);
  e->resetFromHost(48000.0, 512, 2, 2);
  Block a(512);
  test::CountingListener listener;
  e->param(1)->addListener(&listener);
  {
    zorvane::test::HeapCallCounter counter;
    e->processAudioFromHost(a.ins, a.outs, 512, TimeInfo{}, false);
    EXPECT_EQ(counter.heapCalls(), 0);
    EXPECT_EQ(counter.lockCalls(), 0);
  }
  {
    zorvane::test::HeapCallCounter counter;
    e->setParameterFromHost(1, 0.3f);
    EXPECT_EQ(counter.heapCalls(), 0);
    EXPECT_EQ(counter.lockCalls(), 0);
  }
  // The host's parameter change still reached the listener, even though no heap call or lock was
  // made.
  EXPECT_EQ(listener.changes, 1);
  e->param(1)->removeListener(&listener);
}

struct Element {
  int zOrder;
  int id;
};

TEST(ZOrder, SortsElementsForDrawingAndHitTestingStably) {
  std::mt19937 rng(5);
  // The extreme values sit where a comparator built on subtraction would overflow.
  const int picks[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, 7, INT_MAX - 1, INT_MAX};
  for (int round = 0; round < 40; ++round) {
    std::vector<Element> storage(size_t(1 + rng() % 150));
    for (size_t i = 0; i < storage.size(); ++i)
      storage[i] = {picks[rng() % std::size(picks)], int(i)};
    Vec<Element*> draw, hit, scratch;
    std::vector<Element*> drawRef, hitRef;
    for (Element& el : storage) {
      draw.append(&el);
      hit.append(&el);
      drawRef.push_back(&el);
      hitRef.push_back(&el);
    }
    timSort(draw, scratch, DrawOrder{});
    // Hit order is not simply draw order reversed: in both orders, elements with equal zOrder keep
    // their storage order, as the two std::stable_sort references show.
    timSort(hit, scratch, HitTestOrder{});
    std::stable_sort(drawRef.begin(), drawRef.end(),
                     [](const Element* a, const Element* b) { return a->zOrder < b->zOrder; });
    std::stable_sort(hitRef.begin(), hitRef.end(),
                     [](const Element* a, const Element* b) { return a->zOrder > b->zOrder; });
    for (size_t i = 0; i < storage.size(); ++i) {
      ASSERT_EQ(draw[i], drawRef[i]) << round << " " << i;
      ASSERT_EQ(hit[i], hitRef[i]) << round << " " << i;
    }
  }
}

} // namespace
} // namespace quadrel
