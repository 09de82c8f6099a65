#include "platform/automation/Text.h"

#include <utf8proc.h>

#include <cstddef>

namespace LqsPackage2 {
namespace {

// Simple case folding of one code point: the one-to-one mapping of Unicode's
// case folding table. utf8proc applies full folding (ß -> "ss"); where that
// gives more than one code point, the simple fold is the lowercase mapping,
// except for U+0130, whose only folds are full and Turkic ones.
utf8proc_int32_t SimpleFold(utf8proc_int32_t c) {
  utf8proc_int32_t folded[4];
  int boundclass = 0;
  const utf8proc_ssize_t n =
      utf8proc_decompose_char(c, folded, 4, UTF8PROC_CASEFOLD, &boundclass);
  if (n == 1) return folded[0];
  if (c == 0x130) return c;
  return utf8proc_tolower(c);
}

bool IsAscii(const std::string& text) {
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

char AsciiLower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + ('a' - 'A')) : ch; }

}  // namespace

Utf8Char DecodeUtf8(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + at;
  utf8proc_int32_t code = 0;
  const utf8proc_ssize_t used =
      utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &code);
  if (used <= 0 || code < 0) return {};
  return {static_cast<char32_t>(code), static_cast<std::size_t>(used)};
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = DecodeUtf8(text, at).length;
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t code) {
  utf8proc_uint8_t encoded[4];
  const utf8proc_ssize_t length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code), encoded);
  out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

std::string FoldCase(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t at = 0;
  while (at < size) {
    const unsigned char lead = bytes[at];
    if (lead < 0x80) {
      // A run of ASCII (most paths are nothing else) goes over in one piece.
      utf8proc_ssize_t end = at + 1;
      while (end < size && bytes[end] < 0x80) ++end;
      const std::size_t from = out.size();
      out.append(text, static_cast<std::size_t>(at), static_cast<std::size_t>(end - at));
      for (std::size_t i = from; i < out.size(); ++i) out[i] = AsciiLower(out[i]);
      at = end;
      continue;
    }
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes + at, size - at, &c);
    if (used <= 0 || c < 0) {
      // Not UTF-8: keep the byte, so that different texts stay different.
      out.push_back(static_cast<char>(lead));
      ++at;
      continue;
    }
    AppendUtf8(out, static_cast<char32_t>(SimpleFold(c)));
    at += used;
  }
  return out;
}

bool EqualsNoCase(const std::string& left, const std::string& right) {
  if (IsAscii(left) && IsAscii(right)) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i)
      if (AsciiLower(left[i]) != AsciiLower(right[i])) return false;
    return true;
  }
  return FoldCase(left) == FoldCase(right);
}

}  // namespace LqsPackage2
