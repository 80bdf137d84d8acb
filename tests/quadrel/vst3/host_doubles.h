#pragma once
// The host side of the VST3 interface, as small test objects: a memory
// stream, parameter-change queues, event lists, a host application, a
// component handler and a plug frame. They live on the test's stack; their
// reference counts are only recorded, so a test can check that the plug-in
// gives back every reference it took.
#include "quadrel/vst3/abi.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quadrel::vst3::test {

// Reference counting that never frees: the object belongs to the test.
template <class Interface>
class Counted : public Interface {
public:
  virtual ~Counted() = default; // after the interface's methods in the table
  tresult queryInterface(const char* iid, void** obj) override {
    if (Interface::iid.matches(iid) || FUnknown::iid.matches(iid)) {
      addRef();
      *obj = static_cast<Interface*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 addRef() override { return uint32(++refs); }
  uint32 release() override { return uint32(--refs); }

  int refs = 1; // the test's own reference
};

class MemoryStream final : public Counted<IBStream> {
public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}

  tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override {
    if (failReads || numBytes < 0)
      return kResultFalse;
    int64 n = std::min<int64>(numBytes, int64(data.size()) - pos);
    if (maxPerRead > 0)
      n = std::min<int64>(n, maxPerRead);
    if (n < 0)
      n = 0;
    if (n > 0)
      std::memcpy(buffer, data.data() + pos, size_t(n));
    pos += n;
    if (numBytesRead)
      *numBytesRead = int32(n);
    // Like most hosts' streams: a short read is still a success.
    return kResultOk;
  }
  tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
    if (failWritesAfter >= 0 && writes++ >= failWritesAfter)
      return kResultFalse;
    if (numBytes < 0)
      return kInvalidArgument;
    if (size_t(pos) + size_t(numBytes) > data.size())
      data.resize(size_t(pos) + size_t(numBytes));
    std::memcpy(data.data() + pos, buffer, size_t(numBytes));
    pos += numBytes;
    if (numBytesWritten)
      *numBytesWritten = numBytes;
    return kResultOk;
  }
  tresult seek(int64 to, int32 mode, int64* result) override {
    int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? pos : int64(data.size());
    if (base + to < 0)
      return kResultFalse;
    pos = base + to;
    if (result)
      *result = pos;
    return kResultOk;
  }
  tresult tell(int64* p) override {
    if (!p)
      return kInvalidArgument;
    *p = pos;
    return kResultOk;
  }

  std::vector<uint8_t> data;
  int64 pos = 0;
  bool failReads = false;
  int32 maxPerRead = 0; // above 0: no read delivers more bytes, as the interface allows
  int failWritesAfter = -1; // write calls that succeed before the rest fail
  int writes = 0;
};

class ParamQueue final : public Counted<IParamValueQueue> {
public:
  ParamQueue(ParamID id, std::vector<std::pair<int32, double>> points)
      : id_(id), points_(std::move(points)) {}

  ParamID getParameterId() override { return id_; }
  int32 getPointCount() override { return int32(points_.size()); }
  tresult getPoint(int32 index, int32& offset, ParamValue& value) override {
    if (index < 0 || index >= int32(points_.size()) || failingPoint == index)
      return kResultFalse;
    offset = points_[size_t(index)].first;
    value = points_[size_t(index)].second;
    return kResultOk;
  }
  tresult addPoint(int32, ParamValue, int32&) override { return kResultFalse; }

  int failingPoint = -1;

private:
  ParamID id_;
  std::vector<std::pair<int32, double>> points_;
};

class ParamChanges final : public Counted<IParameterChanges> {
public:
  void add(ParamID id, std::vector<std::pair<int32, double>> points) {
    queues.emplace_back(id, std::move(points));
  }
  int32 getParameterCount() override { return int32(queues.size()); }
  IParamValueQueue* getParameterData(int32 index) override {
    return index >= 0 && index < int32(queues.size()) ? &queues[size_t(index)] : nullptr;
  }
  IParamValueQueue* addParameterData(const ParamID&, int32&) override { return nullptr; }

  std::vector<ParamQueue> queues;
};

class EventList final : public Counted<IEventList> {
public:
  int32 getEventCount() override { return int32(events.size()); }
  tresult getEvent(int32 index, Event& e) override {
    if (index < 0 || index >= int32(events.size()))
      return kResultFalse;
    e = events[size_t(index)];
    return kResultOk;
  }
  tresult addEvent(Event& e) override {
    events.push_back(e);
    return kResultOk;
  }

  std::vector<Event> events;
};

class HostApplication final : public Counted<IHostApplication> {
public:
  explicit HostApplication(std::u16string n) : name(std::move(n)) {}

  tresult getName(String128 out) override {
    if (nameResult != kResultOk)
      return nameResult;
    std::memset(out, 0, sizeof(String128));
    std::memcpy(out, name.data(), std::min<size_t>(name.size(), 128) * sizeof(char16));
    return kResultOk;
  }
  tresult createInstance(char*, char*, void** obj) override {
    *obj = nullptr;
    return kNoInterface;
  }

  std::u16string name;
  tresult nameResult = kResultOk;
};

class ComponentHandler final : public Counted<IComponentHandler> {
public:
  struct Call {
    char kind; // 'b' begin, 'p' perform, 'e' end, 'r' restart
    uint32 id;
    double value;
    std::thread::id thread; // hosts take these on their UI thread only
  };

