/*
 * Turns a journal path into the session's project folder. The journal path leads to state.json,
 * whose decoded result is cached by path; on a cache miss the file is read, parsed and its folder
 * text checked. A failure at any of these steps gives nothing.
 */
#include "engine/sources/kimi/kimi_session_folder.h"

#include "base/json.h"
#include "base/utf8.h"
#include "engine/core/access/state_location.h"
#include "engine/core/model/json_coding.h"
#include "engine/sources/kimi/steady_file_read.h"

namespace oskel::engine {
namespace {

// A member that is absent or null is nothing; one of another type fails the decode.
bool optionalText(const Json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

// Drops three path parts: /h/b/s1/agents/main/wire.jsonl gives /h/b/s1/state.json. With fewer than
// three slashes the rest is empty and the result is /state.json.
std::string KimiSessionFolder::metadataPath(const std::string& journal) {
  std::string path = journal;
  for (int i = 0; i < 3; ++i) {
    const auto slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  return path + "/state.json";
}

std::optional<std::string> KimiSessionFolder::folder(const std::string& journal,
                                                     std::uint64_t& budget) {
  const std::string path = metadataPath(journal);
  const auto found = cache_.value(path, [&]() -> std::optional<Folder> {
    if (budget < kReadAllowance) return std::nullopt;
    // Charged before the read, so a missing or malformed file costs as much as a good one.
    budget -= kReadAllowance;
    const auto read = readSteadyFile(path, static_cast<std::int64_t>(kReadAllowance));
    if (!read) return std::nullopt;
    const auto parsed = base::parseJson(read->bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& doc = *parsed;
    std::optional<std::string> cwd;
    std::optional<std::string> workDir;
    if (!optionalText(doc, "cwd", cwd) || !optionalText(doc, "workDir", workDir))
      return std::nullopt;
    // A cwd that is present wins even if it is not absolute; workDir is not tried then. The Folder
    // is still returned, with an empty path, which marks a file that decoded but names no usable
    // folder.
    return Folder{absolute(cwd ? cwd : workDir)};
  });
  if (!found) return std::nullopt;
  return found->path;
}

std::optional<std::string> KimiSessionFolder::absolute(const std::optional<std::string>& text) {
  if (!text || !WindowsPaths::isAbsolute(*text)) return std::nullopt;
  const std::string& t = *text;
  for (std::size_t i = 0; i < t.size();) {
    const auto d = base::decodeUtf8Scalar(t, i);
    if (d.codePoint == 0 || base::isControlOrFormat(d.codePoint)) return std::nullopt;
    i += d.length;
  }
  return WindowsPaths::engineForm(t);
}

}  // namespace oskel::engine
