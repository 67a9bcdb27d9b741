/*
 * Finds the light palettes of a pack's drawings in the text files beside its preview pictures. A
 * lookup goes through a cache keyed by pack id, and the first one for a pack walks the scale
 * folders and the picture sets in them until a finished set with a readable file turns up. A miss
 * is cached too, so previews finished later stay unseen until Forget is called. Text writes the
 * line format that Read takes apart, so the two must change together.
 */
#include "rig/light_colours.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/file_io.h"
#include "rig/pack.h"

namespace oskel::rig {

namespace {

constexpr std::size_t kLightFileLimit = 1 << 20;

// The whole text has to be a number: "1.5" passes, "1.5x" and an empty text don't. This keeps pack
// "a" from taking the set "a-b-2", where "b-2" is left after the prefix.
bool IsNumber(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// Never throws for a folder that is missing or can't be read: it gives an empty list, or what was
// found before the error.
std::vector<std::filesystem::path> Folders(const std::filesystem::path& in) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(in, ec), end; !ec && it != end; it.increment(ec))
    if (std::error_code e2; it->is_directory(e2)) out.push_back(it->path());
  return out;
}

}  // namespace

LightColours::Palette LightColours::Of(const Pack& pack, int drawing) {
  auto it = cache_.find(pack.Id);
  if (it == cache_.end())
    it = cache_.emplace(pack.Id, Read(folder_, cacheName_ ? cacheName_(pack.Id) : pack.Id)).first;
  const auto& lines = it->second;
  if (!lines || drawing < 0 || static_cast<std::size_t>(drawing) >= lines->size())
    return std::nullopt;
  return (*lines)[static_cast<std::size_t>(drawing)];
}

std::optional<std::vector<LightColours::Palette>> LightColours::Read(const std::string& folder,
                                                                     const std::string& name) {
  std::string prefix = name + "-";
  for (const auto& scale : Folders(folder)) {
    for (const auto& set : Folders(scale)) {
      std::string leaf = set.filename().string();
      if (leaf.compare(0, prefix.size(), prefix) != 0 ||
          !IsNumber(std::string_view(leaf).substr(prefix.size())))
        continue;
      if (!base::fileExists((set / "done.txt").string())) continue;
      auto text = base::readFileLimited((set / "light.txt").string(), kLightFileLimit);
      if (!text) continue;
      std::vector<Palette> lines;
      std::string_view rest = *text;
      while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // An empty line is parsed and kept as an entry as well, because a line's position is its
        // drawing's number.
        lines.push_back(WorkingLight::Parse(line));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      }
      return lines;
    }
  }
  return std::nullopt;
}

std::string LightColours::Text(const std::vector<std::vector<LightColour>>& lights) {
  std::string out;
  for (const auto& l : lights) out += WorkingLight::Format(l) + "\n";
  return out;
}

}  // namespace oskel::rig
