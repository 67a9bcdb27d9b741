#pragma once
// An immutable text whose copies share one block of bytes: copying it takes
// a reference instead of copying the bytes. Records made by the hundred
// thousand that repeat a few texts (a session's identifier in each of its
// buckets, a model's name in every bucket of that model) then hold one copy
// of each text between them, and making or freeing such a record allocates
// nothing for its texts.
//
// The count of references is atomic, so copies may be made and dropped on
// any thread; the bytes never change once made. The empty text holds no
// block. It compares, orders and hashes by its bytes, as a std::string does.

#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace oskel::base {

class SharedText {
 public:
  SharedText() noexcept = default;
  // Implicit, so that a text field of this type is filled like a string.
  SharedText(std::string_view text);
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}

  SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
  SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedText& operator=(const SharedText& other) noexcept {
    if (block_ != other.block_) {
      other.retain();
      release();
      block_ = other.block_;
    }
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    if (this != &other) {
      release();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  SharedText& operator=(std::string_view text) { return *this = SharedText(text); }
  SharedText& operator=(const std::string& text) { return *this = SharedText(text); }
  SharedText& operator=(const char* text) { return *this = SharedText(text); }
  ~SharedText() { release(); }

  const char* data() const noexcept { return block_ ? reinterpret_cast<const char*>(block_ + 1) : ""; }
  // Always followed by a NUL byte, as a std::string's bytes are.
  const char* c_str() const noexcept { return data(); }
  std::size_t size() const noexcept { return block_ ? block_->size : 0; }
  bool empty() const noexcept { return block_ == nullptr; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](std::size_t i) const noexcept { return data()[i]; }

  // Whether both hold the very same bytes, not just equal ones.
  bool sharesWith(const SharedText& other) const noexcept { return block_ && block_ == other.block_; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.block_ == b.block_ || a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    if (a.block_ == b.block_) return std::strong_ordering::equal;
    return a.view().compare(b.view()) <=> 0;
  }
  // Against any other text, a string or a literal, without making a copy.
  template <class T>
    requires(!std::same_as<T, SharedText> && std::convertible_to<const T&, std::string_view>)
  friend bool operator==(const SharedText& a, const T& b) noexcept {
    return a.view() == std::string_view(b);
  }
  template <class T>
    requires(!std::same_as<T, SharedText> && std::convertible_to<const T&, std::string_view>)
  friend std::strong_ordering operator<=>(const SharedText& a, const T& b) noexcept {
    return a.view().compare(std::string_view(b)) <=> 0;
  }

  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

 private:
  // Followed by its `size` bytes and a NUL, so that reading a text reads
  // one block.
  struct Block {
    std::atomic<std::uint32_t> references;
    std::uint32_t size;
  };

  void retain() const noexcept {
    if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept;

  Block* block_ = nullptr;
};

}  // namespace oskel::base

template <>
struct std::hash<oskel::base::SharedText> {
  std::size_t operator()(const oskel::base::SharedText& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};
