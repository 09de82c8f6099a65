#pragma once
// Public: installed as <LqsPackage2/SharedText.h>
// A text that many objects hold alike. Ownership: each SharedText owns one
// reference to a shared copy, released by its destructor; the last holder
// (or the thread's cache of the last text) frees the copy.

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

namespace LqsPackage2 {

/// A text that many objects hold alike: every file of a container keeps its
/// base folder, twice over (its physical-file collection and each physical
/// file). Equal texts assigned one after another on a thread share one copy
/// instead of each holding its own, and a holder is one pointer: there are
/// two per file of a project.
class SharedText {
 public:
  SharedText() = default;
  SharedText(const SharedText&) = delete;
  SharedText& operator=(const SharedText&) = delete;
  ~SharedText() { Release(text_); }

  /// Holds `text`, sharing the copy of the last equal text assigned on this
  /// thread.
  SharedText& operator=(const std::string& text) {
    if (text_ != nullptr && text_->text == text) return *this;
    // The last text assigned on this thread, kept for the next assignment:
    // files are bound one after another to the same folder.
    struct Last {
      Block* block = nullptr;
      ~Last() { Release(block); }
    };
    thread_local Last last;
    if (last.block == nullptr || last.block->text != text) {
      Block* made = new Block(text);
      Release(last.block);
      last.block = made;
    }
    last.block->holders.fetch_add(1, std::memory_order_relaxed);
    Release(std::exchange(text_, last.block));
    return *this;
  }

  /// The text; "" before the first assignment.
  const std::string& Text() const {
    static const std::string empty;
    return text_ != nullptr ? text_->text : empty;
  }
  /// Reads as the text it holds.
  operator const std::string&() const { return Text(); }  // NOLINT(google-explicit-constructor)

 private:
  // Holders may let go on different threads (a thread's last text is one).
  struct Block {
    explicit Block(const std::string& t) : text(t) {}
    std::atomic<std::size_t> holders{1};
    const std::string text;
  };
  static void Release(Block* block) {
    if (block != nullptr && block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
  }

  Block* text_ = nullptr;
};

}  // namespace LqsPackage2