  tresult beginEdit(ParamID id) override { return record('b', id, 0); }
  tresult performEdit(ParamID id, ParamValue v) override { return record('p', id, v); }
  tresult endEdit(ParamID id) override { return record('e', id, 0); }
  tresult restartComponent(int32 flags) override { return record('r', uint32(flags), 0); }

  std::vector<Call> calls;
  // Runs after each call is recorded, still inside it, as a host's own
  // handling of the call does.
  std::function<void(char kind)> inHost;

private:
  tresult record(char kind, uint32 id, double v) {
    calls.push_back({kind, id, v, std::this_thread::get_id()});
    if (inHost)
      inHost(kind);
    return kResultOk;
  }
};

// The host's run loop: keeps the registered timers (with a reference, as a
// host may) and runs them when the test ticks, or serves them at their
// intervals on the test's thread as a host's UI loop does (serveUntil).
class RunLoop final : public Counted<IRunLoop> {
public:
  using Clock = std::chrono::steady_clock;

  tresult registerEventHandler(IEventHandler*, FileDescriptor) override { return kResultFalse; }
  tresult unregisterEventHandler(IEventHandler*) override { return kResultFalse; }
  tresult registerTimer(ITimerHandler* handler, TimerInterval ms) override {
    handler->addRef();
    timers.push_back(handler);
    due.push_back(Clock::now() + std::chrono::milliseconds(ms));
    intervals.push_back(ms);
    lastInterval = ms;
    return kResultOk;
  }
  tresult unregisterTimer(ITimerHandler* handler) override {
    for (size_t i = 0; i < timers.size(); ++i)
      if (timers[i] == handler) {
        timers.erase(timers.begin() + long(i));
        due.erase(due.begin() + long(i));
        intervals.erase(intervals.begin() + long(i));
        handler->release();
        return kResultOk;
      }
    return kInvalidArgument;
  }
  void tick() {
    const std::vector<ITimerHandler*> now = timers;
    for (ITimerHandler* t : now)
      t->onTimer();
  }

  // The time the earliest timer falls due; false without timers.
  bool nextDue(Clock::time_point* when) const {
    for (size_t i = 0; i < timers.size(); ++i)
      if (i == 0 || due[i] < *when)
        *when = due[i];
    return !timers.empty();
  }
  // Runs every timer due by `now`, each once, and counts the calls.
  void runDue(Clock::time_point now) {
    const std::vector<ITimerHandler*> snapshot = timers;
    for (ITimerHandler* t : snapshot)
      for (size_t i = 0; i < timers.size(); ++i) // a call may unregister others
        if (timers[i] == t && due[i] <= now) {
          due[i] = now + std::chrono::milliseconds(intervals[i]);
          ++served;
          t->onTimer();
          break;
        }
  }

  std::vector<ITimerHandler*> timers;
  std::vector<Clock::time_point> due;
  std::vector<TimerInterval> intervals;
  TimerInterval lastInterval = 0;
  int served = 0; // timer calls made by runDue
};

// The host's UI loop over the run loops it has handed out: waits for the
// earliest timer to fall due, runs what is due, and checks `until` after
// every turn, for at most `turns` turns. Returns the turns it took, or -1
// when `until` never held (at once when no timer is left to wait for).
template <class Until>
int serveUntil(std::initializer_list<RunLoop*> loops, Until until, int turns) {
  for (int turn = 0; turn <= turns; ++turn) {
    if (until())
      return turn;
    if (turn == turns)
      break;
    RunLoop::Clock::time_point next{};
    bool any = false;
    for (RunLoop* loop : loops) {
      RunLoop::Clock::time_point t;
      if (loop->nextDue(&t) && (!any || t < next))
        next = t;
      any = any || !loop->timers.empty();
    }
    if (!any)
      break;
    std::this_thread::sleep_until(next);
    const RunLoop::Clock::time_point now = RunLoop::Clock::now();
    for (RunLoop* loop : loops)
      loop->runDue(now);
  }
  return -1;
}

// A plug frame; with `offersRunLoop` it hands out its run loop as Linux
// hosts do.
class PlugFrame final : public Counted<IPlugFrame> {
public:
  tresult queryInterface(const char* iid, void** obj) override {
    if (offersRunLoop && IRunLoop::iid.matches(iid))
      return runLoop.queryInterface(iid, obj);
    return Counted<IPlugFrame>::queryInterface(iid, obj);
  }
  tresult resizeView(IPlugView* view, ViewRect* r) override {
    lastView = view;
    lastRect = *r;
    ++calls;
    threads.push_back(std::this_thread::get_id());
    if (inHost)
      inHost();
    if (delayMs > 0) // a host that takes its time
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (answer == kResultOk && resizesView)
      view->onSize(r); // as hosts confirm a resize they accept
    return answer;
  }

  IPlugView* lastView = nullptr;
  ViewRect lastRect{};
  int calls = 0;
  std::vector<std::thread::id> threads;
  int delayMs = 0;
  tresult answer = kResultOk;
  bool resizesView = false;
  bool offersRunLoop = true;
  std::function<void()> inHost; // runs inside resizeView, before the answer
  RunLoop runLoop;
};

// A 16-bit string from ASCII text, for comparisons.
inline std::u16string u16(const char* s) {
  std::u16string out;
  while (*s)
    out += char16(static_cast<unsigned char>(*s++));
  return out;
}

inline std::u16string fromString128(const char16* s) {
  std::u16string out;
  for (int i = 0; i < 128 && s[i]; ++i)
    out += s[i];
  return out;
}

} // namespace quadrel::vst3::test
