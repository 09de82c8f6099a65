#pragma once
// Public: installed as <LqsPackage2/KeyedCollection.h>
// The keyed collection behind every collection of the library and the
// language lists: items in insertion order, numbered from 1, each with an
// optional key compared without regard to letter case.
//
// Adding and finding by key are constant time (a hash map on the folded
// key, made once a collection holds more than eight items; smaller ones
// are searched in turn); finding by position is constant time; removing is
// linear in the number of items. Refusals leave the collection as it was:
//   - a key already in use: error 457, nothing added;
//   - a key not in use: error 5;
//   - a position outside 1..Count: error 9.
// The collection owns copies of its items; for shared_ptr items that means it
// holds one reference each, released on Remove, Clear or destruction.
//
// The items are kept in one vector, beside their keys: a reference to an
// item lasts only until the collection next changes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Enumerator.h"
#include "platform/automation/KeyOrIndex.h"
#include "platform/automation/Text.h"

namespace LqsPackage2 {

template <class T>
// Items of type T in insertion order, optionally keyed, as described in KeyedCollection.h. Iterable with
// range-for (begin, end) and NewEnum. Not guarded: used on one thread at a time.
class KeyedCollection {
  // A key as given, its length and text in one allocation behind one
  // pointer: most items have no key, and every file of a project sits in
  // two collections, so an entry is kept as small as it can be.
  class StoredKey {
   public:
    StoredKey() = default;
    explicit StoredKey(const std::string& text) {
      if (text.empty()) return;
      const std::size_t length = text.size();
      data_ = std::make_unique<char[]>(sizeof length + length);
      std::memcpy(data_.get(), &length, sizeof length);
      std::memcpy(data_.get() + sizeof length, text.data(), length);
    }
    bool Empty() const noexcept { return !data_; }
    std::string Text() const { return data_ ? std::string(View()) : std::string(); }

   private:
    std::string_view View() const noexcept {
      std::size_t length = 0;
      std::memcpy(&length, data_.get(), sizeof length);
      return {data_.get() + sizeof length, length};
    }
    std::unique_ptr<char[]> data_;
  };

  struct Entry {
    T item;
    StoredKey key;  // empty = no key
  };
  using EntryList = std::vector<Entry>;

 public:
  // `source` is the error source of the refusals; by default the runtime's
  // (kRuntimeErrorSource, the library's name).
  explicit KeyedCollection(const char* source = kRuntimeErrorSource) : source_(source) {}

  KeyedCollection(const KeyedCollection&) = delete;
  KeyedCollection& operator=(const KeyedCollection&) = delete;
  // Takes over the items of another collection. Not copyable.
  KeyedCollection(KeyedCollection&&) noexcept = default;
  // Takes over the items of another collection.
  KeyedCollection& operator=(KeyedCollection&&) noexcept = default;
  // Releases the items.
  ~KeyedCollection() = default;

  // Appends an item. An empty key means the item has no key.
  void Add(T item, const std::string& key = {}) {
    std::string folded;
    if (!key.empty()) {
      folded = FoldCase(key);
      if (Lookup(folded) != kNone)
        RaisePlatformError(PlatformError::KeyInUse, source_, "key \"" + key + "\"");
    }
    if (entries_.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      RaisePlatformError(PlatformError::Overflow, source_, "the collection is full");
    entries_.push_back(Entry{std::move(item), StoredKey(key)});
    const std::size_t position = entries_.size() - 1;
    try {
      if (byKey_) {
        if (!key.empty()) byKey_->emplace(std::move(folded), position);
      } else if (entries_.size() > kLinearLookupLimit) {
        auto index = std::make_unique<Index>();
        for (std::size_t at = 0; at < entries_.size(); ++at)
          if (!entries_[at].key.Empty()) index->emplace(FoldCase(entries_[at].key.Text()), at);
        byKey_ = std::move(index);
      }
    } catch (...) {
      entries_.pop_back();
      throw;
    }
  }

  // The number of items.
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(entries_.size()); }

  // The item at the 1-based position index; 9 outside 1..Count.
  const T& Item(std::int32_t index) const { return entries_[Position(index)].item; }
  // The item at the 1-based position index, to change; 9 outside 1..Count.
  T& Item(std::int32_t index) { return entries_[Position(index)].item; }

  // The item with the key (letter case aside); 5 when no item has it.
  const T& Item(const std::string& key) const { return entries_[Find(key)].item; }
  // The item with the key, to change; 5 when no item has it.
  T& Item(const std::string& key) { return entries_[Find(key)].item; }

  // The item with the key; 5 when no item has it.
  const T& Item(const char* key) const { return Item(std::string(key)); }
  // The item with the key, to change; 5 when no item has it.
  T& Item(const char* key) { return Item(std::string(key)); }

  // The item at a position or with a key, with the errors of those.
  const T& Item(const KeyOrIndex& at) const {
    return at.IsIndex() ? Item(at.Index()) : Item(at.Key());
  }
  // The item at a position or with a key, to change.
  T& Item(const KeyOrIndex& at) { return at.IsIndex() ? Item(at.Index()) : Item(at.Key()); }

