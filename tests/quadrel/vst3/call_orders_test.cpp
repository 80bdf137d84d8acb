// The editor keeps reaching its host whatever order the host calls the
// views in. The host's UI loop is the test's own thread, which serves the
// timers it was given at their intervals; the editor's gestures and resize
// requests come from a thread of the editor's own, as from its window.
#include "host_doubles.h"
#include "test_effect.h"
#include "test_host.h"

#include "quadrel/vst3/view.h"
#include "quadrel/vst3/vst3client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace quadrel::vst3::test {
namespace {

// What reaches the host is due within this many turns of its UI loop.
constexpr int kFewTurns = 3;

// An instance with its component handler and two plug frames, each with a
// run loop of its own. The host's objects outlive the instance.
struct Host {
  Host()
      : vst(mallocNew<VST3Client>(createClient<TestEffect>())),
        host(static_cast<IAudioProcessor*>(vst)), effect(static_cast<TestEffect*>(&vst->client())) {
    EXPECT_EQ(host.component->initialize(&app), kResultOk);
    EXPECT_EQ(host.controller->setComponentHandler(&handler), kResultOk);
    for (PlugFrame& f : frames)
      f.resizesView = true;
  }
  ~Host() { host.component->terminate(); }

  template <class Until>
  int serve(Until until, int turns = 50) {
    return serveUntil({&frames[0].runLoop, &frames[1].runLoop}, until, turns);
  }
  // An editor view on the first frame, not yet attached.
  IPlugView* newView() {
    IPlugView* view = host.controller->createView("editor");
    view->setFrame(&frames[0]);
    return view;
  }
  static tresult attach(IPlugView* view, uintptr_t parent) {
    return view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID);
  }
  int count(char kind, uint32 id) const {
    int n = 0;
    for (const auto& c : handler.calls)
      n += c.kind == kind && c.id == id;
    return n;
  }

  ComponentHandler handler;
  PlugFrame frames[2];
  HostApplication app{u"Ardour"};
  VST3Client* vst;
  TestHost host;
  TestEffect* effect;
  const std::thread::id uiThread = std::this_thread::get_id();
};

// The user, on the editor's own thread: drags Gain to `value` and pulls the
// resizer to `width` x 450.
void dragAndResize(TestEffect& effect, double value, int width) {
  std::thread editor([&] {
    auto* gain = static_cast<LinearFloatParameter*>(effect.param(TestEffect::kGain));
    gain->beginParamEdit();
    gain->setFromGUINormalized(value);
    gain->endParamEdit();
    ASSERT_NE(effect.editor->client, nullptr);
    EXPECT_TRUE(effect.editor->client->queueResizeRequest(width, 450));
  });
  editor.join();
}

// ---- call orders

enum class Op { frame, attach, refused, removed, release, reaches, quiet };
struct Step {
  Op op;
  char view;     // 'A' or 'B'
  int frame = 0; // 1 or 2; 0 is none
};
Step frame(char v, int f) { return {Op::frame, v, f}; }
Step attach(char v) { return {Op::attach, v}; }
Step refused(char v) { return {Op::refused, v}; }
Step removed(char v) { return {Op::removed, v}; }
Step release(char v) { return {Op::release, v}; }
// While `v` shows the editor, its timer is on frame `f`'s run loop alone,
// and an edit and a resize made in the editor reach the component handler
// and frame `f` within a few turns, on the host's UI thread.
Step reaches(char v, int f) { return {Op::reaches, v, f}; }
// No timer is registered anywhere.
Step quiet() { return {Op::quiet, 0}; }

struct Order {
  const char* name;
  std::vector<Step> steps;
};

