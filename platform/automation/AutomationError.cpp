/*
 * Turns error numbers into texts and throws them as exceptions. RaisePlatformError looks up the
 * standard text, adds the detail and hands both to the AutomationError constructor, which composes
 * the log text.
 */
#include "platform/automation/AutomationError.h"

#include <utility>

namespace LqsPackage2 {

AutomationError::AutomationError(std::int32_t number, std::string source, std::string description)
    : number_(number), source_(std::move(source)), description_(std::move(description)) {
  // Composed once here, so that what() has nothing to allocate and can be noexcept. It reads the
  // members because the parameters have been moved from. Number 53, source "TextStream.Write" and
  // description "File not found" give "error 53 in TextStream.Write: File not found".
  what_ = "error " + std::to_string(number_);
  if (!source_.empty()) what_ += " in " + source_;
  what_ += ": " + description_;
}

const char* PlatformErrorText(PlatformError number) noexcept {
  // Without a default label, compilers can warn about an enumerator that has no text; a number
  // outside the table reaches the general text below. The literals live as long as the program, so
  // callers may keep the pointer.
  switch (number) {
    case PlatformError::Cancelled: return "Operation was cancelled";
    case PlatformError::InvalidArgument: return "Invalid procedure call or argument";
    case PlatformError::Overflow: return "Overflow";
    case PlatformError::OutOfMemory: return "Out of memory";
    case PlatformError::SubscriptOutOfRange: return "Subscript out of range";
    case PlatformError::TypeMismatch: return "Type mismatch";
    case PlatformError::BadFileName: return "Bad file name or number";
    case PlatformError::FileNotFound: return "File not found";
    case PlatformError::FileAlreadyOpen: return "File already open";
    case PlatformError::FileExists: return "File already exists";
    case PlatformError::DiskFull: return "Disk full";
    case PlatformError::PermissionDenied: return "Permission denied";
    case PlatformError::PathFileAccess: return "Path/File access error";
    case PlatformError::PathNotFound: return "Path not found";
    case PlatformError::ObjectNotSet: return "Object variable not set";
    case PlatformError::KeyInUse: return "This key is already associated with an element of this collection";
  }
  return "Automation error";
}

void RaisePlatformError(PlatformError number, const std::string& source, const std::string& detail) {
  std::string description = PlatformErrorText(number);
  if (!detail.empty()) description += ": " + detail;
  throw AutomationError(static_cast<std::int32_t>(number), source, std::move(description));
}

}  // namespace LqsPackage2
