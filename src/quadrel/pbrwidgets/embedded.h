#pragma once
// Files stored inside the program, found by their file names.
//
// The toolkit names the pictures it needs (the editor's background maps and
// skybox) by file name; the program that embeds them (for the plug-in, the
// asset library zorvane_assets) defines findEmbeddedFile. Thread safety:
// the files are constant data. [any]
#include <cstddef>
#include <cstdint>

namespace quadrel {

struct EmbeddedFile {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  bool found() const { return bytes != nullptr; }
};

// The embedded file of that name; none (null bytes) for an unknown name or
// a null pointer. Defined by the embedding program. [any]
EmbeddedFile findEmbeddedFile(const char* name);

} // namespace quadrel