void expectReaches(Host& h, IPlugView* view, int frameNumber, int round) {
  PlugFrame& frame = h.frames[frameNumber - 1];
  PlugFrame& other = h.frames[2 - frameNumber];
  EXPECT_EQ(frame.runLoop.timers.size(), 1u) << "the showing view's timer, on its frame's run loop";
  EXPECT_TRUE(other.runLoop.timers.empty());
  const size_t edits = h.handler.calls.size();
  const int resizes = frame.calls;
  const double value = 0.05 * round;
  const int width = 500 + round;
  dragAndResize(*h.effect, value, width);
  const int turns =
      h.serve([&] { return h.handler.calls.size() >= edits + 3 && frame.calls > resizes; });
  EXPECT_GE(turns, 0) << "edits " << h.handler.calls.size() - edits << "/3, resizes "
                      << frame.calls - resizes << "/1 reached the host";
  EXPECT_LE(turns, kFewTurns);
  if (h.handler.calls.size() >= edits + 3) {
    EXPECT_EQ(h.handler.calls[edits].kind, 'b');
    EXPECT_EQ(h.handler.calls[edits + 1].kind, 'p');
    EXPECT_FLOAT_EQ(float(h.handler.calls[edits + 1].value), float(value));
    EXPECT_EQ(h.handler.calls[edits + 2].kind, 'e');
    for (size_t i = edits; i < h.handler.calls.size(); ++i)
      EXPECT_EQ(h.handler.calls[i].thread, h.uiThread);
  }
  if (frame.calls > resizes) {
    EXPECT_EQ(frame.lastView, view);
    EXPECT_EQ(frame.lastRect.getWidth(), width);
    EXPECT_EQ(frame.threads.back(), h.uiThread);
  }
}

TEST(ViewCallOrders, TheEditorReachesItsHostInEveryOrder) {
  const Order orders[] = {
      {"the same view hidden and shown again in a new parent",
       {frame('A', 1), attach('A'), reaches('A', 1), removed('A'), quiet(), attach('A'),
        reaches('A', 1)}},
      {"the same view hidden, its frame taken away and given again",
       {frame('A', 1), attach('A'), removed('A'), frame('A', 0), frame('A', 1), attach('A'),
        reaches('A', 1)}},
      {"the frame given after attached",
       {attach('A'), quiet(), frame('A', 1), reaches('A', 1)}},
      {"a second view with its own frame, refused, removed and released",
       {frame('A', 1), attach('A'), frame('B', 2), refused('B'), removed('B'), release('B'),
        reaches('A', 1)}},
      {"a second view with its own frame, refused and released",
       {frame('A', 1), attach('A'), frame('B', 2), refused('B'), release('B'), reaches('A', 1)}},
      {"a second view given a frame and then none",
       {frame('A', 1), attach('A'), frame('B', 2), frame('B', 0), reaches('A', 1)}},
      {"another view's frame given before the first view is attached",
       {frame('A', 1), frame('B', 2), attach('A'), reaches('A', 1)}},
      {"another view's frame first, that view released while the first shows",
       {frame('B', 2), frame('A', 1), attach('A'), release('B'), reaches('A', 1)}},
      {"another view's frame given while the first is hidden",
       {frame('A', 1), attach('A'), removed('A'), frame('B', 2), attach('A'), reaches('A', 1)}},
      {"the editor moves to a second view, and the first is released",
       {frame('A', 1), attach('A'), reaches('A', 1), removed('A'), frame('B', 2), attach('B'),
        reaches('B', 2), release('A'), reaches('B', 2)}},
      {"the showing view given another frame",
       {frame('A', 1), attach('A'), frame('A', 2), reaches('A', 2)}},
      {"the showing view's frame taken away and given again",
       {frame('A', 1), attach('A'), frame('A', 0), quiet(), frame('A', 1), reaches('A', 1)}},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    Host h;
    std::map<char, IPlugView*> views;
    auto view = [&](char v) {
      IPlugView*& p = views[v];
      if (!p)
        p = h.host.controller->createView("editor");
      return p;
    };
    int round = 0, parents = 0;
    for (const Step& s : order.steps) {
      switch (s.op) {
      case Op::frame:
        EXPECT_EQ(view(s.view)->setFrame(s.frame ? &h.frames[s.frame - 1] : nullptr), kResultOk);
        break;
      case Op::attach:
      case Op::refused:
        EXPECT_EQ(Host::attach(view(s.view), uintptr_t(0x100 + ++parents)),
                  s.op == Op::attach ? kResultOk : kResultFalse);
        break;
      case Op::removed:
        EXPECT_EQ(view(s.view)->removed(), kResultOk);
        break;
      case Op::release:
        view(s.view)->release();
        views.erase(s.view);
        break;
      case Op::reaches:
        expectReaches(h, view(s.view), s.frame, ++round);
        break;
      case Op::quiet:
        for (PlugFrame& f : h.frames)
          EXPECT_TRUE(f.runLoop.timers.empty());
        break;
      }
    }
    // The host drops what it holds without removed(): nothing stays
    // registered, and every reference taken on its objects comes back.
    for (auto& [name, v] : views)
      v->release();
    for (PlugFrame& f : h.frames) {
      EXPECT_TRUE(f.runLoop.timers.empty());
      EXPECT_EQ(f.refs, 1);
      EXPECT_EQ(f.runLoop.refs, 1);
    }
    EXPECT_EQ(h.effect->editor->refusals, 0);
  }
}

