/*
 * Lets tests drive the file model with no real container, package or project database behind it.
 * FileModelTest::SetUp builds a small manifest, binds a collection to its container element and
 * sets the base folder; a test then adds files and hands them fake records, or parses a second
 * manifest with ReadContainer and reads it into a fresh collection. FileModelTestAccess forwards
 * to members that tests cannot call directly, so the steps a container would take are made by hand
 * and in order: bind or read first, then set the base folder.
 */
#pragma once
// Shared helpers of the file-model tests: a door to the library-internal
// members of Files, RealFiles and RealFile, in-memory project records, and a
// fixture holding a manifest with one container element bound to a Files
// collection in create use.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/FileSystem.h"
#include "src/external/LqsDb.h"
#include "src/external/LqsXml.h"
#include "src/files/Files.h"
#include "src/files/IInternalFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/support/modGeneral.h"
#include "src/support/modPackageErrors.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/TempDrives.h"

namespace LqsPackage2 {

// What the container, the package and the collections call internally.
struct FileModelTestAccess {
  // The new collection is unbound, and Add refuses until BindFiles has put it in create use.
  static FilesPtr NewFiles() { return Files::Create(); }
  static qsPackageUse Use(const RealFilesPtr& realFiles) { return realFiles->Use(); }
  static void BindFiles(const FilesPtr& files, const LqsXml::ElementPtr& element) {
    files->SetXmlLog(element);
  }
  // Puts the collection in import use, after which Add and a second binding are refused.
  static void ReadFiles(const FilesPtr& files, const LqsXml::ElementPtr& element) {
    files->ReadFromXml(element);
  }
  // As the container does it: the collection first, then every file.
  static void SetBaseFolder(const FilesPtr& files, const std::string& folder) {
    files->SetBaseFolder(folder);
    // Files already in the collection need their own call, with indexes starting at 1. Files added
    // later get the folder from the collection, which is why SetUp can call this while the
    // collection is still empty.
    for (std::int32_t i = 1; i <= files->Count(); ++i)
      AsInternalFile(files->Item(i))->SetBaseFolder(folder);
  }
  static std::string BaseFolder(const FilesPtr& files) { return files->BaseFolder(); }
  static void RemoveEmptyFiles(const FilesPtr& files) { files->RemoveEmptyFiles(); }

  static RealFilesPtr NewRealFiles() { return RealFiles::Create(); }
  static void BindRealFiles(const RealFilesPtr& files, const LqsXml::ElementPtr& element) {
    files->SetXmlLog(element);
  }
  static void ReadRealFiles(const RealFilesPtr& files, const LqsXml::ElementPtr& element) {
    RealFiles::ReadFromXml(files, element);
  }
  static void SetBaseFolder(const RealFilesPtr& files, const std::string& folder) {
    files->SetBaseFolder(folder);
    // Physical files that are already listed each get the folder too, as in the overload for
    // Files.
    for (const RealFilePtr& file : files->list_) file->SetBaseFolder(folder);
  }
  static RealFilePtr Add(const RealFilesPtr& files, const std::string& path) {
    return RealFiles::Add(files, path);
  }
  static void AddRealFile(const RealFilesPtr& files, const RealFilePtr& file) {
    files->AddRealFile(file);
  }
  static void RemoveExcluded(const RealFilesPtr& files) { files->RemoveExcluded(); }
  static void ReadRealFile(const RealFilePtr& file, const LqsXml::ElementPtr& element) {
    file->ReadFromXml(element);
  }
  static void SetNetworkLocation(const RealFilePtr& file, const std::string& path) {
    file->SetNetworkLocation(path);
  }
  static void DecideInclude(const RealFilePtr& file,
                            const std::optional<FileSystem::FileFacts>& looked) {
    file->DecideInclude(looked);
  }
  static void ForgetIncludeDecision(const RealFilePtr& file) { file->ForgetIncludeDecision(); }
  static const FileSystem::FileFacts* DecidedFacts(const RealFilePtr& file) {
    return file->DecidedFacts();
  }
};

}  // namespace LqsPackage2

namespace LqsTest {

// Turns the package's error code into the number that an AutomationError carries, so tests can
// name codes instead of numbers.
inline std::int32_t PackageErrorNumber(LqsPackage2::qsPackageError code) {
  return LqsPackage2::modPackageErrors::PackageErrorNumber(code);
}

// Expects the package error `code` with `source` and the code's message.
template <class Action>
void ExpectPackageError(Action&& action, LqsPackage2::qsPackageError code,
                        const std::string& source) {
  // The message is looked up from the same code as the number, so a test states only the code and
  // the source. Some members report an empty source, and tests pass "" for those.
  ExpectAutomationError(std::forward<Action>(action), PackageErrorNumber(code), source,
                        {LqsPackage2::modPackageErrors::PackageErrorMessage(code)});
}

class FakeEntry : public LqsPackage2::LqsDb::FileEntry {
 public:
  explicit FakeEntry(std::string path) : path_(std::move(path)) {}
  std::string Path() const override { return path_; }

