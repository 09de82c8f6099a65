#include "src/support/modGeneral.h"

#include "platform/filesystem/FileSystem.h"
#include "src/support/modDebug.h"

namespace LqsPackage2::modGeneral {
namespace {
thread_local bool tlsStarted = false;
}

void Main() {
  if (tlsStarted) return;
  modDebug::InitDebug();
  ThreadFileSystem();  // creates the thread's shared file-system object
  tlsStarted = true;
}

bool Started() { return tlsStarted; }

}  // namespace LqsPackage2::modGeneral
