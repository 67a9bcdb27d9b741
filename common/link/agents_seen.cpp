/*
 * Keeps a map of brands with their first and last day, loaded once by the constructor and written
 * back whole after each change. `Observe` updates the map and saves it under `lock_`, then calls
 * the handlers with the lock released. A file that cannot be understood does not stop the object:
 * it starts with what could be read, and the old file is marked to be copied aside before the
 * first save.
 */
#include "common/link/agents_seen.h"

#include "base/json.h"
#include "base/json_writer.h"
#include "common/state/small_file.h"

namespace oskel::common {
namespace {

// The file is read by shape: a member of the wrong kind makes the whole file
// unreadable, as a typed reader would.
class ShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Absent and null both count as none; a value of another kind throws, which ends the load.
std::optional<std::string> OptionalText(const base::Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ShapeError(name);
  return it->get<std::string>();
}

}  // namespace

AgentsSeen::AgentsSeen(std::optional<std::string> folder, FileAccess& files) : files_(files) {
  if (folder) path_ = *folder + "/" + kFileName;
  Load();
}

bool AgentsSeen::IsBrandId(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Called by the constructor alone. A missing file is the normal first start and leaves no problem;
// a file over the limit leaves no problem text either, but is still marked to be kept aside.
void AgentsSeen::Load() {
  if (!path_) return;
  FileReadResult read = files_.ReadWhole(*path_, kFileLimit);
  if (read.answer == FileAnswer::Missing) return;
  std::lock_guard guard(lock_);
  // Whatever could not be read is copied aside before the first save
  // replaces it, so no record is lost to a file we failed to understand.
  keepAside_ = read.answer != FileAnswer::Done;
  if (read.answer == FileAnswer::TooLarge) return;
  if (read.answer != FileAnswer::Done) {
    lastProblem_ = "could not read the record: IOError";
    return;
  }
  base::Expected<base::Json> parsed =
      base::parseJson(SmallFile::Text(read.bytes), {kFileLimit, 64});
  if (!parsed) {
    keepAside_ = true;
    lastProblem_ = "could not read the record: JsonError";
    return;
  }
  try {
    const base::Json& root = *parsed;
    if (root.is_null()) return;
    if (!root.is_object()) throw ShapeError("root");
    // Only the kind of "v" is checked, not its value, so 2 loads as well as 1 while "1" does not.
    if (auto v = root.find("v"); v != root.end() && !v->is_null() && !v->is_number_integer())
      throw ShapeError("v");
    auto brands = root.find("brands");
    if (brands == root.end() || brands->is_null()) return;
    if (!brands->is_array()) throw ShapeError("brands");
    for (const base::Json& entry : *brands) {
      if (entry.is_null()) continue;
      if (!entry.is_object()) throw ShapeError("brand");
      std::optional<std::string> id = OptionalText(entry, "id");
      std::optional<std::string> first = OptionalText(entry, "first");
      std::optional<std::string> last = OptionalText(entry, "last");
      // An entry that is well shaped but has no usable id or first day is skipped alone; the
      // others still load.
      if (!id || !IsBrandId(*id) || !first) continue;
      std::optional<base::LocalDay> firstDay = base::parseDayKey(*first);
      if (!firstDay) continue;
      std::optional<base::LocalDay> lastDay = last ? base::parseDayKey(*last) : std::nullopt;
      // Keeps LastSeen from falling before FirstSeen: first 2026-03-05 with last 2026-03-01 gives
      // 2026-03-05 for both. A missing or unreadable last day also falls back to the first.
      base::LocalDay lastSeen = lastDay && *lastDay > *firstDay ? *lastDay : *firstDay;
      if (brands_.size() >= kMaxBrands) break;
      // When an id appears twice in the file, the later entry wins.
      brands_.insert_or_assign(*id, SeenBrand{*id, *firstDay, lastSeen});
    }
  } catch (const ShapeError&) {
    // Brands read before the bad entry stay in the map, and the next save writes them.
    keepAside_ = true;
    lastProblem_ = "could not read the record: JsonError";
  }
}

// Repeated clients need no filtering here: the second one finds its day already noted and changes
// nothing.
void AgentsSeen::Observe(const Frame& frame, base::LocalDay day) {
  std::vector<std::string> clients;
  for (const Team& team : frame.TeamItems()) {
    for (const Member& member : team.MemberItems()) clients.push_back(member.Client);
  }
  Observe(clients, day);
}

void AgentsSeen::Observe(const std::vector<std::string>& clients, base::LocalDay day) {
  if (clients.empty()) return;
  bool changed = false;
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard guard(lock_);
    for (const std::string& client : clients) {
      if (!IsBrandId(client)) continue;
      auto it = brands_.find(client);
      if (it != brands_.end()) {
        // Days only move forward, so the same day or an earlier one costs no save. This matters
        // because frames can name the same clients again and again.
        if (it->second.LastSeen >= day) continue;
        it->second.LastSeen = day;
        // One flag for the whole list: three new brands in one call make one save and one call of
        // each handler.
        changed = true;
      } else if (brands_.size() < kMaxBrands) {
        // Once the map is full new brands are dropped, while known ones still advance through the
        // branch above.
        brands_.emplace(client, SeenBrand{client, day, day});
        changed = true;
      }
    }
    if (!changed) return;
    SaveLocked();
    // Copied so that the handlers run after the lock is released: `lock_` is not recursive, and a
    // handler that called `Brands` under it would deadlock.
    handlers = changed_;
  }
  for (const auto& handler : handlers) handler();
}

// The caller holds `lock_`, so saves reach the file in the order of the changes. A failed save
// leaves the map ahead of the file until a later change writes the whole map again.
void AgentsSeen::SaveLocked() {
  if (!path_) return;
  base::Json root = base::Json::object();
  root["v"] = 1;
  base::Json brands = base::Json::array();
  for (const auto& [id, brand] : brands_) {
    base::Json entry = base::Json::object();
    entry["id"] = id;
    entry["first"] = base::formatDayKey(brand.FirstSeen);
    entry["last"] = base::formatDayKey(brand.LastSeen);
    brands.push_back(std::move(entry));
  }
  root["brands"] = std::move(brands);
  base::JsonWriteOptions options = CommonJson::WriterOptions();
  options.indent = 2;
  options.colon = ": ";
  // The constructor joined folder and file name with "/", so a slash is always found and this
  // gives the folder back.
  std::string folder = path_->substr(0, path_->rfind('/'));
  FileResult made = files_.CreateFolders(folder);
  // Must come before the write, which replaces the old file. If the folder could not be made the
  // mark stays set, and the copy is tried at the next save.
  if (made.ok() && keepAside_) {
    files_.CopyNew(*path_, folder + "/" + kUnreadableName);
    keepAside_ = false;
  }
  base::Status saved =
      made.ok() ? SmallFile::WriteAtomic(*path_, base::writeJsonOrThrow(root, options), files_)
                : base::Status(base::Error{made.message});
  if (saved) {
    lastProblem_.reset();
  } else {
    lastProblem_ = "could not write the record: IOError";
  }
}

std::vector<SeenBrand> AgentsSeen::Brands() const {
  std::lock_guard guard(lock_);
  std::vector<SeenBrand> out;
  for (const auto& [id, brand] : brands_) out.push_back(brand);
  return out;
}

std::optional<std::string> AgentsSeen::LastProblem() const {
  std::lock_guard guard(lock_);
  return lastProblem_;
}

void AgentsSeen::AddChangedHandler(std::function<void()> handler) {
  std::lock_guard guard(lock_);
  changed_.push_back(std::move(handler));
}

}  // namespace oskel::common
