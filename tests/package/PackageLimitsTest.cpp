// The limits a package's manifest is loaded within, as a table of file
// counts: they grow with the files the container archives hold, stop
// growing at the most files a package may hold, and never pass what the
// XML component can load.

#include <gtest/gtest.h>

#include <cstdint>

#include "src/package/PackageLimits.h"

namespace LqsPackage2 {
namespace {

using PackageLimits::kMaxPackageFiles;
using PackageLimits::ManifestBudget;
using PackageLimits::ManifestLimits;

TEST(PackageLimits, ManifestLimitsFollowTheArchivedFilesUpToTheCeiling) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  struct Row {
    std::uint64_t files;
    ManifestBudget budget;
    std::uint64_t bytes, elements, nodes;
  };
  const ManifestBudget standard;
  ManifestBudget wide;
  wide.bytesPerFile = 4096;
  const Row rows[] = {
      {0, standard, 256 * MiB, 1'500'000, 3'000'000},
      {3, standard, 256 * MiB + 3 * 1024, 1'500'012, 3'000'096},
      // A million files of 20-character paths make a manifest of 293 MB.
      {1'000'000, standard, 256 * MiB + 1'024'000'000, 5'500'000, 35'000'000},
      // Bytes stop at what libxml2 parses from memory.
      {kMaxPackageFiles, standard, LqsXml::kMaxLoadBytes, 9'500'000, 67'000'000},
      // A count beyond the ceiling buys nothing more.
      {kMaxPackageFiles * 10, standard, LqsXml::kMaxLoadBytes, 9'500'000, 67'000'000},
      {kMaxPackageFiles, wide, LqsXml::kMaxLoadBytes, 9'500'000, 67'000'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.files);
    const LqsXml::Limits limits = ManifestLimits(row.files, row.budget);
    EXPECT_EQ(limits.bytes, row.bytes);
    EXPECT_EQ(limits.elements, row.elements);
    EXPECT_EQ(limits.nodes, row.nodes);
  }
  EXPECT_LE(ManifestLimits(kMaxPackageFiles).bytes, LqsXml::kMaxLoadBytes);
}

}  // namespace
}  // namespace LqsPackage2
