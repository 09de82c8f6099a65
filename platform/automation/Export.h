#pragma once
// Public: installed as <LqsPackage2/Export.h>
// What the shared library exports. The library is compiled with hidden
// visibility, so only what a public header marks here is visible to a host:
//
//   class LQS_API Package { ... };      a public class, all its members
//   LQS_API_BEGIN ... LQS_API_END       the free functions of a public header
//
// Internal headers mark nothing, so their classes stay inside the library.
// The static library ignores the marks.

#if defined(__GNUC__) || defined(__clang__)
#define LQS_API __attribute__((visibility("default")))
#define LQS_API_BEGIN _Pragma("GCC visibility push(default)")
#define LQS_API_END _Pragma("GCC visibility pop")
#else
#define LQS_API
#define LQS_API_BEGIN
#define LQS_API_END
#endif
