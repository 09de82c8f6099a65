#pragma once
// Internal: not installed; only the library's own files include it.
// NormalFile: an ordinary project file (qsPackageFileTypeFile). Completed by
// assigning its project file record (FileData), which supplies the main file
// and its dependent files as physical files, the display name ("Name") and
// the check-out state. The only kind that stores an add-as value, as the
// "Status" attribute.
//
// Ownership and teardown are those of LogicalFileBase; the record is held
// for the file's life (none for a file read from a manifest).

#include <memory>
#include <string>

#include "src/files/LogicalFileBase.h"

namespace LqsPackage2 {

class NormalFile final : public LogicalFileBase {
  struct Key {
    explicit Key() = default;
  };

 public:
  static std::shared_ptr<NormalFile> Create();
  // For Create only (the key is private): the object and its count are made
  // in one allocation.
  explicit NormalFile(Key);

  // StatusFromText of "Status".
  qsAddFileAs AddAs() const override;
  // Reads CheckoutAlready: a checked-out file asked to go as Normal goes as
  // Reference; any other value is stored as it is (outside 0..2 as "").
  void SetAddAs(qsAddFileAs Value) override;
  void SetBaseFile(const std::string& strBaseFile) override;  // always refused
  // True unless the record's package state is 0 or 3; 91 without a record.
  bool CheckoutAlready() const override;
  FileDataPtr FileData() const override;
  // Create use only: stores the record, adds the main file and then each
  // dependent file, writes "Name", then applies the add-as rule.
  void SetFileData(const FileDataPtr& objFileData) override;
  ReferenceFilesDataPtr ReferenceFilesData() const override;  // always refused

 private:
  const FileKind& Kind() const override;
  FileDataPtr fileData_;
};

}  // namespace LqsPackage2
