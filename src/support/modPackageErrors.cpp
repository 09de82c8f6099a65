#include "src/support/modPackageErrors.h"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/automation/AutomationError.h"
#include "src/support/Enumerations.h"

namespace LqsPackage2::modPackageErrors {
namespace {

struct MessageRow {
  qsPackageError code;
  const char* message;  // nullptr: no text of its own, the fallback
};

// The one list of package errors: every member of qsPackageError (which gives
// the numbers), in its order, with its message. 40007 and 40008 have no text
// of their own and get the fallback, as every code outside the list does. The
// tests check the type library description, the Python module and the guide
// against this list.
constexpr MessageRow kMessages[] = {
    {qsPackageErrorUnableToOpenFile, "Unable to open the file excusivly"},
    {qsPackageErrorUnableToOverWriteFile, "Unable to overwrite the file"},
    {qsPackageErrorFileNotFound, "File not found"},
    {qsPackageErrorFileSentOut, "File has already been sent out in a package"},
    {qsPackageErrorFileReturned, "File already returned in a return package"},
    {qsPackageErrorInvalidOperationForUse, "Invalid operation for the package object use state"},
    {qsPackageErrorInvalidForThisFileType, "Invalid operation for this type of file"},
    {qsPackageErrorInvalidOperationForFileContainer, nullptr},
    {qsPackageErrorInvalidOperationForNetworkContainer, nullptr},
    {qsPackageErrorInvalidProjectAlreadySet, "Project already set for this package"},
    {qsPackageErrorPackageNotFromProject, "Package does not come from this project"},
    {qsPackageErrorProjectNotSet, "Must set Project before importing package data"},
};

}  // namespace

std::string PackageErrorMessage(std::int32_t code) {
  for (const MessageRow& row : kMessages)
    if (row.code == code && row.message) return row.message;
  return "Unknown Error Code : " + std::to_string(code);
}

std::int32_t PackageErrorNumber(std::int32_t code) {
  // Added in 64 bits, since a signed 32-bit overflow would be undefined. The base is -2147221504,
  // so 40005 gives -2147181499, and a code below -262144 falls under INT32_MIN.
  const std::int64_t sum = static_cast<std::int64_t>(code) + kObjectErrorBase;
  if (sum < INT32_MIN || sum > INT32_MAX)
    RaisePlatformError(PlatformError::Overflow, "modPackageErrors.PackageErrorNumber",
                       "package error code " + std::to_string(code) + " has no error number");
  return static_cast<std::int32_t>(sum);
}

void RaisePackageError(std::int32_t code, const std::string& source) {
  const std::string sourceText = source;  // the caller's text may live in the object being left
  std::string description = PackageErrorMessage(code);
  // For a code without a number, PackageErrorNumber throws first and its error 6 leaves here
  // instead.
  throw AutomationError(PackageErrorNumber(code), sourceText, std::move(description));
}

void RaiseForUse(const std::string& source) {
  RaisePackageError(qsPackageErrorInvalidOperationForUse, source);
}

std::string ControlsSpelledOut(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace LqsPackage2::modPackageErrors
