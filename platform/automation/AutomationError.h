#pragma once
// Public: installed as <LqsPackage2/AutomationError.h>
// The one exception type of the library and its platform layer: an automation
// error with a number, a source and a description, as a host sees it.
//
// Source texts name the code that detected the failure:
//   - the library's own refusals (package errors): "LqsPackage2." + class +
//     "." + member, exactly as each member states it;
//   - an object of the platform layer: its class and member,
//     "FileSystem.CopyFile", "TextStream.Write", "PathMapping.Map";
//   - a module of the library raising a platform number itself: the module
//     and routine, "modFileOperations.CreateFolderTree";
//   - the automation runtime's built-ins working on the library's behalf
//     (keyed collections, text conversions): the library's name alone,
//     kRuntimeErrorSource, which is what a host saw for such errors.
// A caller that only passes an error on never changes its source.

#include <cstdint>
#include <exception>
#include <string>

#include "platform/automation/Export.h"

namespace LqsPackage2 {

// The source of errors raised by the runtime's built-ins (see above).
inline constexpr const char* kRuntimeErrorSource = "LqsPackage2";

// The classic automation error numbers that the platform layer raises, each
// with one short description (PlatformErrorText).
enum class PlatformError : std::int32_t {
  Cancelled = 3,        // operation cancelled, or a trapped step failed
  InvalidArgument = 5,  // invalid procedure call or argument (key not in a collection)
  Overflow = 6,
  OutOfMemory = 7,
  SubscriptOutOfRange = 9,  // index out of range
  TypeMismatch = 13,
  BadFileName = 52,  // bad file name or number (no existing ancestor folder)
  FileNotFound = 53,
  FileAlreadyOpen = 55,
  FileExists = 58,
  DiskFull = 61,
  PermissionDenied = 70,  // read-only target, locked file
  PathFileAccess = 75,
  PathNotFound = 76,
  ObjectNotSet = 91,
  KeyInUse = 457,
};

// The exception every member of the library raises. Number, Source and Description are fixed when
// it is made; what() reads the three together. Any thread may read it.
class LQS_API AutomationError : public std::exception {
 public:
  // An error with the given number, source and description. Never fails.
  AutomationError(std::int32_t number, std::string source, std::string description);

  // The error number: a platform number (53, 70, 76, ...) or a package error code plus 0x80040000.
  std::int32_t Number() const noexcept { return number_; }
  // The code that detected the failure, as described in AutomationError.h; may be empty.
  const std::string& Source() const noexcept { return source_; }
  // What failed, naming the file or the underlying library's message where there is one.
  const std::string& Description() const noexcept { return description_; }
  // Number, description and source in one text, for logs.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::int32_t number_;
  std::string source_;
  std::string description_;
  std::string what_;
};

// The standard short text of a platform error number ("File not found").
LQS_API const char* PlatformErrorText(PlatformError number) noexcept;

// Raises a platform error. The description is the standard text, followed by
// ": " and the detail when one is given (the file name, the underlying
// library's message), so that an error names what failed.
[[noreturn]] LQS_API void RaisePlatformError(PlatformError number, const std::string& source,
                                     const std::string& detail = {});

}  // namespace LqsPackage2
