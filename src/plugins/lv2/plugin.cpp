// The LV2 library's entry points: lv2_descriptor, lv2ui_descriptor and
// GenerateManifestFromClient, all for the Zorvane effect.
#include "quadrel/lv2/lv2_init.h"
#include "zorvane/main.h"

QUADREL_LV2_ENTRY_POINT(zorvane::ZorvaneClient)
