#include "quadrel/client/host_calls.h"

#include "quadrel/core/check.h"

namespace quadrel {

void HostCallQueue::push(const Call& call) {
  ScopedLock lock(mutex_);
  if (call.kind == Kind::resize)
    for (Call& c : calls_)
      if (c.kind == Kind::resize) {
        c = call;
        return;
      }
  if (calls_.length() >= kMaxCalls) {
    // A host that never lets us deliver: a drag keeps its newest value.
    Call& last = calls_[calls_.length() - 1];
    if (call.kind == Kind::automate && last.kind == Kind::automate && last.index == call.index)
      last.value = call.value;
    QUADREL_CHECK_ONCE_RETURN(!"the host has not taken the editor's calls for a long time", );
    return;
  }
  calls_.append(call);
}

void HostCallQueue::takeAll(Vec<Call>& out) {
  out.clear();
  ScopedLock lock(mutex_);
  out.appendN(calls_.data(), calls_.length());
  calls_.clear();
}

bool HostCallQueue::empty() {
  ScopedLock lock(mutex_);
  return calls_.empty();
}

} // namespace quadrel