  // Whether an item has the key; false for the empty key. Never fails.
  bool Exists(const std::string& key) const {
    return !key.empty() && Lookup(FoldCase(key)) != kNone;
  }

  // The key of the item at a position ("" when it has none), as it was given.
  std::string Key(std::int32_t index) const { return entries_[Position(index)].key.Text(); }

  // The 1-based position of the item with this key, or 0 when no item has it.
  std::int32_t IndexOf(const std::string& key) const {
    if (key.empty()) return 0;
    const std::size_t found = Lookup(FoldCase(key));
    if (found == kNone) return 0;
    return static_cast<std::int32_t>(found) + 1;
  }

  // Removes the item at the 1-based position index; 9 outside 1..Count.
  void Remove(std::int32_t index) { Erase(entries_.begin() + static_cast<std::ptrdiff_t>(Position(index))); }

  // Removes the item with the key; 5 when no item has it.
  void Remove(const std::string& key) {
    Erase(entries_.begin() + static_cast<std::ptrdiff_t>(Find(key)));
  }

  // Removes the item with the key; 5 when no item has it.
  void Remove(const char* key) { Remove(std::string(key)); }

  // Removes the item at a position or with a key, with the errors of those.
  void Remove(const KeyOrIndex& at) {
    if (at.IsIndex())
      Remove(at.Index());
    else
      Remove(at.Key());
  }

  // Removes every item.
  void Clear() noexcept {
    // As in Erase: the items are released only once the collection is empty,
    // so a destructor that looks at it again finds it consistent.
    EntryList removed = std::move(entries_);
    entries_.clear();
    byKey_.reset();
  }

  // A snapshot of the items in order.
  Enumerator<T> NewEnum() const {
    std::vector<T> items;
    items.reserve(entries_.size());
    for (const auto& entry : entries_) items.push_back(entry.item);
    return Enumerator<T>(std::move(items));
  }

  // Walks the items in order; made by begin and end. Changing the collection invalidates it.
  class const_iterator {
   public:
    // Iterator traits.
    using iterator_category = std::random_access_iterator_tag;
    // The item type.
    using value_type = T;
    // The distance type.
    using difference_type = std::ptrdiff_t;
    // A pointer to an item.
    using pointer = const T*;
    // A reference to an item.
    using reference = const T&;

    const_iterator() = default;
    // The item.
    reference operator*() const { return at_->item; }
    // The item's members.
    pointer operator->() const { return &at_->item; }
    // The next item.
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    // The next item; returns the position before.
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    // The item before.
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    // Whether both stand at the same item.
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }
    // The number of items between other and this one.
    difference_type operator-(const const_iterator& other) const { return at_ - other.at_; }

   private:
    friend class KeyedCollection;
    explicit const_iterator(typename EntryList::const_iterator at) : at_(at) {}
    typename EntryList::const_iterator at_{};
  };

  // The first item.
  const_iterator begin() const { return const_iterator(entries_.cbegin()); }
  // Past the last item.
  const_iterator end() const { return const_iterator(entries_.cend()); }

 private:
  std::size_t Position(std::int32_t index) const {
    if (index < 1 || index > Count())
      RaisePlatformError(PlatformError::SubscriptOutOfRange, source_,
                         "index " + std::to_string(index) + " is outside 1 to " +
                             std::to_string(Count()));
    return static_cast<std::size_t>(index - 1);
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The 0-based position of the entry with this folded key, or kNone. A
  // small collection (most hold one physical file) is searched in turn; a
  // larger one through the index, made when it grows past the limit and
  // kept from then on.
  std::size_t Lookup(const std::string& folded) const {
    if (!byKey_) {
      for (std::size_t at = 0; at < entries_.size(); ++at)
        if (!entries_[at].key.Empty() && FoldCase(entries_[at].key.Text()) == folded) return at;
      return kNone;
    }
    const auto found = byKey_->find(folded);
    return found == byKey_->end() ? kNone : found->second;
  }

  std::size_t Find(const std::string& key) const {
    const std::size_t found = key.empty() ? kNone : Lookup(FoldCase(key));
    if (found == kNone)
      RaisePlatformError(PlatformError::InvalidArgument, source_,
                         "no item has the key \"" + key + "\"");
    return found;
  }

  void Erase(typename EntryList::iterator at) {
    // The folded key is made before anything changes: making it can fail.
    const std::string folded = byKey_ && !at->key.Empty() ? FoldCase(at->key.Text()) : std::string();
    // The item is taken out first and released last: its destructor may run
    // code that looks at this collection again, and must find it consistent.
    T removed = std::move(at->item);
    const std::size_t position = static_cast<std::size_t>(at - entries_.begin());
    if (!folded.empty()) byKey_->erase(folded);
    entries_.erase(at);
    if (byKey_)
      for (auto& slot : *byKey_)
        if (slot.second > position) --slot.second;
  }

  // Most collections hold one physical file: the index, from the folded
  // keys to positions, is made only when one grows past the limit.
  using Index = std::unordered_map<std::string, std::size_t>;
  const char* source_;
  EntryList entries_;
  static constexpr std::size_t kLinearLookupLimit = 8;
  std::unique_ptr<Index> byKey_;
};

}  // namespace LqsPackage2
