#pragma once
// Public: installed as <LqsPackage2/PackageErrors.h>
// PackageErrors: the global application object through which a host turns a
// package error code into its message. It holds no state; the predeclared
// instance lives once per thread and is never released before the thread
// ends.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation/Export.h"
#include "src/support/Enumerations.h"

namespace LqsPackage2 {

// Turns package error codes into messages. Threads: any thread may create and use its own;
// PackageErrorsApp is per thread.
class LQS_API PackageErrors {
 public:
  // A new object. Never fails.
  static std::shared_ptr<PackageErrors> Create();

  // The message of a code, or "Unknown Error Code : <code>". Never fails.
  std::string PackageErrorDescription(qsPackageError intPackageError) const;

 private:
  PackageErrors() = default;
};

// The predeclared instance of the calling thread, usable without creating one.
LQS_API PackageErrors& PackageErrorsApp();

// The automation error number that a refusal with this code carries (the
// code plus 0x80040000), for comparing with AutomationError::Number():
//   catch (const LqsPackage2::AutomationError& e) {
//     if (e.Number() == LqsPackage2::PackageErrorNumber(LqsPackage2::qsPackageErrorProjectNotSet)) ...
//   }
// Never fails for a qsPackageError.
LQS_API std::int32_t PackageErrorNumber(qsPackageError intPackageError);

}  // namespace LqsPackage2
