#pragma once
// Internal: not installed; only the library's own files include it.
// The debug hook. DebugLogging is one switch per thread, off from start-up,
// and nothing in the library turns it on; LogError then does nothing, and the
// caller raises its error again unchanged.

#include <string>

namespace LqsPackage2::modDebug {

// Clears the calling thread's DebugLogging.
void InitDebug();

bool DebugLogging();

// Reports where an error passed through, when DebugLogging is on (never, in
// the library). Never throws and never changes the error being handled.
void LogError(const std::string& where);

}  // namespace LqsPackage2::modDebug
