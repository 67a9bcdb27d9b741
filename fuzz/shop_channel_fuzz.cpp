// The shop folder's files as the other program may leave them: the shop
// state, a command file and a window request. Properties: a state or a
// command that reads writes a text that reads back as the same record.

#include <chrono>

#include "fuzz/fuzz_check.h"
#include "shop/channel/shop_channel.h"

using namespace oskel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using shop::ShopChannel;
  if (auto state = ShopChannel::ParseState(text)) {
    auto again = ShopChannel::ParseState(ShopChannel::StateJson(*state));
    fuzz::Check(again && *again == *state, "a written shop state reads back as itself");
  }
  // Fixed clock: 2026-12-27T12:00:00Z.
  const ShopChannel::Clock::time_point now(std::chrono::milliseconds(1798372800000));
  if (auto command = ShopChannel::ParseCommand(text, now)) {
    auto again = ShopChannel::ParseCommand(ShopChannel::CommandJson(*command), now);
    fuzz::Check(again && *again == *command, "a written command reads back as itself");
  }
  (void)ShopChannel::ParseRequest(text, now);
  return 0;
}
