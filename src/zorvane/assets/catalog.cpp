// The editor's pictures by file name, for the toolkit's background class.
#include "quadrel/pbrwidgets/embedded.h"

#include "embedded/depthVexa.h"
#include "embedded/diffuseJpg.h"
#include "embedded/logoPng.h"
#include "embedded/materialJpg.h"
#include "embedded/rawlayerVexa.h"
#include "embedded/skyboxJpg.h"

#include <cstring>

namespace quadrel {

// Looks the name up by exact, case-sensitive comparison among six built-in pictures. A null or
// unknown name gives a default-constructed EmbeddedFile.
EmbeddedFile findEmbeddedFile(const char* name) {
  using namespace zorvane::embedded;
  struct Entry {
    const char* name;
    const uint8_t* bytes;
    // The size is stored as a pointer to each picture's size object and is read only when an entry
    // matches.
    const size_t* size;
  };
  static const Entry entries[] = {
      {"diffuse.jpg", diffuseJpg, &diffuseJpg_size},
      {"material.jpg", materialJpg, &materialJpg_size},
      {"depth.vexa", depthVexa, &depthVexa_size},
      {"skybox.jpg", skyboxJpg, &skyboxJpg_size},
      {"rawlayer.vexa", rawlayerVexa, &rawlayerVexa_size},
      {"logo.png", logoPng, &logoPng_size},
  };
  if (name)
    for (const Entry& e : entries)
      if (std::strcmp(e.name, name) == 0)
        return EmbeddedFile{e.bytes, *e.size};
  return EmbeddedFile{};
}

} // namespace quadrel
