// The LV2 library's entry points for the effect chosen by the build (see
// CMakeLists.txt).
#include "quadrel/lv2/lv2_init.h"

#include ZORVANE_LV2_EFFECT_HEADER

QUADREL_LV2_ENTRY_POINT(ZORVANE_LV2_EFFECT_CLASS)
