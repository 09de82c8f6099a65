#pragma once
// The "vnt" argument of a collection member: either a 1-based position or a
// key text. Converts implicitly from both, as the automation variant did.

#include <cstdint>
#include <string>
#include <utility>

namespace LqsPackage2 {

class KeyOrIndex {
 public:
  KeyOrIndex(std::int32_t index) : isIndex_(true), index_(index) {}  // NOLINT(implicit)
  KeyOrIndex(const char* key) : key_(key) {}                          // NOLINT(implicit)
  KeyOrIndex(std::string key) : key_(std::move(key)) {}               // NOLINT(implicit)

  bool IsIndex() const noexcept { return isIndex_; }
  bool IsKey() const noexcept { return !isIndex_; }
  std::int32_t Index() const noexcept { return index_; }
  const std::string& Key() const noexcept { return key_; }

 private:
  bool isIndex_ = false;
  std::int32_t index_ = 0;
  std::string key_;
};

}  // namespace LqsPackage2
