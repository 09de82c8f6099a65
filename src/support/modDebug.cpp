#include "src/support/modDebug.h"

#include <iostream>

namespace LqsPackage2::modDebug {
namespace {
thread_local bool tlsDebugLogging = false;
}

void InitDebug() { tlsDebugLogging = false; }

bool DebugLogging() { return tlsDebugLogging; }

void LogError(const std::string& where) {
  if (!tlsDebugLogging) return;
  // Unreachable in the library (nothing switches logging on); kept so that
  // a debugging build has one place to report from. Must not throw: the
  // caller is about to raise its own error again.
  try {
    std::clog << "LqsPackage2: error passing through " << where << '\n';
  } catch (...) {
  }
}

}  // namespace LqsPackage2::modDebug
