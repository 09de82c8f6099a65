#pragma once
// Internal: not installed; only the library's own files include it.
// ZelkDescriptor: a termbase served by a terminology server
// (qsPackageFileTypeZelkDescriptor), known by a descriptor string rather
// than a path. Completed by assigning BaseFile the descriptor: "Name" holds
// the whole string, and when its "loc" item is exactly "(local)" the
// database file named by its "DBPATH" item becomes the one physical file,
// registered relative to the container's base folder (asking the user to
// abort, retry or go on without it when that location cannot be computed).
// Any other descriptor has no physical file. A file read from a manifest
// rebuilds its descriptor from "Name".
//
// Ownership and teardown are those of LogicalFileBase; the file owns its
// clsDescriptor (none until the first assignment or reading).

#include <memory>
#include <string>

#include "src/files/LogicalFileBase.h"
#include "src/files/clsDescriptor.h"

namespace LqsPackage2 {

class ZelkDescriptor final : public LogicalFileBase {
 public:
  static std::shared_ptr<ZelkDescriptor> Create();

  // The descriptor string; error 91 before any descriptor was assigned.
  std::string BaseFile() const override;
  // Create use only. Abort at the prompt raises error 3 "Operation was
  // cancelled."; Ignore keeps the new descriptor but registers no physical
  // file and leaves "Name" unwritten.
  void SetBaseFile(const std::string& strDescriptor) override;

 protected:
  void AfterReadFromXml() override;

 private:
  const FileKind& Kind() const override;
  ZelkDescriptor();

  std::shared_ptr<clsDescriptor> descriptor_;
};

}  // namespace LqsPackage2
