#pragma once
// Stable, opaque identifiers of limit accounts, windows, sources and cycles.
// An identifier is the lower-case hexadecimal SHA-256 of its components, each
// written as its UTF-8 byte length, ":" and itself, so it never reveals the
// paths, account numbers or model names it was made from, is the same in
// every run and on every machine, and two component lists cannot collide by
// concatenation. The same keys recur on every refresh, so digests are kept
// in a small process-wide cache that is emptied wholesale when full.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/fleet_vocabulary.h"

namespace oskel::engine {

struct LimitIdentity {
  LimitIdentity() = delete;

  static constexpr std::size_t kMemoCapacity = 1024;

  static std::string opaque(const std::vector<std::string>& components);
  // The identifier of a limit source.
  static std::string source(std::string_view text);
  // A proven account identity (`stamp`) names the account wherever it is
  // read; without one the account is whatever stands behind `root`.
  static AccountID account(ClientKind client, std::string_view root,
                           const std::optional<std::string>& stamp);
  // An absent model or surface counts as empty.
  static WindowID window(const AccountID& account, std::string_view bucket, std::string_view slot,
                         const std::optional<std::string>& model,
                         const std::optional<std::string>& surface);

  // The length-prefixed join that `opaque` digests.
  static std::string keyText(const std::vector<std::string>& components);
  static std::size_t memoSizeForTesting();
};

}  // namespace oskel::engine