// Closing the editor drops the resize requests still waiting: nobody waits
// for their answer, and a refusal would show on the editor when it opens
// again. The end of a gesture the closing cut short still reaches the host.
TEST(ViewCallOrders, ClosingDropsWaitingResizeRequests) {
  Host h;
  IPlugView* view = h.newView();
  ASSERT_EQ(Host::attach(view, 77), kResultOk);
  dragAndResize(*h.effect, 0.25, 600);
  ASSERT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(h.frames[0].calls, 0) << "a size asked for a window that is gone";
  EXPECT_EQ(h.effect->editor->refusals, 0);
  EXPECT_EQ(h.count('b', TestEffect::kGain), 1);
  EXPECT_EQ(h.count('e', TestEffect::kGain), 1);

  ASSERT_EQ(Host::attach(view, 78), kResultOk);
  h.serve([] { return false; }, kFewTurns);
  EXPECT_EQ(h.frames[0].calls, 0);
  EXPECT_EQ(h.effect->editor->refusals, 0);
  view->removed();
  view->release();
}

// A host that closes the editor from inside one of the calls the editor's
// delivery makes: the close cuts a drag short, and the end of that drag,
// with whatever the delivery still had to make, reaches the host before
// removed() returns. Nothing of that editor reaches the host afterwards,
// neither from the interrupted delivery nor at the next opening, and no
// resize is answered to a window that is gone.
TEST(ViewCallOrders, AClosingInsideAHostCallEndsTheGestureItCutShort) {
  const struct {
    const char* what;
    char closesIn; // 'b' beginEdit, 'p' performEdit, 'r' resizeView
    int resizeRequests;
  } cases[] = {{"removed() inside beginEdit", 'b', 0},
               {"removed() inside performEdit", 'p', 0},
               {"removed() inside resizeView", 'r', 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host h;
    // A refusal that came after the close would show on the editor when
    // it opens again.
    h.frames[0].answer = kResultFalse;
    IPlugView* view = h.newView();
    ASSERT_EQ(Host::attach(view, 77), kResultOk);
    auto* gain = static_cast<LinearFloatParameter*>(h.effect->param(TestEffect::kGain));
    h.effect->editor->onClose = [&] { gain->endParamEdit(); };
    // The user holds a drag on Gain and has pulled the resizer.
    std::thread([&] {
      gain->beginParamEdit();
      gain->setFromGUINormalized(0.3);
      EXPECT_TRUE(h.effect->editor->client->queueResizeRequest(600, 450));
    }).join();

    size_t callsAtClose = 0;
    bool closed = false;
    auto close = [&] {
      if (closed)
        return;
      closed = true;
      EXPECT_EQ(view->removed(), kResultOk);
      callsAtClose = h.handler.calls.size();
    };
    h.handler.inHost = [&](char kind) {
      if (kind == c.closesIn)
        close();
    };
    h.frames[0].inHost = [&] {
      if (c.closesIn == 'r')
        close();
    };
    ASSERT_GE(h.serve([&] { return closed; }, kFewTurns), 0);
    h.handler.inHost = nullptr;
    h.frames[0].inHost = nullptr;
    h.effect->editor->onClose = nullptr;
    EXPECT_EQ(h.count('b', TestEffect::kGain), 1);
    EXPECT_EQ(h.count('p', TestEffect::kGain), 1);
    EXPECT_EQ(h.count('e', TestEffect::kGain), 1) << "the end of the drag the close cut short";
    EXPECT_EQ(callsAtClose, h.handler.calls.size()) << "calls that reached the host after the close";
    EXPECT_EQ(h.frames[0].calls, c.resizeRequests);
    EXPECT_EQ(h.effect->editor->resizes, 0);
    EXPECT_EQ(h.effect->editor->refusals, 0);

    // The next opening starts clean.
    ASSERT_EQ(Host::attach(view, 78), kResultOk);
    h.serve([] { return false; }, kFewTurns);
    EXPECT_EQ(h.handler.calls.size(), callsAtClose);
    EXPECT_EQ(h.frames[0].calls, c.resizeRequests);
    view->removed();
    view->release();
  }
}

// A host that lets the editor's calls wait: one without a run loop (the
// calls leave when the editor closes), or one whose UI thread is busy while
// the user works (they leave at its next turn). Two long drags on Gain and a
// click on Flip meanwhile reach it with every gesture balanced and each
// parameter's last value; the queue stays bounded.
TEST(ViewCallOrders, AHostThatServesLateGetsBalancedGesturesAndTheLastValues) {
  for (bool runLoop : {false, true}) {
    SCOPED_TRACE(runLoop ? "a busy run loop" : "no run loop");
    Host h;
    h.frames[0].offersRunLoop = runLoop;
    IPlugView* view = h.newView();
    ASSERT_EQ(Host::attach(view, 77), kResultOk);
    std::thread editor([&] {
      auto* gain = static_cast<LinearFloatParameter*>(h.effect->param(TestEffect::kGain));
      for (int steps : {3000, 2000}) {
        gain->beginParamEdit();
        for (int i = 1; i <= steps; ++i)
          gain->setFromGUINormalized(double(i % 1000) / 1000.0);
        gain->endParamEdit();
      }
      auto* flip = static_cast<BoolParameter*>(h.effect->param(TestEffect::kFlip));
      flip->beginParamEdit();
      flip->toggleFromGUI();
      flip->endParamEdit();
    });
    editor.join();
    if (runLoop)
      EXPECT_GE(h.serve([&] { return h.count('e', TestEffect::kFlip) > 0; }, kFewTurns), 0);
    else
      view->removed();
    std::printf("%s: begin %d, perform %d, end %d\n", runLoop ? "busy run loop" : "no run loop",
                h.count('b', TestEffect::kGain) + h.count('b', TestEffect::kFlip),
                h.count('p', TestEffect::kGain) + h.count('p', TestEffect::kFlip),
                h.count('e', TestEffect::kGain) + h.count('e', TestEffect::kFlip));
    // Per parameter: gestures alternate begin, end, and the last value the
    // host saw is the parameter's own.
    for (uint32 id : {uint32(TestEffect::kGain), uint32(TestEffect::kFlip)}) {
      SCOPED_TRACE(id);
      int open = 0;
      double last = -1;
      for (const auto& c : h.handler.calls) {
        if (c.id != id)
          continue;
        if (c.kind == 'b')
          EXPECT_EQ(open++, 0);
        else if (c.kind == 'e')
          EXPECT_EQ(--open, 0);
        else if (c.kind == 'p')
          last = c.value;
        EXPECT_EQ(c.thread, h.uiThread);
      }
      EXPECT_EQ(open, 0);
      EXPECT_GE(h.count('b', id), 1);
      EXPECT_FLOAT_EQ(float(last), float(h.effect->param(int(id))->getNormalized()));
    }
    if (runLoop)
      view->removed();
    view->release();
  }
}

} // namespace
} // namespace quadrel::vst3::test
