#pragma once
// A package test's world: mapped drives, an in-memory workspace with one
// project, helpers to look at the manifest, and a count of the library
// objects the test tracked (live_), which must be 0 once the test is over.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lqsdb/Workspace.h"
#include "src/external/LqsXml.h"
#include "src/package/Package.h"
#include "src/package/PackageInternal.h"
#include "src/support/modPackageErrors.h"
#include "tests/common/PackageErrorMatchers.h"
#include "tests/common/TempDrives.h"
#include "tests/package/LiveObjects.h"

namespace LqsTest {

// The element's tag, its attributes in order ("[name=value;...]") and its
// element children in order ("(...)"), recursively: a whole manifest shape
// in one comparable line.
inline std::string Describe(const LqsPackage2::LqsXml::NodePtr& node) {
  using namespace LqsPackage2::LqsXml;
  std::string text = node->NodeName();
  if (auto attributes = node->Attributes(); attributes && attributes->Length() > 0) {
    text += "[";
    for (std::int32_t i = 0; i < attributes->Length(); ++i) {
      auto attribute = std::dynamic_pointer_cast<Attribute>(attributes->Item(i));
      text += (i ? ";" : "") + attribute->Name() + "=" + attribute->Value();
    }
    text += "]";
  }
  std::string children;
  for (auto child = node->FirstChild(); child; child = child->NextSibling())
    if (child->Type() == NodeType::Element)
      children += (children.empty() ? "" : ",") + Describe(child);
  if (!children.empty()) text += "(" + children + ")";
  return text;
}

// The first element of a tag anywhere in the document.
inline LqsPackage2::LqsXml::ElementPtr Find(const LqsPackage2::LqsXml::DocumentPtr& document,
                                            const std::string& tag, std::int32_t index = 0) {
  return std::dynamic_pointer_cast<LqsPackage2::LqsXml::Element>(
      document->GetElementsByTagName(tag)->Item(index));
}

class PackageTest : public CountsLiveObjects<TempDrives> {
 protected:
  void SetUp() override {
    CountsLiveObjects<TempDrives>::SetUp();
    MakeFolder("C:\\Proj\\de");
    workspace_ = LqsPackage2::LqsDb::Workspace::Open(":memory:");
    LqsPackage2::LqsDb::ProjectSpec definition;
    definition.projectId = "PRJ-7";
    definition.name = "Alpha & <Omega>";
    definition.folder = "C:\\Proj";
    definition.sourceLanguageId = 1033;
    definition.rootProjectId = "ROOT-1";
    definition.parentProjectId = "PARENT-2";
    definition.targetLanguages.push_back({1031, "C:\\Proj\\de", "", {}, {}, {}});
    project_ = workspace_->CreateProject(definition);
  }

  void TearDown() override {
    project_.reset();
    workspace_.reset();
    CountsLiveObjects<TempDrives>::TearDown();
  }

  // A new package, tracked.
  std::shared_ptr<LqsPackage2::Package> TrackedPackage() {
    return live_.Track(LqsPackage2::Package::Create());
  }

  // A package bound to the project, in create use, tracked.
  std::shared_ptr<LqsPackage2::Package> CreatedPackage() {
    auto package = TrackedPackage();
    package->CreatePackage(project_);
    return package;
  }

  static LqsPackage2::LqsXml::DocumentPtr Manifest(const LqsPackage2::Package& package) {
    return LqsPackage2::PackageAccess::Document(package);
  }

  std::shared_ptr<LqsPackage2::LqsDb::Workspace> workspace_;
  LqsPackage2::LqsDb::ProjectPtr project_;
};

}  // namespace LqsTest
