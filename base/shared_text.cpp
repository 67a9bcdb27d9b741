/*
 * Makes and frees the one allocation behind a text: a header with count and size, the bytes, then
 * a NUL.
 */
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
  // The count starts at 1 for the text being built, so no retain follows.
  block_ = new (room) Block{{1}, static_cast<std::uint32_t>(text.size())};
  char* bytes = reinterpret_cast<char*>(block_ + 1);
  std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = '\0';
}

// Runs once the count has reached zero, so no other owner can still read the block.
void SharedText::destroy(Block* block) noexcept {
  std::atomic_thread_fence(std::memory_order_acquire);
  block->~Block();
  ::operator delete(block);
}

}  // namespace oskel::base
