#include "base/shared_text.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace oskel::base {

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  if (text.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("a shared text holds at most 4 GiB");
  void* room = ::operator new(sizeof(Block) + text.size() + 1);
  block_ = new (room) Block{{1}, static_cast<std::uint32_t>(text.size())};
  char* bytes = reinterpret_cast<char*>(block_ + 1);
  std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = '\0';
}

void SharedText::release() noexcept {
  if (!block_) return;
  // The last owner must see every write made before the other owners let
  // go, so the decrement releases and the final one acquires.
  if (block_->references.fetch_sub(1, std::memory_order_release) == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
}

}  // namespace oskel::base
