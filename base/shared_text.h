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
  struct Block;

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

  const char* data() const noexcept {
    return block_ ? reinterpret_cast<const char*>(block_ + 1) : "";
  }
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
  bool sharesWith(const SharedText& other) const noexcept {
    return block_ && block_ == other.block_;
  }
  // The address of the shared bytes (null for the empty text), the same for
  // every copy: for telling copies apart from equal texts, or for asking
  // for the memory a copy will write ahead of time.
  const void* identity() const noexcept { return block_; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.block_ == b.block_ || a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    if (a.block_ == b.block_) return std::strong_ordering::equal;
    return a.view().compare(b.view()) <=> 0;
  }
  // Against any other text, a string or a literal, without making a copy.
  template <class T>
  requires(!std::same_as<T, SharedText> &&
           std::convertible_to<const T&, std::string_view>) friend bool
  operator==(const SharedText& a, const T& b) noexcept {
    return a.view() == std::string_view(b);
  }
  template <class T>
  requires(!std::same_as<T, SharedText> &&
           std::convertible_to<const T&, std::string_view>) friend std::strong_ordering
  operator<=>(const SharedText& a, const T& b) noexcept {
    return a.view().compare(std::string_view(b)) <=> 0;
  }

  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.view();
  }

  // Many copies of one text, counted at once: the count of references is
  // raised by all of them in one step, each `take` hands one out without
  // touching the count, and the copies not taken are given back at the end.
  // For filling many records with a text apart from other writes: every
  // change of a count is a locked instruction, which waits for the writes
  // before it to finish.
  class Copies {
   public:
    Copies() noexcept = default;
    // Holds a reference of its own besides the `count` it hands out.
    Copies(const SharedText& text, std::uint32_t count) noexcept
        : block_(text.block_), left_(block_ ? count : 0) {
      if (block_) block_->references.fetch_add(count + 1, std::memory_order_relaxed);
    }
    // Takes `text`'s reference as its own: a text its holder no longer
    // needs is counted without a write for that reference, or any write
    // at all for no copies.
    Copies(SharedText&& text, std::uint32_t count) noexcept
        : block_(std::exchange(text.block_, nullptr)), left_(block_ ? count : 0) {
      if (block_ && count > 0) block_->references.fetch_add(count, std::memory_order_relaxed);
    }
    Copies(Copies&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)), left_(std::exchange(other.left_, 0)) {}
    Copies& operator=(Copies&& other) noexcept {
      if (this != &other) {
        giveBack();
        block_ = std::exchange(other.block_, nullptr);
        left_ = std::exchange(other.left_, 0);
      }
      return *this;
    }
    ~Copies() { giveBack(); }

    // One of the copies counted; past them, an ordinary copy.
    SharedText take() noexcept {
      SharedText out;
      out.block_ = block_;
      if (left_ > 0)
        --left_;
      else
        out.retain();
      return out;
    }

   private:
    void giveBack() noexcept {
      if (block_ && block_->references.fetch_sub(left_ + 1, std::memory_order_release) == left_ + 1)
        destroy(block_);
      block_ = nullptr;
      left_ = 0;
    }
    Block* block_ = nullptr;
    std::uint32_t left_ = 0;
  };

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
  // The last owner must see every write made before the other owners let
  // go, so the decrement releases and the final one acquires.
  void release() noexcept {
    if (block_ && block_->references.fetch_sub(1, std::memory_order_release) == 1) destroy(block_);
    block_ = nullptr;
  }
  static void destroy(Block* block) noexcept;

  Block* block_ = nullptr;
};

}  // namespace oskel::base

template <>
struct std::hash<oskel::base::SharedText> {
  std::size_t operator()(const oskel::base::SharedText& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};
