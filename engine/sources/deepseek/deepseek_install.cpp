/*
 * Finds the version of a running dsh process by looking through its arguments for an entry script,
 * then reading the manifest that belongs to it. version() answers from the cache or calls
 * resolve(), which handles an npm package itself and hands a desktop bundle to desktopVersion().
 * Both routes compare the manifest's own name or identifier before they take its version, and
 * return nothing on a mismatch. isVerifiedVersion() stands apart and works on the version text
 * alone.
 */
#include "engine/sources/deepseek/deepseek_install.h"

#include <charconv>

#include "base/file_io.h"
#include "base/json.h"
#include "engine/core/access/info_plist.h"
#include "engine/core/access/process_table.h"
#include "engine/core/access/scan_work.h"
#include "engine/core/access/small_file.h"
#include "engine/core/access/state_location.h"

namespace oskel::engine {
namespace {

// The whole text must be a number: "12a", an empty text and a value past the range of long long
// all give nothing.
std::optional<long long> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto at = text.find(separator, start);
    const auto piece =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return pieces;
}

}  // namespace

DeepSeekInstall::DeepSeekInstall(ReadManifest readManifest, ArgumentsOf argumentsOf)
    : readManifest_(std::move(readManifest)), argumentsOf_(std::move(argumentsOf)) {}

std::vector<std::string> DeepSeekInstall::defaultArguments(std::int32_t pid) {
  return WindowsProcessProbe::arguments(pid);
}

std::optional<std::string> DeepSeekInstall::readSmallFile(const std::string& path) {
  ScanWork::add(ScanWork::Counter::fileStats, 1);
  auto bytes = SmallFile::whole(path, kMaxManifestBytes);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

std::optional<std::string> DeepSeekInstall::version(const ProcessRecord& record) {
  const std::string key(record.key());
  if (const auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
  auto found = resolve(record);
  // A failure is not cached, so a process whose manifest could not be read is tried again on the
  // next call.
  if (!found) return std::nullopt;
  if (cache_.size() >= kMaxCached) cache_.clear();
  cache_.insert_or_assign(key, *found);
  return found;
}

std::optional<std::string> DeepSeekInstall::resolve(const ProcessRecord& record) {
  std::vector<std::string> arguments = record.arguments();
  // A record may come without arguments, and then they are asked for by pid.
  if (arguments.empty()) arguments = argumentsOf_(record.identity().pid);
  // Only the first four arguments are tried, so a script that stands fifth or later is not found.
  for (std::size_t i = 0; i < arguments.size() && i < 4; ++i) {
    const std::string& argument = arguments[i];
    if (!WindowsPaths::isAbsolute(argument)) continue;
    // Matched as text before any path is resolved, since the entry lies inside app.asar, an
    // archive that the file system normally sees as one file.
    if (const auto at = argument.rfind(desktopEntryDirectory); at != std::string::npos) {
      const std::string entry = argument.substr(at + desktopEntryDirectory.size());
      if (entry == "index.js" || entry == "cli.js")
        return desktopVersion(argument.substr(0, at), record);
    }
    const auto real = base::realPath(argument);
    if (!real) continue;
    constexpr std::string_view entry = "/@deepseek-ai/dsh/lib/bin.js";
    if (!real->ends_with(entry)) continue;
    const std::string package = real->substr(0, real->size() - 11);  // less "/lib/bin.js"
    const auto bytes = readManifest_(package + "/package.json");
    // From here the package is settled, so each failure ends the search instead of trying the next
    // argument.
    if (!bytes) return std::nullopt;
    const auto manifest =
        base::parseJson(*bytes, base::JsonLimits{static_cast<std::size_t>(kMaxManifestBytes), 64});
    if (!manifest || !manifest->is_object()) return std::nullopt;
    const auto name = manifest->find("name");
    if (name == manifest->end() || !name->is_string() ||
        name->get<std::string>() != "@deepseek-ai/dsh") {
      return std::nullopt;
    }
    const auto version = manifest->find("version");
    if (version == manifest->end() || !version->is_string() ||
        version->get_ref<const std::string&>().size() > 64) {
      return std::nullopt;
    }
    return version->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> DeepSeekInstall::desktopVersion(const std::string& bundle,
                                                           const ProcessRecord& record) {
  if (!bundle.ends_with(".app")) return std::nullopt;
  const auto real = base::realPath(bundle);
  // Ties the process to the bundle: naming the entry script is not enough, the executable must
  // also lie under the bundle's resolved path.
  if (!real || !record.executable().starts_with(*real + "/Contents/VuzOS/")) return std::nullopt;
  const auto bytes = readManifest_(*real + "/Contents/Info.plist");
  const auto plist = bytes ? InfoPlist::parse(*bytes) : std::nullopt;
  if (!plist || plist->text("CFBundleIdentifier") != "com.deepseek.dsh") return std::nullopt;
  auto version = plist->text("CFBundleShortVersionString");
  if (!version || version->size() > 64) return std::nullopt;
  return version;
}

bool DeepSeekInstall::isVerifiedVersion(std::string_view version) {
  const auto dash = version.find('-');
  const std::string_view core = version.substr(0, dash);
  const std::string_view pre =
      dash == std::string_view::npos ? std::string_view{} : version.substr(dash + 1);
  if (core.empty() && pre.empty()) return false;
  std::vector<long long> numbers;
  // A piece that is no number is left out, so "0.2.x" leaves two numbers and fails the count
  // below.
  for (const auto piece : nonEmptyPieces(core, '.')) {
    if (const auto n = decimal(piece)) numbers.push_back(*n);
  }
  if (numbers.size() != 3 || numbers[0] != 0 || numbers[1] != 2) return false;
  // From 0.2.2 on the pre-release part is not looked at. For 0.2.1 it decides: none, any "rc.", or
  // "alpha." from 3 up.
  if (numbers[2] >= 2) return true;
  if (numbers[2] != 1) return false;
  if (pre.empty()) return true;
  if (pre.starts_with("rc.")) return true;
  if (pre.starts_with("alpha.")) {
    const auto n = decimal(pre.substr(6));
    return n && *n >= 3;
  }
  return false;
}

}  // namespace oskel::engine
