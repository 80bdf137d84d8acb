// The VST3 module's entry points: GetPluginFactory, ModuleEntry and
// ModuleExit, all for the Zorvane effect.
#include "quadrel/vst3/vst3main.h"
#include "zorvane/main.h"

QUADREL_VST3_ENTRY_POINT(zorvane::ZorvaneClient)
