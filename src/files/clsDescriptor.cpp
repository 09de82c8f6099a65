#include "src/files/clsDescriptor.h"

#include <limits>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"
#include "src/support/modDebug.h"

namespace LqsPackage2 {

namespace {

constexpr std::int32_t kMaxPosition = std::numeric_limits<std::int16_t>::max();

// The length in bytes of the character that starts at `at`: a well-formed
// UTF-8 sequence, or a single byte when the bytes there are not one.
std::size_t CharacterLength(const std::string& text, std::size_t at) {
  const std::size_t length = DecodeUtf8(text, at).length;
  return length == 0 ? 1 : length;
}

// A character as one comparable value, case-folded: ASCII letters lowered,
// other characters by simple case folding, and a byte that is not valid
// UTF-8 kept as itself, above every code point, so that different texts
// stay different. Sets `length` to the character's length in bytes.
char32_t FoldedCharacter(const std::string& text, std::size_t at, std::size_t& length) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  length = 1;
  if (lead < 0x80) {
    const char32_t c = lead;
    return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
  }
  const Utf8Char decoded = DecodeUtf8(text, at);
  if (decoded.length == 0) return 0x110000u + lead;
  length = decoded.length;
  const std::string folded = FoldCase(text.substr(at, decoded.length));
  const Utf8Char result = DecodeUtf8(folded, 0);
  return result.length == 0 ? decoded.code : result.code;
}

std::vector<char32_t> FoldedCharacters(const std::string& text) {
  std::vector<char32_t> characters;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length)
    characters.push_back(FoldedCharacter(text, at, length));
  return characters;
}

std::int16_t CheckedPosition(std::size_t value, const char* what) {
  if (value > static_cast<std::size_t>(kMaxPosition)) {
    RaisePlatformError(PlatformError::Overflow, "LqsPackage2.clsDescriptor.FindAttribute",
                       std::string(what) + " " + std::to_string(value) +
                           " is beyond the descriptor limit of 32767 characters");
  }
  return static_cast<std::int16_t>(value);
}

}  // namespace

std::shared_ptr<clsDescriptor> clsDescriptor::Create() {
  return std::shared_ptr<clsDescriptor>(new clsDescriptor());
}

// One pass over the descriptor (Knuth-Morris-Pratt over folded characters),
// keeping only the byte offsets of the last few characters, so the work is
// linear in the descriptor's length and the memory in the name's.
clsDescriptor::Found clsDescriptor::FindAttribute(const std::string& strName) const {
  const std::vector<char32_t> needle = FoldedCharacters("<" + strName);
  const std::size_t m = needle.size();
  // fallback[k]: the length of the longest proper border of needle[0..k].
  std::vector<std::size_t> fallback(m, 0);
  for (std::size_t k = 1, border = 0; k < m; ++k) {
    while (border > 0 && needle[k] != needle[border]) border = fallback[border - 1];
    if (needle[k] == needle[border]) ++border;
    fallback[k] = border;
  }

  std::vector<std::size_t> recentOffsets(m, 0);  // byte offsets, by character index mod m
  Found found;
  std::size_t matched = 0;
  std::size_t index = 0;  // 0-based character index
  bool hit = false;
  for (std::size_t at = 0, length = 0; at < descriptor_.size(); at += length, ++index) {
    const char32_t c = FoldedCharacter(descriptor_, at, length);
    recentOffsets[index % m] = at;
    while (matched > 0 && c != needle[matched]) matched = fallback[matched - 1];
    if (c == needle[matched]) ++matched;
    if (matched == m) {
      hit = true;
      break;
    }
  }
  if (!hit) return found;

  const std::size_t first = index + 1 - m;
  found.start = CheckedPosition(first + 1, "The item position");
  found.byteBegin = recentOffsets[first % m];
  // An item without a closing ">" runs to the end of the descriptor. A ">"
  // byte always starts a character, so the item ends just after it.
  const std::size_t closeByte = descriptor_.find('>', found.byteBegin);
  found.byteEnd = closeByte == std::string::npos ? descriptor_.size() : closeByte + 1;
  // Characters are counted only up to the limit: a longer item fails anyway.
  std::size_t characters = 0;
  for (std::size_t at = found.byteBegin;
       at < found.byteEnd && characters <= static_cast<std::size_t>(kMaxPosition);
       at += CharacterLength(descriptor_, at))
    ++characters;
  if (characters > static_cast<std::size_t>(kMaxPosition))
    RaisePlatformError(PlatformError::Overflow, "LqsPackage2.clsDescriptor.FindAttribute",
                       "The item is longer than the descriptor limit of 32767 characters");
  found.length = static_cast<std::int16_t>(characters);
  return found;
}

std::string clsDescriptor::AttributeByName(const std::string& strName) const {
  try {
    const Found found = FindAttribute(strName);
    if (found.start == 0) return {};
    return descriptor_.substr(found.byteBegin, found.byteEnd - found.byteBegin);
  } catch (...) {
    modDebug::LogError(".clsDescriptor.AttributeByName[Get]");
    throw;
  }
}

void clsDescriptor::SetAttributeByName(const std::string& strName, const std::string& strItem) {
  try {
    const Found found = FindAttribute(strName);
    if (found.start == 0) {
      descriptor_ += strItem;
    } else {
      descriptor_ =
          descriptor_.substr(0, found.byteBegin) + strItem + descriptor_.substr(found.byteEnd);
    }
  } catch (...) {
    modDebug::LogError(".clsDescriptor.AttributeByName[Let]");
    throw;
  }
}

std::string clsDescriptor::ValueByName(const std::string& strName) const {
  std::string item = AttributeByName(strName);
  if (item.empty()) return {};
  // Only a closing ">" is dropped: an unterminated item keeps its last
  // character.
  if (item.back() == '>') item.pop_back();
  const std::size_t equals = item.find('=');
  return equals == std::string::npos ? item : item.substr(equals + 1);
}

void clsDescriptor::SetValueByName(const std::string& strName, std::string strValue) {
  try {
    SetAttributeByName(strName, "<" + strName + "=" + strValue + ">");
  } catch (...) {
    modDebug::LogError(".clsDescriptor.ValueByName[Let]");
    throw;
  }
}

}  // namespace LqsPackage2
