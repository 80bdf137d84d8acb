#include "quadrel/client/host_calls.h"

namespace quadrel {

HostCallQueue::HostCallQueue(size_t capacity)
    : capacity_(capacity > 0 ? capacity : 1), compactAt_(capacity_) {
  mutex_.lazyThreadSafeInitialization();
}

void HostCallQueue::beginEdit(int param) {
  ScopedLock lock(mutex_);
  append({Kind::beginEdit, param});
}

void HostCallQueue::automate(int param, float value) {
  ScopedLock lock(mutex_);
  append({Kind::automate, param, value});
}

void HostCallQueue::endEdit(int param) {
  ScopedLock lock(mutex_);
  append({Kind::endEdit, param});
}

bool HostCallQueue::resize(int width, int height) {
  const Call call{Kind::resize, 0, 0.0f, width, height};
  ScopedLock lock(mutex_);
  for (Call& c : calls_)
    if (c.kind == Kind::resize) {
      c = call;
      return true;
    }
  if (calls_.length() >= capacity_)
    compact();
  if (calls_.length() >= capacity_)
    return false;
  calls_.append(call);
  return true;
}

void HostCallQueue::append(const Call& call) {
  if (calls_.length() >= compactAt_) {
    compact();
    // What could not be removed is kept (it is bounded by the parameters);
    // compacting again waits until that much has come on top of it.
    compactAt_ = calls_.length() * 2 > capacity_ ? calls_.length() * 2 : capacity_;
  }
  calls_.append(call);
}

void HostCallQueue::compact() {
  // Values first: every gesture stays. Only a host that let a great many
  // gestures pile up sees some of them joined.
  markScratch();
  markEarlierValues();
  removeMarked();
  if (calls_.length() > capacity_ / 2) {
    markScratch();
    markJoinedGestures();
    markEarlierValues();
    removeMarked();
  }
}

void HostCallQueue::markScratch() {
  int32_t params = 0;
  for (const Call& c : calls_)
    if (c.kind != Kind::resize && c.param >= params)
      params = c.param + 1;
  dropped_.resize(calls_.length());
  earlierEnd_.resize(calls_.length());
  openEnd_.resize(size_t(params));
  valueKept_.resize(size_t(params));
  for (uint8_t& d : dropped_)
    d = 0;
  for (int32_t& e : openEnd_)
    e = -1;
  for (uint8_t& k : valueKept_)
    k = 0;
}

// Calls that name no parameter stay as they are.
static bool namesAParameter(const HostCallQueue::Call& c) {
  return c.kind != HostCallQueue::Kind::resize && c.param >= 0;
}

void HostCallQueue::markJoinedGestures() {
  // An end followed by a begin on the same parameter: one longer gesture.
  // The ends not yet joined form a stack per parameter, so that nested
  // gestures (b b e e b b e e) join pair by pair instead of piling up.
  for (size_t i = 0; i < calls_.length(); ++i) {
    const Call& c = calls_[i];
    if (!namesAParameter(c))
      continue;
    int32_t& end = openEnd_[size_t(c.param)];
    if (c.kind == Kind::endEdit) {
      earlierEnd_[i] = end;
      end = int32_t(i);
    } else if (c.kind == Kind::beginEdit && end >= 0) {
      dropped_[size_t(end)] = 1;
      dropped_[i] = 1;
      end = earlierEnd_[size_t(end)];
    }
  }
}

void HostCallQueue::markEarlierValues() {
  // Between two of a parameter's begins and ends, only its last value.
  for (size_t i = calls_.length(); i-- > 0;) {
    const Call& c = calls_[i];
    if (!namesAParameter(c) || dropped_[i])
      continue;
    uint8_t& kept = valueKept_[size_t(c.param)];
    if (c.kind != Kind::automate)
      kept = 0;
    else if (kept)
      dropped_[i] = 1;
    else
      kept = 1;
  }
}

void HostCallQueue::removeMarked() {
  size_t out = 0;
  for (size_t i = 0; i < calls_.length(); ++i)
    if (!dropped_[i])
      calls_[out++] = calls_[i];
  calls_.resize(out);
}

void HostCallQueue::takeAll(Vec<Call>& out) {
  ScopedLock lock(mutex_);
  out.appendN(calls_.data(), calls_.length());
  calls_.clear();
  compactAt_ = capacity_;
}

void HostCallQueue::dropResizes() {
  ScopedLock lock(mutex_);
  for (size_t i = 0; i < calls_.length(); ++i)
    if (calls_[i].kind == Kind::resize) {
      for (size_t j = i + 1; j < calls_.length(); ++j)
        calls_[j - 1] = calls_[j];
      calls_.popBack();
      return; // there is at most one
    }
}

bool HostCallQueue::empty() {
  ScopedLock lock(mutex_);
  return calls_.empty();
}

} // namespace quadrel
