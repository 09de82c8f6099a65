#pragma once
// Public: installed as <LqsPackage2/KeyOrIndex.h>
// The "vnt" argument of a collection member: either a 1-based position or a
// key text. Converts implicitly from both, as the automation variant did.

#include <cstdint>
#include <string>
#include <utility>

namespace LqsPackage2 {

// A position or a key, as one argument. Never fails.
class KeyOrIndex {
 public:
  // The 1-based position index.
  KeyOrIndex(std::int32_t index) : isIndex_(true), index_(index) {}  // NOLINT(implicit)
  // The key text key (not null).
  KeyOrIndex(const char* key) : key_(key) {}                          // NOLINT(implicit)
  // The key text key.
  KeyOrIndex(std::string key) : key_(std::move(key)) {}               // NOLINT(implicit)

  // True for a position.
  bool IsIndex() const noexcept { return isIndex_; }
  // True for a key.
  bool IsKey() const noexcept { return !isIndex_; }
  // The position; 0 for a key.
  std::int32_t Index() const noexcept { return index_; }
  // The key; empty for a position.
  const std::string& Key() const noexcept { return key_; }

 private:
  bool isIndex_ = false;
  std::int32_t index_ = 0;
  std::string key_;
};

}  // namespace LqsPackage2
