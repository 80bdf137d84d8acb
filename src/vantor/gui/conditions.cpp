/*
 * Keeps up to two condition slots on integer or boolean parameters and folds them into one atomic
 * enabled state. add fills a slot and registers the widget's listener. recompute re-evaluates the
 * slots after any condition changes. enableAll writes the required values through the GUI path, so
 * the parameters' own listener calls then drive recompute.
 */
#include "vantor/gui/conditions.h"

#include "quadrel/core/check.h"

namespace quadrel {

bool WidgetConditions::add(Parameter* param, int requiredValue, IParameterListener* listener,
                           UIContext* context) {
  Slot* free = nullptr;
  for (Slot& s : slots_)
    if (!s.get()) {
      free = &s;
      break;
    }
  if (!free)
    fatalError("conditional widget: more than two conditions");
  // Both casts are stored so that current and enableAll can branch on whichever pointer is
  // non-null without casting again.
  free->integer = dynamic_cast<IntegerParameter*>(param);
  free->boolean = dynamic_cast<BoolParameter*>(param);
  if (!free->integer && !free->boolean)
    fatalError("conditional widget: a condition on neither an IntegerParameter nor a BoolParameter");
  free->required = requiredValue;
  free->param.store(param, std::memory_order_release);
  context->listen(param, listener);
  return recompute();
}

void WidgetConditions::removeListener(IParameterListener* listener, UIContext* context) {
  for (Slot& s : slots_)
    if (Parameter* p = s.get())
      context->stopListening(p, listener);
}

bool WidgetConditions::isCondition(const Parameter* p) const {
  for (const Slot& s : slots_)
    if (p && s.get() == p)
      return true;
  return false;
}

int WidgetConditions::Slot::current() const {
  ScopedLock lock(get()->mutex());
  return integer ? integer->readValue() : (boolean->readValue() ? 1 : 0);
}

int WidgetConditions::computeFromValues() const {
  for (const Slot& s : slots_)
    if (s.get() && s.current() != s.required)
      return 0;
  return 1;
}

bool WidgetConditions::recompute() {
  bool changed = false;
  for (;;) {
    const int e = computeFromValues();
    if (enabledState_.exchange(e, std::memory_order_acq_rel) != e)
      changed = true;
    // A value may have moved while e was being published; looping until two reads agree leaves the
    // newest state stored.
    if (computeFromValues() == e)
      return changed;
  }
}

void WidgetConditions::enableAll() {
  for (Slot& s : slots_) {
    Parameter* p = s.get();
    // Conditions already met are skipped, so no gesture reaches the host for them.
    if (!p || s.current() == s.required)
      continue;
    p->beginParamEdit();
    if (s.integer)
      s.integer->setFromGUI(s.required);
    else
      s.boolean->setFromGUI(s.required > 0);
    p->endParamEdit();
  }
}

} // namespace quadrel
