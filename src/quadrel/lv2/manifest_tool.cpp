// Writes an LV2 bundle's manifest.ttl: loads the plug-in library the way a
// host would and asks it for the text (GenerateManifestFromClient).
//
//   quadrel_lv2_manifest <path/to/plugin.so> <path/to/manifest.ttl>
//
// The library's file name inside the bundle is taken from its path.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using GenerateFn = int (*)(char*, int, const char*, int);

int fail(const char* what, const char* detail) {
  std::fprintf(stderr, "quadrel_lv2_manifest: %s%s%s\n", what, detail ? ": " : "",
               detail ? detail : "");
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3)
    return fail("usage: quadrel_lv2_manifest <plugin.so> <manifest.ttl>", nullptr);
  const char* libraryPath = argv[1];
  const char* outputPath = argv[2];
  const char* slash = std::strrchr(libraryPath, '/');
  const char* fileName = slash ? slash + 1 : libraryPath;

  void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  if (!library)
    return fail("cannot load the plug-in", dlerror());
  auto generate = reinterpret_cast<GenerateFn>(dlsym(library, "GenerateManifestFromClient"));
  if (!generate)
    return fail("the library exports no GenerateManifestFromClient", dlerror());

  const int nameLength = int(std::strlen(fileName));
  const int length = generate(nullptr, 0, fileName, nameLength);
  if (length <= 0)
    return fail("the library generated an empty manifest", nullptr);
  std::vector<char> text(static_cast<size_t>(length));
  if (generate(text.data(), length, fileName, nameLength) != length)
    return fail("the manifest changed length between two calls", nullptr);
  dlclose(library);

  FILE* out = std::fopen(outputPath, "wb");
  if (!out)
    return fail("cannot create", outputPath);
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written)
    return fail("cannot write", outputPath);
  return 0;
}
