// The VST3 module's entry points for the effect chosen by the build (see
// CMakeLists.txt).
#include "quadrel/vst3/vst3main.h"

#include ZORVANE_VST3_EFFECT_HEADER

QUADREL_VST3_ENTRY_POINT(ZORVANE_VST3_EFFECT_CLASS)
