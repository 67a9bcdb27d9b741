#pragma once
// The top-level dictionary of an application bundle's Info.plist, XML or
// binary, as far as the engine asks of it: the text stored under a key
// ("CFBundleIdentifier", "CFBundleShortVersionString"). Callers read the
// file themselves, within their own size cap; this only parses bytes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace oskel::engine {

class InfoPlist {
 public:
  // Nothing when the bytes are not a property list or its top level is not
  // a dictionary.
  static std::optional<InfoPlist> parse(std::string_view bytes);

  // The top-level text value under `key`; nothing when absent or not text.
  std::optional<std::string> text(std::string_view key) const;

 private:
  std::shared_ptr<void> root_;  // the parsed dictionary, shared by copies
};

}  // namespace oskel::engine
