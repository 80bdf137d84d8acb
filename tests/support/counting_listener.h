#pragma once
// A parameter listener that counts the changes it hears and ignores the
// gestures and hovers, for tests that check whether a host call reaches the
// editor's side.
#include "quadrel/client/params.h"

namespace quadrel::test {

class CountingListener : public IParameterListener {
public:
  void onParameterChanged(Parameter*) override { ++changes; }
  void onBeginParameterEdit(Parameter*) override {}
  void onEndParameterEdit(Parameter*) override {}
  void onBeginParameterHover(Parameter*) override {}
  void onEndParameterHover(Parameter*) override {}
  int changes = 0;
};

} // namespace quadrel::test
