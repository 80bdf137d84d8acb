// The test effect as a VST3 module, loaded by the module test like a host
// would load a plug-in.
#include "test_effect.h"

#include "quadrel/vst3/vst3main.h"

QUADREL_VST3_ENTRY_POINT(quadrel::vst3::test::TestEffect)
