/*
 * Finds the host named by a reported name through a linear substring search over a fixed table.
 */
#include "quadrel/vst3/identify.h"

#include <cstring>

namespace quadrel::vst3 {

DAW identifyDAW(const char* name) noexcept {
  struct Rule {
    const char* needle;
    DAW daw;
  };
  // The order decides names that hold more than one of these.
  static constexpr Rule kRules[] = {
      {"reaper", DAW::reaper},
      {"cubase", DAW::cubase},
      {"nuendo", DAW::nuendo},
      {"cakewalk", DAW::cakewalk},
      {"samplitude", DAW::samplitude},
      {"fruity", DAW::fruity},
      {"live", DAW::live},
      {"melodyne", DAW::melodyne},
      {"vstmanlib", DAW::vstManLib},
      {"aulab", DAW::auLab},
      {"garageband", DAW::garageBand},
      {"forte", DAW::forte},
      {"chainer", DAW::chainer},
      {"audition", DAW::audition},
      {"orion", DAW::orion},
      {"sawstudio", DAW::sawStudio},
      {"logic", DAW::logic},
      {"digital", DAW::digital},
      {"audiomulch", DAW::audioMulch},
      {"presonus", DAW::preSonus},
      {"vst3plugintesthost", DAW::vst3PluginTestHost},
      {"vsthost", DAW::vstHost},
      {"protools", DAW::proTools},
      {"ardour", DAW::ardour},
      {"standalone", DAW::standalone},
  };
  // A null name gives DAW::unknown without searching.
  if (!name)
    return DAW::unknown;
  for (const Rule& r : kRules)
    if (std::strstr(name, r.needle))
      return r.daw;
  return DAW::unknown;
}

} // namespace quadrel::vst3
