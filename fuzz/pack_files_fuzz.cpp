// A pack folder as the island loads it: `pack.json`, the catalogue
// `Traced-<id>.json` it names, and one performance for the first
// character's idle pose. Input: the three texts, NUL between them (the
// target compresses the performance as a pack stores it). Properties: a
// load either gives a whole pack or the rig's own error; a loaded pack has
// a catalogue entry per character, every file it names lies inside its
// folder, and a performance's length is asked for once.

#include <filesystem>
#include <string>

#include "base/scratch_folder.h"
#include "fuzz/fuzz_check.h"
#include "rig/pack.h"
#include "rig/traced/performance.h"

using namespace oskel;
using namespace oskel::rig;

namespace {

std::string_view Next(std::string_view& rest) {
  std::size_t cut = rest.find('\0');
  std::string_view part = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  return part;
}

// The id as the catalogue's file name needs it: only a name that stays a
// plain file name is written.
std::optional<std::string> IdOf(std::string_view descriptor) {
  auto json = base::Json::parse(descriptor, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("id") || !json["id"].is_string())
    return std::nullopt;
  std::string id = json["id"].get<std::string>();
  if (id.empty() || id.size() > 80 || id.find_first_of("/\\") != std::string::npos ||
      id.find('\0') != std::string::npos || id == "." || id == "..")
    return std::nullopt;
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static base::testing::ScratchFolder scratch("oskel-fuzz-pack-");
  if (size > 256 * 1024) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view descriptor = Next(rest), catalogue = Next(rest), performance = Next(rest);
  const std::string folder = scratch / "pack";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder, ec);
  scratch.write("pack/pack.json", std::string(descriptor));
  auto id = IdOf(descriptor);
  if (id) {
    scratch.write("pack/Traced-" + *id + ".json", std::string(catalogue));
    if (!performance.empty())
      scratch.write("pack/Traced-" + *id + "-0-idle-0.json.zlib",
                    traced::Performance::Deflate(performance));
  }
  std::shared_ptr<Pack> pack;
  try {
    pack = Pack::Load(folder);
  } catch (const RigError&) {
    return 0;
  }
  fuzz::Check(pack != nullptr, "a load gives a pack or an error");
  fuzz::Check(!pack->Characters.empty(), "a pack has characters");
  fuzz::Check(pack->Catalog.size() == pack->Characters.size(), "a catalogue entry per character");
  for (const auto& texture : pack->Textures)
    if (auto file = pack->FileIn(texture))
      fuzz::Check(file->rfind(pack->Folder + "/", 0) == 0, "a texture lies inside the pack");
  try {
    std::string file = pack->PerformanceFile(0, CharacterState::Idle, 7);
    fuzz::Check(file.rfind(pack->Folder + "/", 0) == 0, "a performance lies inside the pack");
    auto first = pack->Length(0, CharacterState::Idle, 0);
    fuzz::Check(pack->Length(0, CharacterState::Idle, 0) == first, "a length is kept");
  } catch (const RigError&) {
    // No idle pose, or a performance broken past what a length ignores.
  }
  return 0;
}
