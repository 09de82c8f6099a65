#pragma once
// Counts the library objects a test made that are still alive: each tracked
// object is watched through a weak reference, so tracking keeps nothing alive.
// After the test has released everything, Alive() must be 0; a reference
// cycle through a back-reference would show up here.

#include <cstddef>
#include <memory>
#include <vector>

namespace LqsTest {

class LiveObjects {
 public:
  template <class T>
  const std::shared_ptr<T>& Track(const std::shared_ptr<T>& object) {
    watched_.push_back(std::weak_ptr<const void>(std::static_pointer_cast<const void>(object)));
    return object;
  }

  std::size_t Alive() const {
    std::size_t alive = 0;
    for (const auto& watched : watched_)
      if (!watched.expired()) ++alive;
    return alive;
  }

 private:
  std::vector<std::weak_ptr<const void>> watched_;
};

}  // namespace LqsTest
