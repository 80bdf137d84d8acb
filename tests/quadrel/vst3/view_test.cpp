// The plug view over an editor double, and the host command that carries the
// editor's gestures and resize requests to the host.
#include "host_doubles.h"
#include "test_effect.h"
#include "test_host.h"

#include "quadrel/vst3/view.h"
#include "quadrel/vst3/vst3client.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quadrel::vst3::test {
namespace {

struct Fixture {
  explicit Fixture(TestEffectConfig config = {}, const char16_t* hostName = u"Ardour")
      : app(hostName), vst(mallocNew<VST3Client>(createClient<TestEffect>(config))),
        host(static_cast<IAudioProcessor*>(vst)), effect(static_cast<TestEffect*>(&vst->client())) {
    EXPECT_EQ(host.component->initialize(&app), kResultOk);
  }
  ~Fixture() { host.component->terminate(); }

  HostApplication app;
  VST3Client* vst;
  TestHost host;
  TestEffect* effect;
};

// View names are matched exactly: a capitalised name, a longer name, the empty string and null all
// give no view.
TEST(View, IsMadeOnlyForTheEditorName) {
  Fixture f;
  for (const char* name : {"Editor", "editor2", "", static_cast<const char*>(nullptr)})
    EXPECT_EQ(f.host.controller->createView(name), nullptr) << (name ? name : "null");
  IPlugView* a = f.host.controller->createView("editor");
  IPlugView* b = f.host.controller->createView("editor");
  ASSERT_NE(a, nullptr);
  // Views are not shared: each createView call returns a fresh object with its own reference
  // count.
  EXPECT_NE(a, b) << "every call makes a new view";
  void* obj = nullptr;
  // A successful queryInterface writes the view itself to obj and adds a reference, so after the
  // two successful queries below a holds 3 references (1 from createView plus 2), which the three
  // releases count down as 2, 1, 0.
  EXPECT_EQ(a->queryInterface(IPlugView::iid.bytes, &obj), kResultOk);
  EXPECT_EQ(obj, a);
  EXPECT_EQ(a->queryInterface(FUnknown::iid.bytes, &obj), kResultOk);
  // A refused interface leaves obj null rather than keeping the earlier pointer, and adds no
  // reference.
  EXPECT_EQ(a->queryInterface(IPlugFrame::iid.bytes, &obj), kNoInterface);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(a->release(), 2u);
  EXPECT_EQ(a->release(), 1u);
  EXPECT_EQ(a->release(), 0u);
  // b was never queried, so its single reference from createView is its last.
  EXPECT_EQ(b->release(), 0u);

  // With hasGUI off the controller offers no view at all, not even for the valid name.
  Fixture noGui({.hasGUI = false});
  EXPECT_EQ(noGui.host.controller->createView("editor"), nullptr);
}

TEST(View, OpensAndClosesTheEditorInTheHostWindow) {
  Fixture f;
  IPlugView* view = f.host.controller->createView("editor");
  // Only X11 embedding is accepted; attached with any other platform type, or with a null parent,
  // is refused.
  EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultOk);
  EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultFalse);
  EXPECT_EQ(view->isPlatformTypeSupported("NSView"), kResultFalse);
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(77)), "NSView"), kResultFalse);
  EXPECT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kInvalidArgument);
  // The editor is created lazily, so a refused attach must leave the effect without one.
  EXPECT_EQ(f.effect->editor, nullptr) << "a refused attach creates no editor";

  // The rectangle starts non-zero so the test proves getSize writes every field.
  ViewRect r{5, 5, 5, 5};
  // Asking for the size is enough to create the editor; its size is 400 by 300 at the origin.
  ASSERT_EQ(view->getSize(&r), kResultOk);
  ASSERT_NE(f.effect->editor, nullptr) << "getSize creates the editor";
  FakeGraphics* editor = f.effect->editor;
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(r.bottom, 300);

  // A good attach opens the editor once, inside the given parent, with the X11 backend and the
  // effect as its client.
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(77)), "X11EmbedWindowID"), kResultOk);
  EXPECT_EQ(editor->opens, 1);
  EXPECT_EQ(editor->lastParent, reinterpret_cast<void*>(uintptr_t(77)));
  EXPECT_EQ(editor->lastBackend, GraphicsBackend::x11);
  EXPECT_EQ(editor->client, static_cast<IClient*>(f.effect));
  // A second attach while the editor is open is refused without reopening it.
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(78)), "X11EmbedWindowID"), kResultFalse)
      << "attached twice without removed";
  EXPECT_EQ(editor->opens, 1);

  // right - left is INT32_MAX - INT32_MIN, which does not fit in 32 bits, so the width saturates
  // at INT32_MAX; bottom - top is negative and becomes a height of 0.
  ViewRect huge{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN};
  EXPECT_EQ(view->onSize(&huge), kResultOk); // no overflow on the way
  EXPECT_EQ(editor->width, INT32_MAX);
  EXPECT_EQ(editor->height, 0);
  ViewRect big{0, 0, 600, 450};
  EXPECT_EQ(view->onSize(&big), kResultOk);
  EXPECT_EQ(editor->width, 600);
  EXPECT_EQ(view->canResize(), kResultOk);

  // removed closes the editor but keeps the object, so the next attach reopens the same editor
  // with the width it last had.
  ASSERT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(editor->closes, 1);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(78)), "X11EmbedWindowID"), kResultOk);
  EXPECT_EQ(f.effect->editor, editor) << "the same editor reopens";
  EXPECT_EQ(editor->lastParent, reinterpret_cast<void*>(uintptr_t(78)));
  EXPECT_EQ(editor->opens, 2);
  EXPECT_EQ(editor->width, 600) << "and keeps its state";
  EXPECT_EQ(view->removed(), kResultOk);
  // Wheel and key events are left to the host (kResultFalse), while focus changes are accepted.
  EXPECT_EQ(view->onWheel(1.0f), kResultFalse);
  EXPECT_EQ(view->onKeyDown(u'a', 0, 0), kResultFalse);
  EXPECT_EQ(view->onFocus(1), kResultOk);

  // An editor that makes no window: nothing to embed, and it is closed again.
  editor->makesWindow = false;
  // The open is counted (3) and the editor is closed again at once, so closes also reaches 3: one
  // per removed plus this one.
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(79)), "X11EmbedWindowID"), kResultFalse);
  EXPECT_EQ(editor->opens, 3);
  EXPECT_EQ(editor->closes, 3);
  view->release();
}

