#pragma once
// The two ways MiniMax names a process that owns work: an owner lease file
// ("<instance id>.owner" in "v2/runtime-owner-leases" of a data root: the
// owner's pid on the first line, then a JSON object with the schema, the pid
// again and its start second), and the owner text of a turn lease in the
// runtime store ("turn-lease:<pid>:<instance id>.<suffix>"). Both readers
// reject rather than guess.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oskel::engine {

struct MiniMaxLeaseRead;

struct MiniMaxOwnerLease {
  static constexpr std::size_t kMaxBytes = 4096;

  std::string instanceID;
  std::int32_t pid = 0;
  std::int64_t startSeconds = 0;  // whole seconds since 1970
  bool operator==(const MiniMaxOwnerLease&) const = default;

  static bool isVerifiedSchema(std::int64_t version) { return version == 1; }
  // 1 to 64 ASCII letters, digits or "-".
  static bool isInstanceID(std::string_view text);
  static MiniMaxLeaseRead read(const std::string& path, const std::string& instanceID);
  static std::optional<MiniMaxOwnerLease> parse(std::string_view data,
                                                const std::string& instanceID);
};

// The outcome of reading a lease file: read (a lease, or none when the file
// is not a valid lease), missing, or failed for another reason.
struct MiniMaxLeaseRead {
  enum class Kind { completed, missing, failed };
  Kind kind = Kind::missing;
  std::optional<MiniMaxOwnerLease> lease;  // completed only
  bool operator==(const MiniMaxLeaseRead&) const = default;
  static MiniMaxLeaseRead completed(std::optional<MiniMaxOwnerLease> lease) {
    return MiniMaxLeaseRead{Kind::completed, std::move(lease)};
  }
  static MiniMaxLeaseRead missing() { return MiniMaxLeaseRead{Kind::missing, std::nullopt}; }
  static MiniMaxLeaseRead failed() { return MiniMaxLeaseRead{Kind::failed, std::nullopt}; }
};

struct MiniMaxTurnLeaseOwner {
  std::int32_t pid = 0;
  std::string instanceID;
  bool operator==(const MiniMaxTurnLeaseOwner&) const = default;

  static std::optional<MiniMaxTurnLeaseOwner> parse(std::string_view text);
};

}  // namespace oskel::engine
