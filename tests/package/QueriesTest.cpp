// The questions a host asks about an opened package: its languages, those
// the translator's project lacks, and its physical files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/files/Files.h"
#include "src/files/RealFiles.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/package/ReceiveFixture.h"

namespace {

using namespace LqsPackage2;
using LqsTest::Find;

using Texts = std::vector<std::string>;

Texts TextsOf(const Package::LanguagesPtr& languages) {
  Texts texts;
  for (std::int32_t i = 1; i <= languages->Count(); ++i) {
    texts.push_back(languages->Item(i));
    EXPECT_EQ(languages->Item(languages->Item(i)), languages->Item(i)) << "keyed by itself";
  }
  return texts;
}

class QueriesTest : public LqsTest::ReceiveTest {
 protected:
  // A package whose containers have the language texts given and whose
  // package data lists the languages given, in that order.
  std::string PackageWith(const Texts& containerTexts, const std::vector<std::int32_t>& data,
                          const std::string& to) {
    Texts numbered;
    for (std::size_t i = 0; i < containerTexts.size(); ++i)
      numbered.push_back(std::to_string(2001 + i));
    const std::string built = Build(numbered, "C:\\Out\\built.lqp");
    LqsDb::PackageRecordSpec record;
    record.packageId = "PKG-" + to.substr(to.size() - 5);
    record.languages = data;
    const auto dataRecord = workspace_->AddPackageRecord("PRJ-7", record);
    Repack(built, to, [&](const std::string& folder) {
      EditManifest(folder, [&](const LqsXml::DocumentPtr& manifest) {
        for (std::size_t i = 0; i < containerTexts.size(); ++i)
          Find(manifest, "Container", static_cast<std::int32_t>(i))
              ->SetAttribute("LanguageId", containerTexts[i]);
      });
      ReplacePackageData(folder, dataRecord);
    });
    return to;
  }
};

TEST_F(QueriesTest, LanguagesAreContainerTextsThenFurtherPackageLanguages) {
  const std::string path = PackageWith({"7", "", "9"}, {9, 12}, "C:\\In\\a.lqp");
  const std::string zero = PackageWith({"09"}, {9}, "C:\\In\\b.lqp");

  auto unbound = Open(path);
  EXPECT_EQ(TextsOf(unbound->GetAllLanguages()), (Texts{"7", "9", "12"}));
  // Without a project every language is still required.
  EXPECT_EQ(TextsOf(unbound->GetRequiredLanguages()), (Texts{"7", "9", "12"}));
  // Texts are compared, not numbers.
  EXPECT_EQ(TextsOf(Open(zero, "C:\\Backup\\zero.lqb")->GetAllLanguages()), (Texts{"09", "9"}));

  ReceiverKnowsProject({7, 16});
  auto bound = Open(path, "C:\\Backup\\bound.lqb");
  ASSERT_NE(bound->Project(), nullptr);
  EXPECT_EQ(TextsOf(bound->GetAllLanguages()), (Texts{"7", "9", "12"}));
  EXPECT_EQ(TextsOf(bound->GetRequiredLanguages()), (Texts{"9", "12"}));

  // Each answer is a new collection of its own.
  auto first = bound->GetAllLanguages();
  first->Remove("9");
  first->Add("99", "99");
  EXPECT_EQ(TextsOf(bound->GetAllLanguages()), (Texts{"7", "9", "12"}));
  EXPECT_NE(bound->GetAllLanguages(), bound->GetAllLanguages());
}

TEST_F(QueriesTest, AllRealFilesAreTheVeryObjectsOfTheContainers) {
  const std::string path = BuildRequest();
  auto opened = Open(path);
  auto all = opened->GetAllRealFiles();
  std::vector<RealFilePtr> expected;
  auto containers = opened->Containers();
  for (std::int32_t c = 1; c <= containers->Count(); ++c) {
    auto files = containers->Item(c)->Files();
    for (std::int32_t f = 1; f <= files->Count(); ++f) {
      auto realFiles = files->Item(f)->RealFiles();
      for (std::int32_t r = 1; r <= realFiles->Count(); ++r)
        expected.push_back(realFiles->Item(r));
    }
  }
  ASSERT_EQ(expected.size(), 3U);
  ASSERT_EQ(all->Count(), 3);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(all->Item(static_cast<std::int32_t>(i + 1)), expected[i]);
  EXPECT_EQ(all->Item(1)->Path(), "guide.doc");
  EXPECT_EQ(all->Parent(), nullptr);
  // The files keep their own collection.
  EXPECT_EQ(expected[0]->Parent(), containers->Item(1)->Files()->Item(1)->RealFiles());
  EXPECT_NE(opened->GetAllRealFiles(), all);

  // Any use state will do; a package without containers has none.
  auto inspected = TrackedPackage();
  inspected->OpenContentsFile("C:\\Out\\Contents.xml");
  EXPECT_EQ(inspected->GetAllRealFiles()->Count(), 3);
  EXPECT_EQ(TrackedPackage()->GetAllRealFiles()->Count(), 0);
  EXPECT_EQ(CreatedPackage()->GetAllRealFiles()->Count(), 0);
}

}  // namespace
