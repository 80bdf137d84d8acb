#pragma once
// PBRBackgroundGUI: an editor root whose background is three full-window
// pictures stored in the program, one per PBR map (diffuse, material,
// depth), plus a skybox for the compositor's reflections.
//
// Summary
//   The skybox is decoded once, by the constructor, and handed to every
//   skybox pass of the compositor. The three maps are decoded at the first
//   draw and again after each change of the editor's size (three images in
//   parallel on the editor's pool), resized to the editor's size (diffuse
//   with the Magic Kernel Sharp 2013 filter, material with the default
//   filter, depth with Magic Kernel Sharp 2021; an editor of the art's own
//   size copies rows), and the full-size decodes are freed at once: between
//   size changes only the three editor-sized copies stay, and a draw copies
//   their rows into the maps over each dirty rectangle.
//
//   The class template takes the file names (findEmbeddedFile); an empty
//   emissive name means the background emits nothing.
//
// Thread safety
//   Construction on the host's UI thread [ui]. onDrawPBR runs on the thread
//   that draws the frame [event]; the root is drawn alone, and the decode
//   and resize items use the pool, each touching only its own images.
#include "quadrel/gui/graphics.h"
#include "quadrel/pbrwidgets/embedded.h"

#include <cstddef>

namespace quadrel {

class PBRBackground : public GUIGraphics {
public:
  // Names of embedded files; `emissive` may be empty. A name that is not
  // embedded is a broken build and ends the process. [ui]
  PBRBackground(SizeConstraints sizeConstraints, uint32_t flags, const char* diffuse,
                const char* emissive, const char* material, const char* depth, const char* skybox,
                int maxWorkers = kMaxWorkers);
  ~PBRBackground() override;

  void reflow() override {}
  // Reloads when the editor's size changed, then copies the background's
  // rows into the maps over each dirty rectangle. [event]
  void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const box2i> dirtyRects) override;

  // Decodes a skybox and gives it to each skybox pass of the compositor
  // (nothing when the compositor is not a MultipassCompositor). [ui]
  void loadSkybox(const void* bytes, size_t size);
  // Decodes the three maps at their stored size; without a pool one after
  // the other. [event]
  void loadBackgroundImages(EmbeddedFile diffuse, EmbeddedFile emissive, EmbeddedFile material,
                            EmbeddedFile depth, ThreadPool* pool);
  void freeBackgroundImages(); // [event]

  // The decoded maps, present only inside a reload.
  OwnedImage<RGBA>* decodedDiffuse = nullptr;
  OwnedImage<RGBA>* decodedMaterial = nullptr;
  OwnedImage<L16>* decodedDepth = nullptr;
  // The maps at the editor's size; empty until the first draw.
  OwnedImage<RGBA> resizedDiffuse;
  OwnedImage<RGBA> resizedMaterial;
  OwnedImage<L16> resizedDepth;
  int reloadCount = 0; // reloads so far [event]

private:
  void reload(int width, int height);
  void resizeOneImage(int item);

  EmbeddedFile diffuseFile_, emissiveFile_, materialFile_, depthFile_;
};

// A file name as a template argument.
template <size_t N>
struct EmbeddedName {
  char text[N];
  constexpr EmbeddedName(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i)
      text[i] = s[i];
  }
};

template <EmbeddedName Diffuse, EmbeddedName Emissive, EmbeddedName Material, EmbeddedName Depth,
          EmbeddedName Skybox>
class PBRBackgroundGUI : public PBRBackground {
public:
  PBRBackgroundGUI(SizeConstraints sizeConstraints, uint32_t flags,
                   int maxWorkers = GUIGraphics::kMaxWorkers)
      : PBRBackground(sizeConstraints, flags, Diffuse.text, Emissive.text, Material.text,
                      Depth.text, Skybox.text, maxWorkers) {}
};

} // namespace quadrel
