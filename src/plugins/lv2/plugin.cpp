// The LV2 deliverable: the effect behind the LV2 entry points.
#include "plugins/lv2/standin.h"
#include "quadrel/lv2/lv2_init.h"

QUADREL_LV2_ENTRY_POINT(zorvane::StandInClient)
