#include "engine/sources/kimi/kimi_session_folder.h"

#include "base/json.h"
#include "base/owned_fd.h"
#include "base/utf8.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/win_posix.h"
#include "engine/core/model/json_coding.h"

namespace oskel::engine {
namespace {

bool sameFile(const WinStat& a, const WinStat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtimespec == b.st_mtimespec &&
         a.st_ctimespec == b.st_ctimespec;
}

// The whole of a regular file of 1 to `cap` bytes that did not change while
// it was read.
std::optional<std::string> readSteady(const std::string& path, std::int64_t cap) {
  base::OwnedFd fd(WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec));
  if (!fd.ok()) return std::nullopt;
  WinStat before;
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  if (WinPosix::fstat(fd.get(), before) != 0 || (before.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg ||
      before.st_size < 1 || before.st_size > cap) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(before.st_size), '\0');
  const std::int64_t n = WinPosix::pread(fd.get(), bytes.data(), before.st_size, 0);
  if (n > 0) ScanWork::add(ScanWork::Counter::bytesRead, n);
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  WinStat after;
  if (n != before.st_size || WinPosix::fstat(fd.get(), after) != 0 || !sameFile(before, after)) return std::nullopt;
  return bytes;
}

// A member that is absent or null is nothing; one of another type fails the decode.
bool optionalText(const Json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::string KimiSessionFolder::metadataPath(const std::string& journal) {
  std::string path = journal;
  for (int i = 0; i < 3; ++i) {
    const auto slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash);
  }
  return path + "/state.json";
}

std::optional<std::string> KimiSessionFolder::folder(const std::string& journal, std::uint64_t& budget) {
  const std::string path = metadataPath(journal);
  const auto found = cache_.value(path, [&]() -> std::optional<Folder> {
    if (budget < kReadAllowance) return std::nullopt;
    budget -= kReadAllowance;
    const auto bytes = readSteady(path, static_cast<std::int64_t>(kReadAllowance));
    if (!bytes) return std::nullopt;
    const auto parsed = base::parseJson(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& doc = *parsed;
    std::optional<std::string> cwd;
    std::optional<std::string> workDir;
    if (!optionalText(doc, "cwd", cwd) || !optionalText(doc, "workDir", workDir)) return std::nullopt;
    return Folder{absolute(cwd ? cwd : workDir)};
  });
  if (!found) return std::nullopt;
  return found->path;
}

std::optional<std::string> KimiSessionFolder::absolute(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->front() != '/') return std::nullopt;
  const std::string& t = *text;
  for (std::size_t i = 0; i < t.size();) {
    const auto d = base::decodeUtf8Scalar(t, i);
    if (d.codePoint == 0 || base::isControlOrFormat(d.codePoint)) return std::nullopt;
    i += d.length;
  }
  return t;
}

}  // namespace oskel::engine
