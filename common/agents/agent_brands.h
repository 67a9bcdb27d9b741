#pragma once
// The agent products the program knows, by the client word that display
// frames carry, in the order they are listed to the user.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace oskel::common {

struct AgentBrand {
  std::string_view Id;
  std::string_view Name;
};

class AgentBrands {
 public:
  static constexpr std::int32_t kUnknown = 2147483647;

  static const std::array<AgentBrand, 47>& All();

  // The position of the first brand whose identifier equals `id` exactly
  // (case-sensitive), or `kUnknown`.
  static std::int32_t Order(std::string_view id);
  // The display name of the first brand whose identifier equals `id`
  // exactly, or `id` itself for a product the table does not know.
  static std::string Name(std::string_view id);
};

}  // namespace oskel::common
