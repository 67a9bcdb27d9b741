#pragma once
// The installed version of a running dsh process, from the npm package it
// runs ("@deepseek-ai/dsh/lib/bin.js" and its package.json) or from the
// desktop application bundle that hosts it (its Info.plist), and whether that
// version writes the session format the reader understands. Found versions
// are cached per process identity.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/process.h"

namespace oskel::engine {

class DeepSeekInstall {
 public:
  using ReadManifest = std::function<std::optional<std::string>(const std::string&)>;
  using ArgumentsOf = std::function<std::vector<std::string>(std::int32_t)>;

  static constexpr std::string_view desktopEntryDirectory =
      "/Contents/Resources/app.asar/dsh/node_modules/@deepseek-ai/dsh-desktop-host/lib/";
  static constexpr std::int64_t kMaxManifestBytes = 262144;
  static constexpr std::size_t kMaxCached = 256;

  explicit DeepSeekInstall(ReadManifest readManifest = readSmallFile,
                           ArgumentsOf argumentsOf = defaultArguments);

  std::optional<std::string> version(const ProcessRecord& record);
  static bool isVerifiedVersion(std::string_view version);
  // The whole of a regular file of 1 to 256 KiB, never through a link.
  static std::optional<std::string> readSmallFile(const std::string& path);
  static std::vector<std::string> defaultArguments(std::int32_t pid);

 private:
  std::optional<std::string> resolve(const ProcessRecord& record);
  std::optional<std::string> desktopVersion(const std::string& bundle, const ProcessRecord& record);

  std::map<std::string, std::string> cache_;
  ReadManifest readManifest_;
  ArgumentsOf argumentsOf_;
};

}  // namespace oskel::engine
