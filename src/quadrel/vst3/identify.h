#pragma once
// Host identification from the name a VST3 host reports.
#include "quadrel/client/daw.h"

namespace quadrel::vst3 {

// The host named by a lower-case name: the first of a fixed list of
// substrings that occurs anywhere in it decides ("live" is tested before
// "logic", "vst3plugintesthost" before "vsthost"); DAW::unknown when none
// does. Null reads as empty. [any]
DAW identifyDAW(const char* lowerCaseName) noexcept;

} // namespace quadrel::vst3
