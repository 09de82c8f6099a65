#pragma once
// Counts the library objects a test made that are still alive: each tracked
// object is watched through a weak reference, so tracking keeps nothing alive.
// After the test has released everything, Alive() must be 0; a reference
// cycle through a back-reference would show up here. The fixtures check it
// after every test, so a test only tracks what it makes.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/RealFiles.h"
#include "src/package/Package.h"

namespace LqsTest {

class LiveObjects {
 public:
  template <class T>
  const std::shared_ptr<T>& Track(const std::shared_ptr<T>& object) {
    watched_.push_back(std::weak_ptr<const void>(std::static_pointer_cast<const void>(object)));
    return object;
  }

  // Tracks an object and everything it holds now, down to the physical files.
  const std::shared_ptr<LqsPackage2::Package>& TrackTree(
      const std::shared_ptr<LqsPackage2::Package>& package) {
    TrackTree(package->Containers());
    return Track(package);
  }
  const std::shared_ptr<LqsPackage2::PackageContainers>& TrackTree(
      const std::shared_ptr<LqsPackage2::PackageContainers>& containers) {
    for (std::int32_t i = 1; i <= containers->Count(); ++i) TrackTree(containers->Item(i));
    return Track(containers);
  }
  const std::shared_ptr<LqsPackage2::PackageContainer>& TrackTree(
      const std::shared_ptr<LqsPackage2::PackageContainer>& container) {
    const LqsPackage2::FilesPtr files = Track(container->Files());
    for (std::int32_t i = 1; i <= files->Count(); ++i) {
      const LqsPackage2::RealFilesPtr realFiles = Track(files->Item(i))->RealFiles();
      for (std::int32_t k = 1; k <= Track(realFiles)->Count(); ++k) Track(realFiles->Item(k));
    }
    return Track(container);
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

// A fixture whose teardown fails the test while anything it tracked lives on:
// by then the test body has released all it held.
template <class Base>
class CountsLiveObjects : public Base {
 protected:
  void TearDown() override {
    EXPECT_EQ(live_.Alive(), 0u) << "library objects outlived the test (a reference cycle?)";
    Base::TearDown();
  }

  LiveObjects live_;
};

}  // namespace LqsTest
