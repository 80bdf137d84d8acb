#pragma once
// Parameter edits that the toolkit's widgets make whatever the kind of
// their parameter. [event] [ui]
#include "quadrel/client/params.h"

namespace quadrel {

// Sets the parameter's default (setFromGUI of its kind: Float, Integer or
// Enum, Bool) in a complete edit gesture of its own: what Alt-click and a
// double click do.
inline void setDefaultInOwnGesture(Parameter& p) {
  p.beginParamEdit();
  if (auto* f = dynamic_cast<FloatParameter*>(&p))
    f->setFromGUI(f->defaultValue());
  else if (auto* i = dynamic_cast<IntegerParameter*>(&p))
    i->setFromGUI(i->defaultValue());
  else if (auto* b = dynamic_cast<BoolParameter*>(&p))
    b->setFromGUI(b->defaultValue());
  p.endParamEdit();
}

// setFromGUINormalized of a Float or Integer parameter; other kinds take
// nothing.
inline void setNormalizedFromGUI(Parameter& p, double normalized) {
  if (auto* f = dynamic_cast<FloatParameter*>(&p))
    f->setFromGUINormalized(normalized);
  else if (auto* i = dynamic_cast<IntegerParameter*>(&p))
    i->setFromGUINormalized(normalized);
}

} // namespace quadrel
