#pragma once
// Public: installed as <LqsPackage2/Enumerator.h>
// The enumerator a collection hands out through NewEnum: a snapshot of the
// items taken when it was made, so changes to the collection while a host
// walks it neither invalidate nor skip anything.

#include <cstddef>
#include <utility>
#include <vector>

namespace LqsPackage2 {

template <class T>
// A snapshot of a collection's items, walked with Next. Copyable; used on one thread at a time.
class Enumerator {
 public:
  Enumerator() = default;
  // An enumerator over items, positioned before the first. The default one is empty.
  explicit Enumerator(std::vector<T> items) : items_(std::move(items)) {}

  // Copies the next item into `item` and returns true, or returns false at
  // the end (leaving `item` as it was).
  bool Next(T& item) {
    if (position_ >= items_.size()) return false;
    item = items_[position_++];
    return true;
  }

  // Skips up to `count` items; false when fewer were left.
  bool Skip(std::size_t count) {
    const std::size_t left = items_.size() - position_;
    if (count > left) {
      position_ = items_.size();
      return false;
    }
    position_ += count;
    return true;
  }

  // Goes back before the first item.
  void Reset() noexcept { position_ = 0; }

  // The number of items in the snapshot.
  std::size_t Size() const noexcept { return items_.size(); }

 private:
  std::vector<T> items_;
  std::size_t position_ = 0;
};

}  // namespace LqsPackage2
