// A container of an opened package: binding for import, the base folder
// that is the extraction folder, and extraction of file and network
// containers with the guard told of every file about to be overwritten.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/IInternalFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "tests/containers/ExtractFixture.h"

namespace {

using namespace LqsPackage2;
using LqsTest::ExpectAutomationError;
using LqsTest::kUseMessage;
using LqsTest::PackageErrorNumber;
using Access = PackageContainerAccess;

const int kForUse = PackageErrorNumber(qsPackageErrorInvalidOperationForUse);

class ExtractTest : public LqsTest::ExtractFixture {};

TEST_F(ExtractTest, ReadFromPackageBindsFilesAndTheExtractionFolder) {
  auto element = ContainerElement("Normal", "1031",
                                  {{{"docs\\a.doc"}, {"docs\\b.doc", false}}, {{"..\\TM\\x.mem"}}},
                                  "Normal File");
  // The archive is not read until something is extracted: a missing one
  // binds as well.
  auto container = OpenContainer(element, "C:\\tmp\\missing.lqpc");
  EXPECT_EQ(Access::Use(*container), qsPackageUseImport);
  EXPECT_EQ(Access::XmlLog(*container), element);
  EXPECT_EQ(container->Files()->Use(), qsPackageUseImport);
  ASSERT_EQ(container->Files()->Count(), 2);
  const RealFilesPtr first = container->Files()->Item(1)->RealFiles();
  ASSERT_EQ(first->Count(), 2);
  EXPECT_EQ(first->Item(2)->Path(), "docs\\b.doc");
  EXPECT_FALSE(first->Item(2)->Include());

  // Until the host sets it, the base folder is the archive's empty one.
  EXPECT_EQ(container->BaseFolder(), "");
  container->SetBaseFolder("C:\\in");
  EXPECT_EQ(container->BaseFolder(), "C:\\in");
  EXPECT_EQ(first->Item(1)->FullFilePath(), "C:\\in\\docs\\a.doc");
  EXPECT_EQ(container->Files()->Item(2)->RealFiles()->Item(1)->FullFilePath(),
            "C:\\in\\..\\TM\\x.mem");
  EXPECT_EQ(AsInternalFile(container->Files()->Item(2))->BaseFolder(), "C:\\in");
}

TEST_F(ExtractTest, BindingTwiceIsRefusedAndKeepsTheFirstElement) {
  auto element = ContainerElement("Normal", "1031", {{{"a.doc"}}});
  auto container = OpenContainer(element, "C:\\tmp\\PackageData1.lqpc");
  const std::string before = manifest_->document->Xml();
  auto other = manifest_->document->CreateElement("Container");
  ExpectAutomationError([&] { Access::ReadFromPackage(*container, "C:\\x.lqpc", other); },
                        kForUse, "", {kUseMessage});
  ExpectAutomationError([&] { Access::ReadFromXml(*container, other); }, kForUse, "");
  ExpectAutomationError([&] { Access::SetXmlLog(*container, other); }, kForUse, "");
  EXPECT_EQ(Access::XmlLog(*container), element);
  EXPECT_EQ(Access::Use(*container), qsPackageUseImport);
  EXPECT_EQ(container->Files()->Count(), 1);
  EXPECT_EQ(manifest_->document->Xml(), before);
}

TEST_F(ExtractTest, ReadFromXmlOpensOnlyToInspect) {
  auto element = ContainerElement("Network", "1036", {{{"a.doc"}, {"b.doc"}}, {{"c.doc"}}});
  auto container = LqsTest::AddInfoContainer(Collection(), element);
  live_.TrackTree(container);
  EXPECT_EQ(Access::Use(*container), qsPackageUseInfo);
  EXPECT_EQ(container->ContainerType(), qsContainerTypeNetwork);
  EXPECT_EQ(container->LangId(), "1036");
  ASSERT_EQ(container->Files()->Count(), 2);
  EXPECT_EQ(container->Files()->Item(1)->RealFiles()->Count(), 2);
  ExpectAutomationError([&] { container->SetBaseFolder("C:\\in"); }, kForUse, "", {kUseMessage});
  ExpectAutomationError([&] { container->ExtractAll(); }, kForUse, "", {kUseMessage});
}

}  // namespace
