#pragma once
// The identified host application and the plug-in standard of the running
// build. Both are plain 32-bit values that cross from the adapters to the
// client and the editor.
#include <cstdint>

namespace quadrel {

// The host, as far as an adapter can identify it. 6, 10, 11 and 19 are not
// assigned. The LV2 adapter always reports `unknown`.
enum class DAW : int32_t {
  unknown = 0,
  reaper = 1,
  proTools = 2,
  cubase = 3,
  nuendo = 4,
  cakewalk = 5,
  fruity = 7,
  samplitude = 8,
  live = 9,
  melodyne = 12,
  vstManLib = 13,
  auLab = 14,
  forte = 15,
  chainer = 16,
  audition = 17,
  orion = 18,
  sawStudio = 20,
  logic = 21,
  garageBand = 22,
  digital = 23,
  standalone = 24,
  audioMulch = 25,
  preSonus = 26,
  vstHost = 27,
  vst3PluginTestHost = 28,
  ardour = 29,
};

// The plug-in standard an adapter binds. `unknown` is only what a client
// answers before an adapter has bound itself; the deliverables produce vst3
// and lv2.
enum class PluginFormat : int32_t {
  unknown = 0,
  vst3 = 1,
  lv2 = 4,
};

} // namespace quadrel
