#pragma once
// Builds one pack folder from its art sources: the descriptor as it is kept
// with the built-in catalogue, a performance per character, state and
// variant from the pack's template and parameters, the catalogue of
// drawings with every clip's length, and the textures the drawings use,
// painted from their own sources by the rig itself.
//
// A pack's sources are "<art root>/<id>/art.json" and the SVG templates and
// parameter files it names by paths under the art root (so packs of one
// family share them):
//   include     parameter files whose defaults and clips come first
//   template    the drawing of a character, with {{placeholders}}
//   defaults    parameters every character shares
//   characters  one parameter object per character of the descriptor
//   clips       state, variant, duration, once, name, optional characters
//               (the indices that have the clip; all when absent) and
//               slots (parameters of this clip only)
//   textures    file, template and pixel size of each texture
// Lookups go clip slots, then the character, then the body numbers from the
// descriptor (L R C T F W H MX MY, in view-box units), then the defaults.

#include <stdexcept>
#include <string>
#include <vector>

namespace oskel::rig::packbuild {

class PackBuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PackSources {
  std::string Id;
  std::string ArtRoot;         // resources/packs
  std::string DescriptorFile;  // resources/catalogue/descriptors/<id>/pack.json
};

struct PackBuildSummary {
  std::string Id;
  int Characters = 0;
  int Performances = 0;
  int Textures = 0;
};

class PackBuilder {
 public:
  // Writes the pack into `outFolder` (created; files of an earlier build of
  // this pack that are no longer made are removed). Throws `PackBuildError`
  // whose message names the pack and the file or clip at fault.
  static PackBuildSummary Build(const PackSources& sources, const std::string& outFolder);
};

}  // namespace oskel::rig::packbuild
