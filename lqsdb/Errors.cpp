#include "lqsdb/Errors.h"

namespace LqsPackage2::LqsDb {

namespace {
thread_local const char* currentSource = nullptr;
}

Scope::Scope(const char* source) noexcept : previous_(currentSource) {
  // The outermost member names the error: a member that calls another public
  // member keeps its own source.
  if (currentSource == nullptr) currentSource = source;
}

Scope::~Scope() { currentSource = previous_; }

const char* CurrentSource() noexcept { return currentSource != nullptr ? currentSource : "LqsDb"; }

void Fail(PlatformError number, const std::string& detail) {
  RaisePlatformError(number, CurrentSource(), detail);
}

}  // namespace LqsPackage2::LqsDb
