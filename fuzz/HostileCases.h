#pragma once
// Hostile packages and container archives, made from the packages the
// library builds by changing what a sender (or an attacker) controls: the
// container archive's member names, headers and data, the manifest, the
// package data file and the package archive's own headers. The seed
// generator writes them for the package and archive targets, whose replays
// then show that each is refused or handled without writing outside the
// receiving roots.

#include <string>
#include <vector>

namespace LqsFuzz {

struct HostileCase {
  std::string name;
  std::string target;  // "package" or "archive"
  std::string bytes;
};

// Every case, built once per process (uses the sandbox and BuiltPackages).
const std::vector<HostileCase>& HostileCases();

}  // namespace LqsFuzz
