#include "src/files/clsDescriptor.h"

#include <algorithm>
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

// A text cut into characters: the byte offset where each starts (with the
// text's size as a last entry) and each character case-folded, so that
// positions count characters and comparisons ignore letter case.
struct Characters {
  std::vector<std::size_t> offsets;
  std::vector<std::string> folded;

  explicit Characters(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t length = CharacterLength(text, at);
      offsets.push_back(at);
      const unsigned char lead = static_cast<unsigned char>(text[at]);
      if (lead < 0x80) {
        const char c = (lead >= 'A' && lead <= 'Z') ? static_cast<char>(lead - 'A' + 'a')
                                                    : static_cast<char>(lead);
        folded.emplace_back(1, c);
      } else {
        folded.push_back(FoldCase(text.substr(at, length)));
      }
      at += length;
    }
    offsets.push_back(text.size());
  }

  std::size_t Count() const { return folded.size(); }
};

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

clsDescriptor::Found clsDescriptor::FindAttribute(const std::string& strName) const {
  const Characters text(descriptor_);
  const Characters needle("<" + strName);
  Found found;

  const std::size_t n = text.Count();
  const std::size_t m = needle.Count();
  std::size_t first = n;  // 0-based character index of the match
  for (std::size_t i = 0; m <= n && i + m <= n; ++i) {
    if (std::equal(needle.folded.begin(), needle.folded.end(),
                   text.folded.begin() + static_cast<std::ptrdiff_t>(i))) {
      first = i;
      break;
    }
  }
  if (first == n) return found;

  found.start = CheckedPosition(first + 1, "The item position");
  found.byteBegin = text.offsets[first];
  // An item without a closing ">" runs to the end of the descriptor.
  const std::size_t closeByte = descriptor_.find('>', found.byteBegin);
  std::size_t last = n - 1;  // 0-based index of the item's last character
  if (closeByte != std::string::npos) {
    last = static_cast<std::size_t>(
        std::lower_bound(text.offsets.begin(), text.offsets.end(), closeByte) -
        text.offsets.begin());
  }
  found.length = CheckedPosition(last - first + 1, "The item length");
  found.byteEnd = text.offsets[last + 1];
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
