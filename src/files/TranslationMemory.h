#pragma once
// Internal: not installed; only the library's own files include it.
// TranslationMemory: a translation memory of the project
// (qsPackageFileTypeTm), made of its base file and four companion files with
// the same stem and the extensions ".zva", ".zvb", ".zvc" and ".zvd".
// Completed by assigning BaseFile the full path of the base file: the five
// physical files are registered relative to the container's base folder
// (companions whether or not they exist; a missing one starts excluded) and
// "Name" becomes the base file's name without extension. When the relative
// location cannot be computed, the user is asked to abort, retry or go on
// without the file.
//
// Ownership and teardown are those of LogicalFileBase.

#include <memory>
#include <string>

#include "src/files/LogicalFileBase.h"

namespace LqsPackage2 {

class TranslationMemory final : public LogicalFileBase {
 public:
  static std::shared_ptr<TranslationMemory> Create();

  // Create use only. Abort at the prompt raises error 3 "Operation was
  // cancelled."; Ignore returns with nothing registered and "Name" unwritten.
  void SetBaseFile(const std::string& strFileName) override;

 private:
  const FileKind& Kind() const override;
  TranslationMemory();
};

}  // namespace LqsPackage2
