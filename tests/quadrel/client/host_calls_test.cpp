// The queue of the editor's host calls when the host takes them late: it
// compacts itself at its capacity without losing what the calls mean.
#include "quadrel/client/host_calls.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quadrel {
namespace {

// Pushes a script of calls, "b0" (begin on 0), "v0=7" (value 7 on 0), "e0"
// (end), "r600" (resize to 600 x 400), and returns what the host would take,
// in the same words.
std::string through(HostCallQueue& q, const std::string& script) {
  std::istringstream in(script);
  std::string word;
  while (in >> word) {
    const int param = std::stoi(word.substr(1));
    switch (word[0]) {
    case 'b': q.beginEdit(param); break;
    case 'e': q.endEdit(param); break;
    case 'v': q.automate(param, std::stof(word.substr(word.find('=') + 1))); break;
    case 'r': q.resize(param, 400); break;
    }
  }
  Vec<HostCallQueue::Call> calls;
  q.takeAll(calls);
  std::ostringstream out;
  for (const HostCallQueue::Call& c : calls) {
    if (out.tellp() > 0)
      out << ' ';
    switch (c.kind) {
    case HostCallQueue::Kind::beginEdit: out << 'b' << c.param; break;
    case HostCallQueue::Kind::endEdit: out << 'e' << c.param; break;
    case HostCallQueue::Kind::automate: out << 'v' << c.param << '=' << c.value; break;
    case HostCallQueue::Kind::resize: out << 'r' << c.width << 'x' << c.height; break;
    }
  }
  return out.str();
}

TEST(HostCallQueue, CompactsAtItsCapacityKeepingWhatTheCallsMean) {
  struct Case {
    const char* what;
    const char* script;
    const char* taken;
  };
  // Capacity 8: compaction runs when a ninth call comes.
  const Case cases[] = {
      {"below capacity everything reaches the host", "b0 v0=1 v0=2 e0 r600 r700",
       "b0 v0=1 v0=2 e0 r700x400"},
      {"a long drag keeps its last values", "b0 v0=1 v0=2 v0=3 v0=4 v0=5 v0=6 v0=7 v0=8 v0=9 e0",
       "b0 v0=7 v0=8 v0=9 e0"},
      {"gestures on several parameters all stay",
       "b0 v0=1 v0=2 v0=3 e0 b1 v1=1 v1=2 v1=3 e1", "b0 v0=3 e0 b1 v1=2 v1=3 e1"},
      {"an end whose begin left earlier, then a drag",
       "v0=1 e0 b0 v0=2 v0=3 v0=4 v0=5 v0=6 e0", "v0=1 e0 b0 v0=6 e0"},
      {"many clicks on one parameter join into a gesture with the last value",
       "b2 v2=1 e2 b2 v2=2 e2 b2 v2=3 e2 b2 v2=4 e2 b2 v2=5 e2", "b2 v2=5 e2"},
      {"nested gestures join pair by pair",
       "b0 b0 v0=1 e0 e0 b0 b0 v0=2 e0 e0 b0 b0 v0=3 e0 e0", "b0 b0 v0=3 e0 e0"},
      {"a waiting resize keeps its place and takes the newest size",
       "b0 r600 v0=1 v0=2 v0=3 v0=4 v0=5 v0=6 r800 v0=7 e0", "b0 r800x400 v0=6 v0=7 e0"},
  };
  for (const Case& c : cases) {
    HostCallQueue q(8);
    EXPECT_EQ(through(q, c.script), c.taken) << c.what;
    EXPECT_TRUE(q.empty());
  }
}

// Gestures left open on more parameters than compaction can shrink: the
// queue refuses a resize request rather than dropping it unseen, keeps
// every begin, and takes resize requests again once the host took the rest.
TEST(HostCallQueue, AResizeThatFindsTheQueueFullIsRefused) {
  HostCallQueue q(4);
  for (int p = 0; p < 6; ++p)
    q.beginEdit(p);
  EXPECT_FALSE(q.resize(600, 400));
  EXPECT_EQ(through(q, ""), "b0 b1 b2 b3 b4 b5");
  EXPECT_TRUE(q.resize(600, 400));
  q.dropResizes();
  EXPECT_TRUE(q.empty());
}

} // namespace
} // namespace quadrel
