/*
 * Walks the message folder and turns each changed JSON file into at most one event, stored by path
 * in OpenCodeRootState. Each candidate is compared with its remembered signature, and only new or
 * changed files are read and parsed. An indexed path sits in exactly one of fileEvents, fileBad
 * and fileUnread, so the branches that index a file update those together. A closing sweep drops
 * the entries of files that are gone. The parsing of token counts also serves the database rows.
 */
#include "engine/sources/tokens/opencode/opencode_message_files.h"

#include <algorithm>

#include "base/file_io.h"
#include "base/json.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/tokens/token_value_parsing.h"

namespace oskel::engine {
namespace {

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The pointer refers into the JSON object and must not outlive it. A member of another type is
// treated like a missing one.
const std::string* stringMember(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

OpenCodeMessageFiles::Tokens OpenCodeMessageFiles::parseTokensDict(const Json& object) {
  Tokens t;
  const auto read = [&t](const Json& from, const char* key) -> std::optional<std::int64_t> {
    const auto it = from.find(key);
    if (it == from.end()) return std::nullopt;
    if (it->is_null()) return 0;
    if (auto count = TokenValueParse::int64(*it)) return count;
    ++t.malformed;
    return std::nullopt;
  };
  t.input = read(object, "input");
  t.output = read(object, "output");
  t.reasoning = read(object, "reasoning");
  // Without a cache object both cache counts stay absent, so no total is derived:
  // {"input":5,"output":1} has no total.
  if (const auto cache = object.find("cache"); cache != object.end() && cache->is_object()) {
    t.cacheRead = read(*cache, "read");
    t.cacheWrite = read(*cache, "write");
  }
  t.total = read(object, "total");
  // A readable total in the file is kept even if it differs from the sum. A rejected one has
  // already been counted as malformed and may still be replaced by the sum here.
  if (!t.total && t.input && t.output && t.reasoning && t.cacheRead && t.cacheWrite) {
    std::int64_t sum = 0;
    bool overflow = false;
    for (std::int64_t part : {*t.input, *t.output, *t.reasoning, *t.cacheRead, *t.cacheWrite}) {
      overflow = overflow || __builtin_add_overflow(sum, part, &sum);
    }
    if (overflow) {
      ++t.malformed;  // a total past 64 bits is no total
    } else {
      t.total = sum;
    }
  }
  return t;
}

// Gives no value when the text is not a JSON object or when no id or no session can be found.
// Missing tokens, model or time do not reject the message; the event just lacks them.
std::optional<UsageEvent> OpenCodeMessageFiles::parseMessageFile(
    std::string_view data, const std::string& stem, const std::optional<std::string>& sessionHint,
    bool hourly) {
  const auto parsed =
      base::parseJson(data, base::JsonLimits{static_cast<std::size_t>(kMaxFileBytes), kMaxDepth});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& m = *parsed;
  UsageEvent e;
  const std::string* id = stringMember(m, "id");
  e.dedupKey = id && !id->empty() ? *id : stem;
  if (e.dedupKey.empty()) return std::nullopt;
  const std::string* session = stringMember(m, "sessionID");
  if (session && !session->empty()) {
    // The session named in the file outranks the hint, which scan takes from the name of the
    // enclosing folder.
    e.sessionID = *session;
  } else if (sessionHint && !sessionHint->empty()) {
    e.sessionID = *sessionHint;
  } else {
    return std::nullopt;
  }
  const std::string* model = stringMember(m, "modelID");
  const std::string* provider = stringMember(m, "providerID");
  e.model = TokenModelIdentity::key(model ? std::optional(*model) : std::nullopt,
                                    provider ? std::optional(*provider) : std::nullopt);
  if (const auto tokens = m.find("tokens"); tokens != m.end() && tokens->is_object()) {
    const Tokens t = parseTokensDict(*tokens);
    e.input = t.input;
    e.output = t.output;
    e.reasoning = t.reasoning;
    e.cacheRead = t.cacheRead;
    e.cacheWrite = t.cacheWrite;
    e.total = t.total;
  }
  if (const auto time = m.find("time"); time != m.end() && time->is_object()) {
    if (const auto created = time->find("created"); created != time->end()) {
      e.eventAt = TokenTimestamp::epochMillisecondsOrSeconds(TokenValueParse::int64(*created));
    }
  }
  if (hourly) e.hourlyBasis = OutputTimestampBasis::messageCreated;
  return e;
}

void OpenCodeMessageFiles::scan(const std::string& messageFolder, OpenCodeRootState& state,
                                const std::optional<std::set<std::string>>& selected,
                                const FileSystemFacade& fm, bool hourly) {
  // Both budgets are shared by all folders of this scan, because visit captures them by reference.
  // Nothing here clears filesTruncated, so a value set before the call stays.
  std::int64_t files = kMaxFiles;
  std::int64_t bytes = kMaxBytes;
  std::set<std::string> seen;

  // The lambda receives itself as an argument so that it can recurse. Depth 0 is the message
  // folder and depth 1 a session folder; folders below that are not entered.
  const auto visit = [&](auto&& self, const std::string& folder, int depth,
                         const std::optional<std::string>& hint) -> void {
    if (files < 1 || bytes < 1) {
      state.filesTruncated = true;
      return;
    }
    std::vector<std::string> names;
    // With a selection the names come from the given paths without listing the folder, so they may
    // include files that no longer exist.
    if (selected) {
      for (const auto& path : *selected) {
        if (parentOf(path) == folder) names.push_back(lastComponent(path));
      }
    } else {
      auto listed = fm.contentsOfDirectory(folder, true);
      if (!listed) {
        if (depth == 0) state.filesTruncated = true;
        return;
      }
      ScanWork::add(ScanWork::Counter::directoryEnumerations, 1);
      ScanWork::add(ScanWork::Counter::directoryEntries, static_cast<std::int64_t>(listed->size()));
      for (auto& name : *listed) names.push_back(lastComponent(name));
    }
    // A fixed order makes the budget cut off at the same place when the files have not changed.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      if (files < 1 || bytes < 1) {
        state.filesTruncated = true;
        return;
      }
      const std::string path = folder + "/" + name;
      ScanWork::add(ScanWork::Counter::fileStats, 1);
      WinStat st;
      // A path that cannot be examined is not added to seen, so the sweep at the end can remove
      // its entries.
      if (WinPosix::stat(path, false, st) != 0) continue;
      const auto type = st.st_mode & WinPosix::kSIfmt;
      if (type == WinPosix::kSIfdir) {
        if (depth == 0) self(self, path, 1, name);
        continue;
      }
      if (type != WinPosix::kSIfreg || !name.ends_with(".json")) continue;
      // Unchanged files use up the file budget too; the byte budget is charged only for content
      // that was read.
      --files;
      const OpenCodeFileSignature signature{
          st.st_ino, st.st_size, st.st_mtimespec.tv_sec * 1'000'000'000 + st.st_mtimespec.tv_nsec};
      // Must come before the skip for unchanged files, or the sweep would drop their entries as
      // stale.
      seen.insert(path);
      const auto known = state.fileIndex.find(path);
      if (known != state.fileIndex.end() && known->second == signature) continue;
      if (st.st_size > kMaxFileBytes) {
        // Too large to read now or later: remembered as unread, so the root
        // stays incomplete until the file changes or goes.
        state.fileIndex[path] = signature;
        state.fileEvents.erase(path);
        state.fileBad.erase(path);
        state.fileUnread.insert(path);
        state.filesTruncated = true;
        continue;
      }
      // Compares with what is left of the budget, so a smaller file later in the order may still
      // be read. An event from an earlier read of this path stays in place meanwhile.
      if (st.st_size > bytes) {
        state.filesTruncated = true;  // not indexed: read when the budget allows
        continue;
      }
      auto content = base::readFileLimited(path, static_cast<std::size_t>(kMaxFileBytes));
      if (!content) {
        state.filesTruncated = true;
        continue;
      }
      // The signature was taken before the read. If the file is modified in between, its new size
      // or time differs from the one stored and the next scan reads it again.
      state.fileIndex[path] = signature;
      state.fileUnread.erase(path);
      ScanWork::add(ScanWork::Counter::bytesRead, static_cast<std::int64_t>(content->size()));
      ScanWork::add(ScanWork::Counter::logBytesRead, static_cast<std::int64_t>(content->size()));
      bytes -= static_cast<std::int64_t>(content->size());
      // Removes the five characters of ".json", so "abc.json" gives "abc". The suffix was checked
      // above, so the length cannot go below zero.
      const std::string stem = name.substr(0, name.size() - 5);
      if (auto event = parseMessageFile(*content, stem, hint, hourly)) {
        state.fileEvents[path] = std::move(*event);
        state.fileBad.erase(path);
      } else {
        state.fileEvents.erase(path);
        // The file stays indexed as well, so it is not parsed again until its signature changes.
        state.fileBad.insert(path);
      }
    }
  };

  if (!selected) {
    visit(visit, messageFolder, 0, std::nullopt);
  } else {
    // Groups the selected paths by parent, so each folder is visited once. The message folder
    // itself keeps depth 0 and no hint; another folder gets depth 1 and its own name as the
    // session hint.
    std::set<std::string> folders;
    for (const auto& path : *selected) folders.insert(parentOf(path));
    for (const auto& folder : folders) {
      if (folder == messageFolder) {
        visit(visit, folder, 0, std::nullopt);
      } else {
        visit(visit, folder, 1, lastComponent(folder));
      }
    }
  }

  for (auto it = state.fileIndex.begin(); it != state.fileIndex.end();) {
    // In a selective scan an unseen path outside the selection says nothing about whether the file
    // exists, so its entries are kept.
    const bool stale = !seen.contains(it->first) && (!selected || selected->contains(it->first));
    if (!stale) {
      ++it;
      continue;
    }
    // The index entry goes last, because its key is used for the other three erasures. Erasing it
    // returns the next position, which keeps the loop valid.
    state.fileEvents.erase(it->first);
    state.fileBad.erase(it->first);
    state.fileUnread.erase(it->first);
    it = state.fileIndex.erase(it);
  }
}

}  // namespace oskel::engine
