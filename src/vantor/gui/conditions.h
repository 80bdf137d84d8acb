#pragma once
// WidgetConditions: what enables a conditional widget (UICondKnob,
// UICondSwitch): up to two (parameter, required value) pairs on integer or
// boolean parameters. The widget is enabled while every pair holds; while
// disabled it draws in substitute colours, may refuse clicks, and may
// switch the unmet conditions on when the user operates it.
//
// The state is -1 until the first condition is added (a widget without
// conditions counts as disabled), then 0 (disabled) or 1 (enabled).
//
// Thread safety
//   recompute is [any]: the widget calls it from its parameter listener,
//   possibly on the audio thread. It reads each condition parameter under
//   the parameter's own mutex, publishes the state with an atomic exchange
//   and then reads the values again: when a change raced with it (another
//   thread published a state computed from older values), it computes
//   again, so the last recompute to finish always leaves the state of the
//   latest values. Drawing reads the state without a lock [worker].
//   add and removeListener are [ui]; enableAll and clicksBlocked [event].
#include "quadrel/client/params.h"
#include "quadrel/gui/context.h"
#include "quadrel/gui/element.h"

#include <atomic>

namespace quadrel {

class WidgetConditions {
public:
  static constexpr int kMaxConditions = 2;

  // Stores the pair in the first free slot and makes `listener` hear of
  // `param` through the widget's context. A parameter of another kind than IntegerParameter or
  // BoolParameter, or a third condition, is a programming error that ends
  // the process. Then recomputes; true when the state changed. [ui]
  bool add(Parameter* param, int requiredValue, IParameterListener* listener, UIContext* context);
  // Stops `listener` hearing of every condition parameter. [ui]
  void removeListener(IParameterListener* listener, UIContext* context);

  bool isCondition(const Parameter* p) const;
  // Recomputes the state; true when it changed. [any]
  bool recompute();
  // -1 before the first condition, 0 disabled, 1 enabled. [any]
  int state() const { return enabledState_.load(std::memory_order_acquire); }
  bool enabled() const { return state() == 1; }

  // Gives every unmet condition its required value, each in a complete
  // edit gesture of its own (the host and the listeners hear of it; an
  // integer is clamped to its range, a boolean is true for a required value
  // above 0). [event]
  void enableAll();

  // The widget refuses clicks while not enabled. [event]
  bool clicksBlocked = false;

private:
  // A slot is published by storing `param` last (release): a listener
  // call on another thread sees either no condition or a complete one.
  struct Slot {
    std::atomic<Parameter*> param{nullptr};
    IntegerParameter* integer = nullptr;
    BoolParameter* boolean = nullptr;
    int required = 0;
    Parameter* get() const { return param.load(std::memory_order_acquire); }
    int current() const; // under the parameter's mutex
  };
  int computeFromValues() const;

  Slot slots_[kMaxConditions];
  std::atomic<int> enabledState_{-1};
};

// A parameter-bound widget (UIKnob, UIOnOffSwitch) made conditional: it
// listens to its condition parameters too, recomputes its state when one
// changes (marking itself dirty only when the state changed), and refuses
// clicks while disabled once blockClicksUnlessEnabled was called.
template <class Widget>
class ConditionalWidget : public Widget {
public:
  using Widget::Widget;
  ~ConditionalWidget() override { conditions_.removeListener(this, this->context); } // [ui]

  bool contains(int x, int y) override { // [event]
    if (conditions_.clicksBlocked && !isEnabled())
      return false;
    return Widget::contains(x, y);
  }
  void onParameterChanged(Parameter* p) override { // [any]
    if (conditions_.isCondition(p))
      recomputeCondition();
    else
      Widget::onParameterChanged(p);
  }

  // At most two; `p` an IntegerParameter or a BoolParameter. [ui]
  virtual void addCondition(Parameter* p, int requiredValue) {
    if (conditions_.add(p, requiredValue, this, this->context))
      this->setDirtyWhole();
  }
  virtual void blockClicksUnlessEnabled() { conditions_.clicksBlocked = true; } // [ui]

  void recomputeCondition() { // [any]
    if (conditions_.recompute())
      this->setDirtyWhole();
  }
  void enableAllConditions() { conditions_.enableAll(); } // [event]
  bool isEnabled() const { return conditions_.enabled(); } // [any]

protected:
  WidgetConditions conditions_;
};

} // namespace quadrel