// Ardour snaps 580x420 up to 600x450 and 100x100 to 400x300; REAPER gets the editor's current
// 400x300 back unchanged. Near the int limits the rectangle keeps whichever corner leaves room,
// and an inverted rectangle is rebuilt from its left/top.
TEST(View, ProposedSizesSnapToValidOnesExceptInReaper) {
  struct Case {
    const char16_t* host;
    ViewRect proposal;
    ViewRect answer;
  };
  const Case cases[] = {
      {u"Ardour", {10, 20, 10 + 580, 20 + 420}, {10, 20, 10 + 600, 20 + 450}},
      {u"Ardour", {0, 0, 100, 100}, {0, 0, 400, 300}},
      {u"REAPER", {10, 20, 10 + 580, 20 + 420}, {10, 20, 10 + 400, 20 + 300}},
      // Corners near the int limits: no overflow, the rectangle kept inside.
      {u"Ardour", {INT32_MIN, 0, INT32_MAX, 300}, {INT32_MIN, 0, INT32_MIN + 800, 600}},
      {u"Ardour", {INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX},
       {INT32_MAX - 400, INT32_MAX - 300, INT32_MAX, INT32_MAX}},
      {u"Ardour", {100, 100, INT32_MIN, INT32_MIN}, {100, 100, 500, 400}},
  };
  for (const Case& c : cases) {
    // Each case needs its own fixture because the host's name is taken when the component is
    // initialized.
    Fixture f({}, c.host);
    IPlugView* view = f.host.controller->createView("editor");
    ViewRect r = c.proposal;
    ASSERT_EQ(view->checkSizeConstraint(&r), kResultOk);
    EXPECT_EQ(r.left, c.answer.left);
    EXPECT_EQ(r.top, c.answer.top);
    EXPECT_EQ(r.right, c.answer.right);
    EXPECT_EQ(r.bottom, c.answer.bottom);
    view->release();
  }
}

