/*
 * Translates file types and add states to texts and back by searching small tables from the top;
 * the first match wins and texts must match exactly, case included.
 */
#include "src/files/FileTexts.h"

namespace LqsPackage2 {

namespace {

struct StatusEntry {
  qsAddFileAs value;
  std::string_view text;
};

constexpr std::array<StatusEntry, 3> kStatusTexts{{
    {qsAddFileAsNormal, "Read/Write"},
    {qsAddFileAsReference, "Read Only"},
    {qsAddFileAsDontAdd, "Not Included"},
}};

}  // namespace

std::string FileTypeText(qsPackageFileType type) {
  for (const auto& kind : kFileKindTexts)
    if (kind.type == type) return std::string(kind.typeText);
  return {};
}

qsPackageFileType FileTypeFromText(const std::string& text) {
  for (const auto& kind : kFileKindTexts)
    if (kind.typeText == text) return kind.type;
  // Unknown text does not fail, so callers cannot tell this fallback from a real match.
  return qsPackageFileTypeFile;
}

std::string StatusText(qsAddFileAs value) {
  for (const auto& status : kStatusTexts)
    if (status.value == value) return std::string(status.text);
  return {};
}

qsAddFileAs StatusFromText(const std::string& text) {
  for (const auto& status : kStatusTexts)
    if (status.text == text) return status.value;
  // For example, "read only" in lower case matches no row and gives qsAddFileAsNormal, not
  // qsAddFileAsReference.
  return qsAddFileAsNormal;
}

}  // namespace LqsPackage2
