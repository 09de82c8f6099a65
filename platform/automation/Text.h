#pragma once
// Public: installed as <LqsPackage2/Text.h>
// Text comparison "without regard to letter case": Unicode simple case
// folding, the one rule used for collection keys, paths and ids alike.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/automation/Export.h"

namespace LqsPackage2 {

LQS_API_BEGIN

// One character of a UTF-8 text: its code point and its length in bytes.
// Length 0 when the bytes there are not a valid UTF-8 sequence: truncated,
// overlong, a surrogate or above U+10FFFF.
struct Utf8Char {
  // The code point; 0 when the bytes are not valid UTF-8.
  char32_t code = 0;
  // The length in bytes; 0 when the bytes are not valid UTF-8.
  std::size_t length = 0;
};

// The character that starts at byte `at` (< text.size()) of the text.
Utf8Char DecodeUtf8(std::string_view text, std::size_t at);

// Whether the whole text is valid UTF-8.
bool IsValidUtf8(std::string_view text);

// Appends one code point (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, char32_t code);

// The simple case folding of a UTF-8 text. Bytes that are not valid UTF-8
// are kept as they are, so folding never loses or invents data.
std::string FoldCase(const std::string& text);

// True when both texts are equal after simple case folding.
bool EqualsNoCase(const std::string& left, const std::string& right);

LQS_API_END

}  // namespace LqsPackage2
