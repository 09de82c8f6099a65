#pragma once
// Internal: not installed; only the library's own files include it.
// The manifest texts of the file model: the "Type" text of each kind of
// logical file and the "Status" text of each add-as value. One table each.
// Ownership: the tables are constants of the program; the views they hand
// out stay valid for its whole run.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/support/Enumerations.h"

namespace LqsPackage2 {

struct FileKindText {
  qsPackageFileType type;
  std::string_view typeText;  // the "Type" attribute of its "File" element
};

inline constexpr std::array<FileKindText, 6> kFileKindTexts{{
    {qsPackageFileTypeFile, "Normal File"},
    {qsPackageFileTypeReferenceFile, "Reference File"},
    {qsPackageFileTypeTm, "Translation Memory"},
    {qsPackageFileTypeTb, "Termbase"},
    {qsPackageFileTypeDtd, "DTD Setting"},
    {qsPackageFileTypeZelkDescriptor, "ZelkDescriptor"},
}};

// The "Type" text a kind writes when it is bound; "" outside 0..5.
std::string FileTypeText(qsPackageFileType type);

// Exact, case-sensitive; any other text (the empty one too) is a normal file.
qsPackageFileType FileTypeFromText(const std::string& text);

// 0 "Read/Write", 1 "Read Only", 2 "Not Included", anything else "".
std::string StatusText(qsAddFileAs value);

// Exact, case-sensitive inverse of StatusText; anything else is 0.
qsAddFileAs StatusFromText(const std::string& text);

}  // namespace LqsPackage2
