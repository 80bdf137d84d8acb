#pragma once
// The section of a widget: a BoolParameter that switches the group of
// controls the widget belongs to on and off. [event]
#include "quadrel/client/params.h"

namespace vantor {

// The section's value, read under its mutex; true without a section. [any]
inline bool sectionIsOn(const quadrel::BoolParameter* section) {
  if (!section)
    return true;
  quadrel::ScopedLock lock(section->mutex());
  return section->readValue();
}

// Switches an off section on in a complete edit gesture of its own, before
// the widget's own gesture begins. [event]
inline void enableSection(quadrel::BoolParameter* section) {
  if (!section || sectionIsOn(section))
    return;
  section->beginParamEdit();
  section->setFromGUI(true);
  section->endParamEdit();
}

} // namespace vantor
