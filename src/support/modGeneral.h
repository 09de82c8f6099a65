#pragma once
// Public: installed as <LqsPackage2/modGeneral.h>
// Start-up of the library on a thread.

#include "platform/automation/Export.h"

namespace LqsPackage2::modGeneral {

LQS_API_BEGIN

// Sets up the calling thread's module state: switches the debug report off
// and creates the thread's shared FileSystem. Runs once per thread; later
// calls do nothing, so every entry point may call it first.
void Main();

// True once Main has run on the calling thread.
bool Started();

LQS_API_END

}  // namespace LqsPackage2::modGeneral
