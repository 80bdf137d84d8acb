#include "vantor/gui/conditions.h"

#include "quadrel/core/check.h"

namespace quadrel {

bool WidgetConditions::add(Parameter* param, int requiredValue, IParameterListener* listener) {
  Slot* free = nullptr;
  for (Slot& s : slots_)
    if (!s.param) {
      free = &s;
      break;
    }
  if (!free)
    fatalError("conditional widget: more than two conditions");
  free->integer = dynamic_cast<IntegerParameter*>(param);
  free->boolean = dynamic_cast<BoolParameter*>(param);
  if (!free->integer && !free->boolean)
    fatalError("conditional widget: a condition on neither an IntegerParameter nor a BoolParameter");
  free->param = param;
  free->required = requiredValue;
  param->addListener(listener);
  return recompute();
}

void WidgetConditions::removeListener(IParameterListener* listener) {
  for (Slot& s : slots_)
    if (s.param)
      s.param->removeListener(listener);
}

bool WidgetConditions::isCondition(const Parameter* p) const {
  for (const Slot& s : slots_)
    if (s.param && s.param == p)
      return true;
  return false;
}

int WidgetConditions::Slot::current() const {
  ScopedLock lock(param->mutex());
  return integer ? integer->readValue() : (boolean->readValue() ? 1 : 0);
}

int WidgetConditions::computeFromValues() const {
  for (const Slot& s : slots_)
    if (s.param && s.current() != s.required)
      return 0;
  return 1;
}

bool WidgetConditions::recompute() {
  bool changed = false;
  for (;;) {
    const int e = computeFromValues();
    if (enabledState_.exchange(e, std::memory_order_acq_rel) != e)
      changed = true;
    if (computeFromValues() == e)
      return changed;
  }
}

void WidgetConditions::enableAll() {
  for (Slot& s : slots_) {
    if (!s.param || s.current() == s.required)
      continue;
    s.param->beginParamEdit();
    if (s.integer)
      s.integer->setFromGUI(s.required);
    else
      s.boolean->setFromGUI(s.required > 0);
    s.param->endParamEdit();
  }
}

} // namespace quadrel