 private:
  std::string path_;
};

// Implements Count and Item once for both list interfaces of the project database; Base decides
// which of them the fake stands in for.
template <class Base>
class FakeEntryList : public Base {
 public:
  explicit FakeEntryList(const std::vector<std::string>& paths) {
    // Paths are copied into entries here, so later changes to the caller's vector have no effect.
    for (const auto& path : paths) entries_.push_back(std::make_shared<FakeEntry>(path));
  }
  std::int32_t Count() const override { return static_cast<std::int32_t>(entries_.size()); }
  LqsPackage2::LqsDb::FileEntryPtr Item(std::int32_t index) const override {
    // Indexes start at 1. With two paths, Item(2) returns entries_[1], while Item(0) and Item(3)
    // raise the subscript error. An empty list refuses each index.
    if (index < 1 || index > Count())
      LqsPackage2::RaisePlatformError(LqsPackage2::PlatformError::SubscriptOutOfRange, "Fake");
    return entries_[static_cast<std::size_t>(index - 1)];
  }

 private:
  std::vector<LqsPackage2::LqsDb::FileEntryPtr> entries_;
};

using FakeDependents = FakeEntryList<LqsPackage2::LqsDb::DependentFiles>;

// A project file record; the package state can be changed afterwards.
class FakeFileData : public LqsPackage2::LqsDb::FileData {
 public:
  // Tests usually give only identifier, key and path. The defaults then mean no dependent files,
  // state 0 and the display name "Display", which ends up in the Name attribute of a normal file.
  FakeFileData(std::string identifier, std::int32_t secondKey, std::string path,
               std::vector<std::string> dependents = {}, std::int32_t state = 0,
               std::string displayName = "Display")
      : identifier_(std::move(identifier)),
        secondKey_(secondKey),
        path_(std::move(path)),
        dependents_(std::make_shared<FakeDependents>(dependents)),
        state_(state),
        displayName_(std::move(displayName)) {}
  std::string Identifier() const override { return identifier_; }
  std::int32_t SecondKey() const override { return secondKey_; }
  std::string DisplayName() const override { return displayName_; }
  std::string Path() const override { return path_; }
  // Each call returns the same shared list, not a copy.
  LqsPackage2::LqsDb::DependentFilesPtr DependentFiles() const override { return dependents_; }
  std::int32_t PackageState() const override { return state_; }
  // This setter is not part of the FileData interface, so a test that changes the state must keep
  // a pointer to FakeFileData itself.
  void SetPackageState(std::int32_t state) { state_ = state; }

 private:
  std::string identifier_;
  std::int32_t secondKey_;
  std::string path_;
  std::shared_ptr<FakeDependents> dependents_;
  std::int32_t state_;
  std::string displayName_;
};

// A list of paths with an identifier, which is what FileFromReferenceId searches for.
class FakeReferenceSet : public FakeEntryList<LqsPackage2::LqsDb::ReferenceFilesData> {
 public:
  FakeReferenceSet(std::string identifier, const std::vector<std::string>& paths)
      : FakeEntryList(paths), identifier_(std::move(identifier)) {}
  std::string Identifier() const override { return identifier_; }

 private:
  std::string identifier_;
};

// A manifest with one "Container" element, bound to `files` in create use
// with the base folder C:\Proj\Pkg (mapped to a temporary folder).
class FileModelTest : public TempDrives {
 protected:
  using Access = LqsPackage2::FileModelTestAccess;

  // The drives are mapped first, because the folder on C: has to land in the temporary area. The
  // container element must exist before the collection is bound to it, and binding is what makes
  // Add possible in the tests.
  void SetUp() override {
    TempDrives::SetUp();
    LqsPackage2::modGeneral::Main();
    MakeFolder("C:\\Proj\\Pkg");
    document = LqsPackage2::LqsXml::Document::Create();
    document->LoadXml("<KorvelPackage><Containers><Container/></Containers></KorvelPackage>");
    // XML node lists count from 0, while the model's own collections count from 1.
    container = Element(document->GetElementsByTagName("Container")->Item(0));
    files = Access::NewFiles();
    Access::BindFiles(files, container);
    Access::SetBaseFolder(files, kBase);
  }

  static LqsPackage2::LqsXml::ElementPtr Element(const LqsPackage2::LqsXml::NodePtr& node) {
    // Gives null if the node is null or is not an element.
    return std::dynamic_pointer_cast<LqsPackage2::LqsXml::Element>(node);
  }

  // The "File" elements of the container, in document order.
  std::int32_t FileElementCount() const {
    // Matches the exact tag name at any depth, so nested RealFile elements are not counted.
    return container->GetElementsByTagName("File")->Length();
  }
  LqsPackage2::LqsXml::ElementPtr FileElement(std::int32_t index) const {
    // The index starts at 0: FileElement(0) belongs to files->Item(1) as long as files were only
    // appended.
    return Element(container->GetElementsByTagName("File")->Item(index));
  }

  // A "Container" element read from a manifest text.
  LqsPackage2::LqsXml::ElementPtr ReadContainer(const std::string& containerXml) {
    // Each call replaces readDocument, so a test that compares the manifest text before and after
    // must take both from the same call.
    readDocument = LqsPackage2::LqsXml::Document::Create();
    readDocument->LoadXml("<KorvelPackage><Containers>" + containerXml +
                          "</Containers></KorvelPackage>");
    return Element(readDocument->GetElementsByTagName("Container")->Item(0));
  }

  static inline const std::string kBase = "C:\\Proj\\Pkg";
  LqsPackage2::LqsXml::DocumentPtr document;
  // Null until ReadContainer is called.
  LqsPackage2::LqsXml::DocumentPtr readDocument;
  LqsPackage2::LqsXml::ElementPtr container;
  // Tests may reset this pointer to see what becomes of files that outlive their collection.
  LqsPackage2::FilesPtr files;
};

}  // namespace LqsTest
