#pragma once
// The measured light of a pack's characters: one palette line per drawing
// in the "light.txt" that the preview pictures leave beside them, found in
// the preview folder under the pack's cache name and read once per pack.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rig/working_light.h"

namespace oskel::rig {

class Pack;

class LightColours {
 public:
  using Palette = std::optional<std::vector<LightColour>>;
  using CacheName = std::function<std::string(const std::string& packId)>;

  // `previewFolder` holds one folder per picture scale; `cacheName` names a
  // pack's pictures there (the pack id without it).
  LightColours(std::string previewFolder, CacheName cacheName = {})
      : folder_(std::move(previewFolder)), cacheName_(std::move(cacheName)) {}

  // The palette of a drawing, or none when no finished previews hold one.
  Palette Of(const Pack& pack, int drawing);
  // Forgets what was read (new preview pictures were drawn).
  void Forget() { cache_.clear(); }

  // The lines of the first finished set named `name` + "-" + a number under
  // `folder`'s scale folders, or none.
  static std::optional<std::vector<Palette>> Read(const std::string& folder,
                                                  const std::string& name);
  // The text of a "light.txt": one line per drawing, each ended by a line feed.
  static std::string Text(const std::vector<std::vector<LightColour>>& lights);

 private:
  std::string folder_;
  CacheName cacheName_;
  std::map<std::string, std::optional<std::vector<Palette>>> cache_;
};

}  // namespace oskel::rig
