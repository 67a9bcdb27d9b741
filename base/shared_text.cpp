#include "base/shared_text.h"

namespace oskel::base {

const std::string SharedText::empty_;

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  block_ = new Block{{1}, std::string(text)};
}

SharedText::SharedText(std::string&& text) {
  if (text.empty()) return;
  block_ = new Block{{1}, std::move(text)};
}

void SharedText::release() noexcept {
  if (!block_) return;
  // The last owner must see every write made before the other owners let
  // go, so the decrement releases and the final one acquires.
  if (block_->references.fetch_sub(1, std::memory_order_release) == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    delete block_;
  }
  block_ = nullptr;
}

}  // namespace oskel::base
