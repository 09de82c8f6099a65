#pragma once
// Internal: not installed; only the library's own files include it.
// The library's own errors: the message of each package error code, and the
// one routine through which every refusal of the library is raised.

#include <cstdint>
#include <string>

namespace LqsPackage2::modPackageErrors {

// The base that turns a package error code into an automation error number.
inline constexpr std::int32_t kObjectErrorBase = static_cast<std::int32_t>(0x80040000U);

// The message of a package error code; for a code without a text of its own
// "Unknown Error Code : " followed by the code in decimal.
std::string PackageErrorMessage(std::int32_t code);

// The automation error number of a code: code + 0x80040000 as a signed
// 32-bit sum. Error 6 (overflow) when the sum does not fit.
std::int32_t PackageErrorNumber(std::int32_t code);

// Raises the package error `code` with the given source text ("" allowed)
// and the code's message as the description.
[[noreturn]] void RaisePackageError(std::int32_t code, const std::string& source);

// The refusal of a member called in a use state it does not allow (40005).
[[noreturn]] void RaiseForUse(const std::string& source);

// `text` with its control characters (tabs and line ends among them)
// spelled out as \xNN, so that a name from outside input stays one readable
// line of a message.
std::string ControlsSpelledOut(const std::string& text);

}  // namespace LqsPackage2::modPackageErrors