// The editor's resize requests reach the frame on the host's run loop, not
// on the editor's threads; the host's answer decides the window's size.
TEST(View, ResizeRequestsGoThroughTheBoundFrameOnTheRunLoop) {
  Fixture f;
  IPlugView* view = f.host.controller->createView("editor");
  Client& client = f.vst->client();
  // With no view showing the editor there is no frame to call, so a resize through the frame
  // fails.
  EXPECT_FALSE(f.vst->resizeThroughFrame(600, 450)) << "no view shows the editor";
  PlugFrame frame;
  frame.resizesView = true;
  ASSERT_EQ(view->setFrame(&frame), kResultOk);
  // The frame double starts with one reference of its own; setFrame adds the view's.
  EXPECT_EQ(frame.refs, 2) << "the view holds its frame";
  // The run loop timer that drains resize requests is registered only while the view shows the
  // editor.
  EXPECT_TRUE(frame.runLoop.timers.empty()) << "no timer before the view shows the editor";
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(77)), "X11EmbedWindowID"), kResultOk);
  ASSERT_EQ(frame.runLoop.timers.size(), 1u);
  EXPECT_GT(frame.runLoop.lastInterval, 0u);
  FakeGraphics* editor = f.effect->editor;

  // Queuing returns true but calls nothing; only the timer tick delivers the request to
  // resizeView.
  EXPECT_TRUE(client.queueResizeRequest(600, 450)); // on the editor's thread: queued
  EXPECT_EQ(frame.calls, 0);
  frame.runLoop.tick();
  EXPECT_EQ(frame.calls, 1);
  EXPECT_EQ(frame.lastView, view);
  EXPECT_EQ(frame.lastRect.right, 600);
  EXPECT_EQ(frame.lastRect.bottom, 450);
  // The frame double answers by calling onSize back, which is what sets the editor's width; the
  // request itself changes nothing.
  EXPECT_EQ(editor->width, 600) << "the host confirmed through onSize";
  // When the host refuses, no onSize follows and the editor stays at the last confirmed 600.
  frame.answer = kResultFalse;
  EXPECT_TRUE(client.queueResizeRequest(800, 600));
  frame.runLoop.tick();
  EXPECT_EQ(frame.calls, 2);
  EXPECT_EQ(editor->width, 600) << "refused: the editor keeps the host's size";
  frame.answer = kResultOk;
  EXPECT_EQ(frame.refs, 2) << "a resize call gives back what it took";
  // removed unregisters the timer, so requests queued afterwards never reach the frame.
  view->removed();
  EXPECT_TRUE(frame.runLoop.timers.empty());
  client.queueResizeRequest(600, 450);
  client.deliverHostCalls();
  EXPECT_EQ(frame.calls, 2) << "no view shows the editor";
  EXPECT_EQ(frame.refs, 2) << "the view keeps its frame for its next attached";
  // The view has given back its reference to the run loop, leaving only the double's own.
  EXPECT_EQ(frame.runLoop.refs, 1);

  // A view dropped without removed() closes the editor and gives back its
  // frame and timer too.
  view->setFrame(&frame);
  ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(77)), "X11EmbedWindowID"), kResultOk);
  const int closes = editor->closes;
  // Releasing a view that is still attached does the work of removed: it closes the editor, drops
  // the timer and releases the frame.
  view->release();
  EXPECT_EQ(editor->closes, closes + 1);
  EXPECT_TRUE(frame.runLoop.timers.empty());
  client.queueResizeRequest(600, 450);
  client.deliverHostCalls();
  EXPECT_EQ(frame.calls, 2);
  // The frame is back to its own single reference.
  EXPECT_EQ(frame.refs, 1);
}

