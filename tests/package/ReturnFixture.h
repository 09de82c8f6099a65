#pragma once
// A translator's world for the resource steps of a return package: a project
// in C:\p with German (1031, C:\p\de) and French (1036, C:\p\fr), a received
// request record of it, and a return package bound to both whose manifest
// exists, so that each step can be run on its own. Containers() describes
// what the steps left, container by container, in one comparable text.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "lqsdb/Workspace.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/package/PackageReturnInternal.h"
#include "tests/package/PackageFixture.h"

namespace LqsTest {

class ReturnTest : public PackageTest {
 protected:
  using Package = LqsPackage2::Package;
  using Access = LqsPackage2::PackageReturnAccess;

  void SetUp() override {
    PackageTest::SetUp();
    definition_ = {};
    definition_.projectId = "PRJ-R";
    definition_.name = "Return";
    definition_.folder = "C:\\p";
    definition_.sourceLanguageId = 1033;
    definition_.targetLanguages.push_back({1031, "C:\\p\\de", "<loc=srv1><db=de>", {}, {}, {}});
    definition_.targetLanguages.push_back({1036, "C:\\p\\fr", "<loc=srv1><db=fr>", {}, {}, {}});
    MakeFolder("C:\\p\\de");
    MakeFolder("C:\\p\\fr");
  }

  void TearDown() override {
    package_.reset();
    request_.reset();
    returnProject_.reset();
    PackageTest::TearDown();
  }

  // Stores the project as defined_ now holds it and the request with these
  // files and resources, and makes a new package that knows the workspace's
  // user data, as a host hands it to CreateReturnPackage.
  void Store(const LqsPackage2::LqsDb::PackageRecordSpec& record) {
    returnProject_ = workspace_->CreateProject(definition_);
    LqsPackage2::LqsDb::PackageRecordSpec received = record;
    received.kind = LqsPackage2::LqsDb::kKindReceivedRequest;
    request_ = workspace_->AddPackageRecord("PRJ-R", received);
    package_ = TrackedPackage();
    package_->SetUserData(workspace_->UserData());
  }

  // Store, then bind the package to the project and the request and give it
  // a return manifest, so that each resource step can run on its own.
  void Bind(const LqsPackage2::LqsDb::PackageRecordSpec& record) {
    Store(record);
    LqsPackage2::PackageAccess::SetProject(*package_, returnProject_);
    LqsPackage2::PackageAccess::CreateContents(*package_, true);
    Access::SetOriginalPackageData(*package_, request_);
  }

  // Adds a file container as the normal files of a language leave it.
  std::shared_ptr<LqsPackage2::PackageContainer> AddContainer(const std::string& langId,
                                                              const std::string& baseFolder) {
    auto container = package_->Containers()->Add(LqsPackage2::qsContainerTypeFile);
    container->SetLangId(langId);
    container->SetBaseFolder(baseFolder);
    return container;
  }

  // One line per container: "File" or "Net", base folder, language and, for
  // a network container, network path; then each file as its type number and
  // base file, with the number of its physical files and their marks: "info"
  // when all are information-only, "local" when none is, "net" when each has
  // the network location that its container's network path and its own path
  // make, "nonet" when none has one (anything else shows as "mixed").
  std::string Containers() const {
    using namespace LqsPackage2;
    std::string text;
    const auto containers = package_->Containers();
    for (std::int32_t c = 1; c <= containers->Count(); ++c) {
      const auto container = containers->Item(c);
      const bool network = container->ContainerType() == qsContainerTypeNetwork;
      text += network ? "Net " : "File ";
      text += container->BaseFolder() + " lang=" + container->LangId();
      if (network) text += " net=" + container->NetworkPath();
      const auto files = container->Files();
      for (std::int32_t f = 1; f <= files->Count(); ++f) {
        const auto file = files->Item(f);
        const auto realFiles = file->RealFiles();
        text += " | " + std::to_string(file->FileType()) + " ";
        text += file->FileType() == qsPackageFileTypeReferenceFile
                    ? file->ReferenceFilesData()->Identifier()
                    : file->BaseFile();
        std::int32_t info = 0;
        std::int32_t located = 0;
        std::int32_t unlocated = 0;
        for (std::int32_t r = 1; r <= realFiles->Count(); ++r) {
          const auto realFile = realFiles->Item(r);
          if (realFile->InfoOnly()) ++info;
          if (realFile->NetworkLocation().empty())
            ++unlocated;
          else if (realFile->NetworkLocation() ==
                   container->NetworkPath() + "\\" + realFile->Path())
            ++located;
        }
        const std::int32_t n = realFiles->Count();
        text += " {" + std::to_string(n);
        if (n > 0) {
          text += info == n ? " info" : info == 0 ? " local" : " mixed";
          text += located == n ? " net" : unlocated == n ? " nonet" : " mixed";
        }
        text += "}";
      }
      text += "\n";
    }
    return text;
  }

  LqsPackage2::LqsDb::ProjectSpec definition_;
  LqsPackage2::LqsDb::ProjectPtr returnProject_;
  LqsPackage2::LqsDb::PackageDataPtr request_;
  std::shared_ptr<Package> package_;
};

}  // namespace LqsTest
