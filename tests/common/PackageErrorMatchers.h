#pragma once
// What suites above the support layer assert about package errors.

#include <cstdint>
#include <string>

#include "src/support/Enumerations.h"
#include "src/support/modPackageErrors.h"

namespace LqsTest {

// The automation error number of a package error code.
inline std::int32_t PackageErrorNumber(LqsPackage2::qsPackageError code) {
  return LqsPackage2::modPackageErrors::PackageErrorNumber(code);
}

inline const std::string kUseMessage = "Invalid operation for the package object use state";

}  // namespace LqsTest