// One editor shows in one view: a second view is refused until the first
// is removed or released, so that no host is left with an empty parent.
TEST(View, OneViewShowsTheEditorAtATime) {
  Fixture f;
  IPlugView* first = f.host.controller->createView("editor");
  IPlugView* second = f.host.controller->createView("editor");
  void* parentA = reinterpret_cast<void*>(uintptr_t(77));
  void* parentB = reinterpret_cast<void*>(uintptr_t(88));
  ASSERT_EQ(first->attached(parentA, "X11EmbedWindowID"), kResultOk);
  FakeGraphics* editor = f.effect->editor;
  // The second attach is refused while the first view shows the editor, and the editor is not
  // reopened.
  EXPECT_EQ(second->attached(parentB, "X11EmbedWindowID"), kResultFalse);
  EXPECT_EQ(editor->opens, 1);
  ViewRect r{};
  EXPECT_EQ(second->getSize(&r), kResultOk) << "the second view still answers";
  EXPECT_EQ(second->removed(), kResultOk);
  // The second view never showed the editor, so its removed must not close the first view's
  // window.
  EXPECT_EQ(editor->closes, 0) << "removing the second leaves the first's window";
  // Releasing the attached first view closes the editor and frees it for the second.
  first->release(); // still attached
  EXPECT_EQ(editor->closes, 1);
  ASSERT_EQ(second->attached(parentB, "X11EmbedWindowID"), kResultOk);
  EXPECT_EQ(editor->lastParent, parentB);
  EXPECT_EQ(second->removed(), kResultOk);
  second->release();
}

TEST(View, EditorGesturesReachTheComponentHandler) {
  // Declared before the fixture so it is destroyed after it, since locals go in reverse order.
  ComponentHandler handler; // outlives the instance, as a host's does
  Fixture f;
  Client& client = f.vst->client();
  Parameter* gain = client.param(TestEffect::kGain);
  // With no handler set, begin and end are dropped, not kept for later: the flush below delivers
  // nothing and the handler later sees only the four calls made after it is set.
  gain->beginParamEdit(); // no handler yet: nothing to tell
  gain->endParamEdit();

  client.deliverHostCalls();

  ASSERT_EQ(f.host.controller->setComponentHandler(&handler), kResultOk);
  gain->beginParamEdit();
  static_cast<LinearFloatParameter*>(gain)->setFromGUINormalized(0.25);
  gain->endParamEdit();
  // Gestures made on the editor's thread are queued and reach the handler only on
  // deliverHostCalls.
  EXPECT_TRUE(handler.calls.empty()) << "the editor's gestures wait for the host's thread";
  static_cast<IntegerParameter*>(client.param(TestEffect::kSteps))->setFromGUINormalized(0.25);
  client.deliverHostCalls();
  // Begin, value, end for gain, then the value for steps, in the order they were made.
  ASSERT_EQ(handler.calls.size(), 4u);
  EXPECT_EQ(handler.calls[0].kind, 'b');
  EXPECT_EQ(handler.calls[1].kind, 'p');
  EXPECT_EQ(handler.calls[1].id, 0u);
  EXPECT_EQ(handler.calls[1].value, 0.25);
  EXPECT_EQ(handler.calls[2].kind, 'e');
  EXPECT_EQ(handler.calls[3].id, uint32(TestEffect::kSteps));
  EXPECT_EQ(handler.calls[3].value, 0.25);
  EXPECT_EQ(client.getPluginFormat(), PluginFormat::vst3);
  // The format is VST3, and the DAW is recognised as Ardour from the host application's name.
  EXPECT_EQ(client.getDAW(), DAW::ardour);
}

TEST(View, AViewThatOutlivesTheComponentStaysUsable) {
  HostApplication app(u"Ardour");
  IPlugView* view = nullptr;
  FakeGraphics* editor = nullptr;
  {
    VST3Client* vst = mallocNew<VST3Client>(createClient<TestEffect>());
    TestHost host(static_cast<IAudioProcessor*>(vst));
    host.component->initialize(&app);
    view = host.controller->createView("editor");
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(77)), "X11EmbedWindowID"), kResultOk);
    editor = static_cast<TestEffect*>(&vst->client())->editor;
    // terminate runs and the TestHost goes out of scope, releasing every interface it held; the
    // view's reference alone keeps the component alive.
    host.component->terminate();
  } // the host has released every interface of the component
  ViewRect r{};
  EXPECT_EQ(view->getSize(&r), kResultOk);
  EXPECT_EQ(r.right, 400);
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(editor->closes, 1);
  // The view holds the last reference, so this release frees the component and the editor.
  EXPECT_EQ(view->release(), 0u); // destroys the component and the editor (LeakSanitizer)
}

} // namespace
} // namespace quadrel::vst3::test
