#pragma once
// Start-up of the library on a thread.

namespace LqsPackage2::modGeneral {

// Sets up the calling thread's module state: switches the debug report off
// and creates the thread's shared FileSystem. Runs once per thread; later
// calls do nothing, so every entry point may call it first.
void Main();

// True once Main has run on the calling thread.
bool Started();

}  // namespace LqsPackage2::modGeneral
