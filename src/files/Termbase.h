#pragma once
// Internal: not installed; only the library's own files include it.
// Termbase: a termbase of the project (qsPackageFileTypeTb), one file.
// Completed by assigning BaseFile the full path of the file: it is
// registered relative to the container's base folder and "Name" becomes its
// name without extension. When the relative location cannot be computed,
// the user is asked to abort, retry or go on without the file.
//
// Ownership and teardown are those of LogicalFileBase.

#include <memory>
#include <string>

#include "src/files/LogicalFileBase.h"

namespace LqsPackage2 {

class Termbase final : public LogicalFileBase {
 public:
  static std::shared_ptr<Termbase> Create();

  // Create use only. Abort at the prompt raises error 3 "Operation was
  // cancelled."; Ignore returns with nothing registered and "Name" unwritten.
  void SetBaseFile(const std::string& strFileName) override;

 private:
  const FileKind& Kind() const override;
  Termbase();
};

}  // namespace LqsPackage2
