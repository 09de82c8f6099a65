#pragma once
// Internal: not installed; only the library's own files include it.
// The component's implementations of the interfaces in src/external/LqsDb.h.
// Each object holds the store; see that header for the lifetime contract.

#include <memory>
#include <optional>
#include <string>

#include "lqsdb/Content.h"
#include "lqsdb/Store.h"
#include "src/external/LqsDb.h"

namespace LqsPackage2::LqsDb {

// The record of a stored project file; it reads the row on every call.
FileDataPtr MakeFileData(StorePtr store, std::int64_t fileRow);
// The same record with the values just read for it: its first ReadValues
// takes them while the store has changed nothing since, in the same
// transaction; any other call, and any later one, reads the row.
FileDataPtr MakeFileData(StorePtr store, std::int64_t fileRow, FileContent justRead);

class SystemDbImpl : public SystemDb {
 public:
  explicit SystemDbImpl(StorePtr store) : store_(std::move(store)) {}
  PackageDataPtr ReadPackageDataFile(const std::string& windowsPath) override;
  bool ProjectExists(const std::string& projectId) override;

 private:
  StorePtr store_;
};

class UserDataImpl : public UserData {
 public:
  explicit UserDataImpl(StorePtr store) : store_(std::move(store)) {}
  std::string UserName() const override;
  std::string UserEmail() const override;
  ProjectPtr OpenProject(const std::string& projectId) override;
  ProjectPtr CreateProject(const std::string& projectFolder, const std::string& packageDataFile) override;
  void SetLastProjectId(const std::string& projectId) override;
  std::string LastProjectId() const override;

 private:
  StorePtr store_;
};

class ProjectImpl : public Project {
 public:
  ProjectImpl(StorePtr store, std::int64_t row) : store_(std::move(store)), row_(row) {}
  std::int64_t Row() const { return row_; }
  std::string ProjectId() const override;
  std::string Name() const override;
  std::string RootProjectId() const override;
  std::string ParentProjectId() const override;
  std::string Folder() const override;
  std::int32_t SourceLanguageId() const override;
  TargetLanguagesPtr TargetLanguages() const override;
  PackageListPtr Packages() const override;
  ReferenceFilesDataPtr ReferenceFilesData() const override;
  DtdSettingsPtr DtdSettings() const override;
  std::string MappingsFileName() const override;
  void SetMappingsFileName(const std::string& fileName) override;

 private:
  StorePtr store_;
  std::int64_t row_;
  // Lists are kept, so that a range-for over project->Packages() stays valid
  // while the project is held.
  mutable TargetLanguagesPtr targetLanguages_;
  mutable PackageListPtr packages_;
  mutable ReferenceFilesDataPtr referenceFiles_;
};

// A package record: bound to a stored row, or detached (read from a package
// data file) with its content in memory until it is imported.
class PackageDataImpl : public PackageData {
 public:
  PackageDataImpl(StorePtr store, std::int64_t row) : store_(std::move(store)), row_(row) {}
  PackageDataImpl(StorePtr store, DataFileContent content)
      : store_(std::move(store)), detached_(std::make_shared<DataFileContent>(std::move(content))) {}

  bool Bound() const { return row_.has_value(); }
  // The stored row, when the record is bound to this store.
  std::optional<std::int64_t> RowIn(const Store* store) const {
    if (store_.get() != store) return std::nullopt;
    return row_;
  }
  // The whole record as values.
  RecordContent Content() const;
  // The content read from a package data file, while the record is
  // detached; nullptr once it is bound.
  const RecordContent* DetachedContent() const { return detached_ ? &detached_->record : nullptr; }
  // Binds the record to a stored row (after an import).
  void Bind(StorePtr store, std::int64_t row);

  std::string ProjectId() const override;
  std::string PackageId() const override;
  std::string PackageName() const override;
  void SetPackageName(const std::string& name) override;
  std::string Description() const override;
  void SetDescription(const std::string& description) override;
  std::int32_t Kind() const override;
  std::string RequestId() const override;
  std::string ParentProjectId() const override;
  PackageFilesPtr Files() const override;
  ResourceRecordsPtr Tms() const override;
  ResourceRecordsPtr Tbs() const override;
  LanguageListPtr Languages() const override;
  PackageDataPtr CreateReplyRecord() override;
  std::string IncludeFileTypes() const override;
  void SetIncludeFileTypes(const std::string& fileTypes) override;
  std::string ContentsFilePath() const override;
  void SetContentsFilePath(const std::string& path) override;
  std::string SenderName() const override;
  void SetSenderName(const std::string& name) override;
  std::string SenderEmail() const override;
  void SetSenderEmail(const std::string& email) override;
  std::vector<std::string> ReferenceFilesIds() const override;
  void AddReferenceFilesId(const std::string& referenceFilesId) override;
  void WritePackageDataFile(const std::string& windowsPath) const override;

 private:
  // The scalar fields, read from the store or the detached content.
  RecordRow Scalars() const;
  void SetText(const char* column, std::string RecordContent::*field, const std::string& value);
  ResourceRecordsPtr Resources(int list) const;

  StorePtr store_;
  std::optional<std::int64_t> row_;
  std::shared_ptr<DataFileContent> detached_;
  // Lists are kept, so that a range-for over record->Files() stays valid
  // while the record is held.
  mutable PackageFilesPtr files_;
  mutable ResourceRecordsPtr tms_;
  mutable ResourceRecordsPtr tbs_;
  mutable LanguageListPtr languages_;
};

// The record content of any implementation of the interface.
RecordContent ContentOf(const PackageData& record);

}  // namespace LqsPackage2::LqsDb
