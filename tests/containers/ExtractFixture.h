#pragma once
// Containers of an opened package, the way the opening code makes them: a
// manifest with "Container", "File" and "RealFile" elements, container
// archives written with Python's zipfile (so a test can store any member
// name, hostile ones included), and containers bound with ReadFromPackage in
// an import-use collection. With a project, the collection hangs below a
// package that has the project bound, so extraction sees it as
// Parent.Parent.Project.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainerInternal.h"
#include "src/containers/PackageContainers.h"
#include "src/containers/PackageContainersInternal.h"
#include "lqsdb/Workspace.h"
#include "src/external/LqsGuard.h"
#include "src/external/LqsXml.h"
#include "src/package/Package.h"
#include "src/package/PackageInternal.h"
#include "tests/common/RunCommand.h"
#include "tests/common/TempDrives.h"
#include "tests/containers/ContainersFixture.h"
#include "tests/package/LiveObjects.h"

namespace LqsTest {

// One "RealFile" element.
struct RealFileEntry {
  RealFileEntry(std::string p, bool i = true, std::string n = {})
      : path(std::move(p)), include(i), networkPath(std::move(n)) {}
  std::string path;
  bool include;
  std::string networkPath;  // "NetworkPath", written only when not empty
};

// One archive member: its stored name exactly as given, and its bytes.
struct MemberSpec {
  std::string name;
  std::string bytes;
};

class ExtractFixture : public CountsLiveObjects<TempDrives> {
 protected:
  using ContainerPtr = std::shared_ptr<LqsPackage2::PackageContainer>;

  void SetUp() override {
    TempDrives::SetUp();
    manifest_ = std::make_unique<Manifest>();
  }

  void TearDown() override {
    collection_.reset();
    package_.reset();
    manifest_.reset();
    project_.reset();
    workspace_.reset();
    CountsLiveObjects<TempDrives>::TearDown();
  }

  static std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      text += digits[c >> 4];
      text += digits[c & 15];
    }
    return text;
  }

  // Writes a ZIP archive at a Windows path. `build` is Python run on the
  // open ZipFile `z` after the members are written (to add a link member,
  // say); `patch` is Python run on `data`, a bytearray of the finished
  // archive, before it is written back (to damage a CRC).
  void WriteZip(const std::string& windowsPath, const std::vector<MemberSpec>& members,
                const std::string& build = "", const std::string& patch = "") {
    const std::string script = HostRoot() + "/zip.py";
    std::ofstream out(script);
    out << "import sys, zipfile\n"
           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "    pass\n";
    for (const MemberSpec& m : members)
      out << "    z.writestr(bytes.fromhex('" << Hex(m.name) << "').decode('utf-8'), bytes.fromhex('"
          << Hex(m.bytes) << "'))\n";
    if (!build.empty()) out << "    " << build << "\n";
    out << "data = bytearray(open(sys.argv[1], 'rb').read())\n" << patch << "\n"
        << "open(sys.argv[1], 'wb').write(data)\n";
    out.close();
    const std::string host = Host(windowsPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    const CommandResult made = RunCommand("python3 " + Quote(script) + " " + Quote(host) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
  }

  // A "Container" element below "Containers" with one "File" element (of
  // the given manifest type text) per entry of `files`.
  LqsPackage2::LqsXml::ElementPtr ContainerElement(
      const std::string& type, const std::string& languageId,
      const std::vector<std::vector<RealFileEntry>>& files,
      const std::string& fileType = "Normal File") {
    auto element = manifest_->AppendContainerElement(type, languageId);
    element->SetAttribute("File", "PackageData1.lqpc");
    for (const auto& realFiles : files) {
      auto file = manifest_->document->CreateElement("File");
      file->SetAttribute("Type", fileType);
      for (const RealFileEntry& entry : realFiles) {
        auto real = manifest_->document->CreateElement("RealFile");
        real->SetAttribute("Include", entry.include ? "True" : "False");
        real->SetAttribute("Path", entry.path);
        if (!entry.networkPath.empty()) real->SetAttribute("NetworkPath", entry.networkPath);
        file->AppendChild(real);
      }
      element->AppendChild(file);
    }
    return element;
  }

  // The import-use collection; below a package bound to `project` when one
  // is given (the first call decides).
  std::shared_ptr<LqsPackage2::PackageContainers> Collection(
      const LqsPackage2::LqsDb::ProjectPtr& project = nullptr) {
    if (!collection_) {
      collection_ = ImportUseCollection(*manifest_);
      if (project) {
        package_ = LqsPackage2::Package::Create();
        LqsPackage2::PackageAccess::SetProject(*package_, project);
        LqsPackage2::PackageContainersAccess::SetParent(*collection_, package_);
        LqsPackage2::PackageContainersAccess::SetProject(*collection_, project);
      }
    }
    return collection_;
  }

  // A container opened for import from `element` over the container archive
  // at `archivePath`, with the guard, added to the collection.
  ContainerPtr OpenContainer(const LqsPackage2::LqsXml::ElementPtr& element,
                             const std::string& archivePath,
                             const LqsPackage2::PackageContainer::GuardPtr& guard = nullptr,
                             const LqsPackage2::LqsDb::ProjectPtr& project = nullptr) {
    using Access = LqsPackage2::PackageContainerAccess;
    auto collection = Collection(project);
    auto container = Access::Create();
    Access::SetParent(*container, collection);
    Access::SetLqsGuard(*container, guard);
    Access::ReadFromPackage(*container, archivePath, element);
    LqsPackage2::PackageContainersAccess::AddDirect(*collection, container, "");
    live_.TrackTree(container);
    return container;
  }

  // A project of a fresh workspace in C:\p with the target language 1031 in
  // C:\p\de.
  LqsPackage2::LqsDb::ProjectPtr Project(const std::string& mappingsFileName = "") {
    workspace_ = LqsPackage2::LqsDb::Workspace::Open(":memory:");
    LqsPackage2::LqsDb::ProjectSpec definition;
    definition.projectId = "PRJ-1";
    definition.name = "Project";
    definition.folder = "C:\\p";
    definition.sourceLanguageId = 1033;
    LqsPackage2::LqsDb::TargetLanguageSpec german;
    german.languageId = 1031;
    german.folder = "C:\\p\\de";
    definition.targetLanguages.push_back(german);
    definition.mappingsFileName = mappingsFileName;
    project_ = workspace_->CreateProject(definition);
    return project_;
  }

  // A guard recording into D:\guard, as an opened package has one.
  static LqsPackage2::PackageContainer::GuardPtr StartedGuard() {
    auto guard = LqsPackage2::LqsGuard::Guard::Create();
    guard->SetBackupFolder("D:\\guard");
    guard->SetBackupFile("D:\\guard\\undo.lqb");
    guard->Start();
    return guard;
  }

  std::unique_ptr<Manifest> manifest_;
  std::shared_ptr<LqsPackage2::LqsDb::Workspace> workspace_;
  LqsPackage2::LqsDb::ProjectPtr project_;
  std::shared_ptr<LqsPackage2::PackageContainers> collection_;
  std::shared_ptr<LqsPackage2::Package> package_;
};

}  // namespace LqsTest
