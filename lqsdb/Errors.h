#pragma once
// Internal: not installed; only the library's own files include it.
// Error raising inside the component. Each public member opens a Scope with
// its source text ("LqsDb.PackageList.Import"); every error raised while it
// runs, SQLite's included, carries that source.

#include <string>

#include "platform/automation/AutomationError.h"

namespace LqsPackage2::LqsDb {

class Scope {
 public:
  explicit Scope(const char* source) noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  const char* previous_;
};

// The source of the innermost Scope ("LqsDb" outside any).
const char* CurrentSource() noexcept;

// Raises a platform error with the current source.
[[noreturn]] void Fail(PlatformError number, const std::string& detail);

}  // namespace LqsPackage2::LqsDb
