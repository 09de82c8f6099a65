#pragma once
// Internal: not installed; only the library's own files include it.
// ReferenceFile: a set of reference material of the project
// (qsPackageFileTypeReferenceFile). Completed by assigning the project's
// reference-file set, every entry of which becomes a physical file. It has
// no base file and no "Name"; it is found by its set's identifier.
//
// Ownership and teardown are those of LogicalFileBase; the set is held for
// the file's life (none for a file read from a manifest).

#include <memory>
#include <string>

#include "src/files/LogicalFileBase.h"

namespace LqsPackage2 {

class ReferenceFile final : public LogicalFileBase {
 public:
  static std::shared_ptr<ReferenceFile> Create();

  std::string BaseFile() const override;                      // always refused
  void SetBaseFile(const std::string& strBaseFile) override;  // always refused
  ReferenceFilesDataPtr ReferenceFilesData() const override;
  // Create use only: stores the set and adds one physical file per entry.
  void SetReferenceFilesData(const ReferenceFilesDataPtr& objReferenceFiles) override;

 private:
  const FileKind& Kind() const override;
  ReferenceFile();

  ReferenceFilesDataPtr referenceFiles_;
};

}  // namespace LqsPackage2
