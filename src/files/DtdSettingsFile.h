#pragma once
// Internal: not installed; only the library's own files include it.
// DtdSettingsFile: the DTD settings file of the project
// (qsPackageFileTypeDtd), one physical file. Completed by assigning BaseFile
// its full path: it is registered relative to the container's base folder
// and "Name" becomes its name without extension. There is no prompt: every
// failure reaches the caller as it is.
//
// Ownership and teardown are those of LogicalFileBase.

#include <memory>
#include <string>

#include "src/files/LogicalFileBase.h"

namespace LqsPackage2 {

class DtdSettingsFile final : public LogicalFileBase {
 public:
  static std::shared_ptr<DtdSettingsFile> Create();

  // Outside create use the physical file cannot be added:
  // qsPackageErrorInvalidOperationForUse with an empty source, and "Name"
  // stays as it was.
  void SetBaseFile(const std::string& strFileName) override;

 private:
  const FileKind& Kind() const override;
  DtdSettingsFile();
};

}  // namespace LqsPackage2
