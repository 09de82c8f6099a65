#pragma once
// Internal: not installed; only the library's own files include it.
// How large a package may be, on both sides: the builder refuses more files
// than kMaxPackageFiles before it writes anything and checks its manifest
// against ManifestLimits of the files it archived; every reader of a
// package's manifest loads it within ManifestLimits of the files the
// package's container archives hold, counted from their central
// directories. So whatever this library builds, it receives, and a manifest
// can only be as large as the archives beside it give reason for: a small
// package cannot make a reader hold a large tree.

#include <cstdint>
#include <string>
#include <vector>

#include "src/external/ArchiveComponent.h"
#include "src/external/LqsXml.h"

namespace LqsPackage2::PackageLimits {

// The most physical files one package may ship.
inline constexpr std::uint64_t kMaxPackageFiles = 2'000'000;

// What a manifest may take: a fixed part (the package's details, its
// containers, the files of network containers, which no archive holds) and
// a part per file that a container archive holds. The fixed part is what
// every manifest was allowed before the limits followed the archives, so
// that a package with large network containers still opens. A file costs
// about 300 bytes of UTF-16 with paths of 20 characters, 2 elements and 14
// nodes; the budget leaves room for paths of some 200 characters on
// average.
struct ManifestBudget {
  std::uint64_t baseBytes = LqsXml::kMaxDocumentBytes;
  std::uint64_t bytesPerFile = 1024;
  std::uint64_t baseElements = LqsXml::kMaxDocumentElements;
  std::uint64_t elementsPerFile = 4;
  std::uint64_t baseNodes = LqsXml::kMaxDocumentNodes;
  std::uint64_t nodesPerFile = 32;
};

// The limits of a manifest beside `files` archived files (counted no
// further than kMaxPackageFiles), its bytes capped at what the XML
// component can load.
LqsXml::Limits ManifestLimits(std::uint64_t files, const ManifestBudget& budget = ManifestBudget{});

// The files the container archives of a package file hold: every member of
// `package` (the package file) but the manifest and the package data file,
// each read in place when stored; a member held deflated counts the most
// entries its declared size could hold. A package file or member that
// cannot be read counts nothing here: reading it fails later, where it is
// read, with its own error.
std::uint64_t ArchivedFileCount(ArchiveComponent::Archive& package);

}  // namespace LqsPackage2::PackageLimits
