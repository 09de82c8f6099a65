// Extraction of file groups while the archive inflates the following ones
// ahead: each file is guarded and replaced in the call that asks for it, in
// the order asked, also when the host jumps about. ExtractAll has the
// archive's workers place new files ahead, but never over anything: what
// turns up at a free place after the check is still guarded, or refused.

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/containers/ExtractFixture.h"

namespace {

using namespace LqsPackage2;

class ReadAheadExtractTest : public LqsTest::ExtractFixture {
 protected:
  static std::string Name(int group) {
    char name[32];
    std::snprintf(name, sizeof name, "g%02d\\a.doc", group);
    return name;
  }
  // Large enough that a few groups fill the read-ahead's buffers.
  static std::string NewContent(int group) {
    std::string text;
    while (text.size() < 300000) text += "group " + std::to_string(group) + " segment " + std::to_string(text.size()) + "\n";
    return text;
  }
};

TEST_F(ReadAheadExtractTest, GroupsAreGuardedAndReplacedInTheOrderAskedAndUndoRestoresThem) {
  constexpr int kGroups = 60;
  std::vector<LqsTest::MemberSpec> members;
  std::vector<std::vector<LqsTest::RealFileEntry>> groups;
  for (int g = 1; g <= kGroups; ++g) {
    std::string stored = Name(g);
    stored[3] = '/';
    members.push_back({stored, NewContent(g)});
    groups.push_back({{Name(g)}});
    WriteFile("C:\\in\\" + Name(g), "old " + std::to_string(g));
  }
  WriteZip("C:\\t\\PackageData1.lqpc", members);
  auto guard = StartedGuard();
  auto container = OpenContainer(ContainerElement("Normal", "1031", groups), "C:\\t\\PackageData1.lqpc", guard);
  container->SetBaseFolder("C:\\in");

  // In order, then a jump ahead, then back to those skipped.
  std::vector<int> order;
  for (int g = 1; g <= 20; ++g) order.push_back(g);
  for (int g = 41; g <= kGroups; ++g) order.push_back(g);
  for (int g = 21; g <= 40; ++g) order.push_back(g);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int g = order[i];
    container->ExtractFileGroup(container->Files()->Item(g));
    ASSERT_TRUE(ReadFile("C:\\in\\" + Name(g)) == NewContent(g)) << Name(g);
    if (i + 1 < order.size()) {
      ASSERT_EQ(ReadFile("C:\\in\\" + Name(order[i + 1])), "old " + std::to_string(order[i + 1]))
          << "written before its call";
    }
  }

  // The journal names the files in the order they were replaced.
  const std::string journal = ReadFile("D:\\guard\\undo.lqb");
  std::size_t last = 0;
  for (const int g : order) {
    const std::size_t at = journal.find("C:\\in\\" + Name(g));
    ASSERT_NE(at, std::string::npos) << Name(g) << " is not in the journal";
    EXPECT_GT(at, last) << Name(g) << " is recorded out of order";
    last = at;
  }

  guard->Undo(true, true);
  for (int g = 1; g <= kGroups; ++g) EXPECT_EQ(ReadFile("C:\\in\\" + Name(g)), "old " + std::to_string(g));
}

// Folders of small new files, two old files, and one member large enough
// to stream through the calling thread between them; then a file that
// appeared at a free place after the check, and a link planted at one. With
// workers, and on one processor, where the calling thread places the files.
class PlaceAheadTest : public LqsTest::ExtractFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    LqsTest::ExtractFixture::SetUp();
    if (!GetParam()) return;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    pinned_ = true;
  }
  void TearDown() override {
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
    LqsTest::ExtractFixture::TearDown();
  }
  cpu_set_t saved_{};
  bool pinned_ = false;

  static constexpr int kFolders = 6;
  static constexpr int kFiles = 40;
  static std::string Name(int folder, int file) {
    char name[32];
    std::snprintf(name, sizeof name, "f%d\\a%02d.txt", folder, file);
    return name;
  }
  static std::string Content(int folder, int file) {
    return "folder " + std::to_string(folder) + " file " + std::to_string(file) + "\n";
  }
  static std::string Large() {
    std::string text;
    while (text.size() < 1500000) text += "large member line " + std::to_string(text.size()) + "\n";
    return text;
  }

  // The container, checked by a first extraction of its first group.
  ContainerPtr Checked(const LqsPackage2::PackageContainer::GuardPtr& guard) {
    std::vector<LqsTest::MemberSpec> members;
    std::vector<std::vector<LqsTest::RealFileEntry>> groups;
    for (int file = 0; file < kFiles; ++file)
      for (int folder = 1; folder <= kFolders; ++folder) {
        std::string stored = Name(folder, file);
        stored[2] = '/';
        members.push_back({stored, Content(folder, file)});
        groups.push_back({{Name(folder, file)}});
        if (file == kFiles / 2 && folder == 1) {
          members.push_back({"big/large.txt", Large()});
          groups.push_back({{"big\\large.txt"}});
        }
      }
    WriteZip("C:\\t\\PackageData1.lqpc", members);
    WriteFile("C:\\in\\" + Name(2, 3), "old 2/3");
    WriteFile("C:\\in\\" + Name(5, 30), "old 5/30");
    auto container = OpenContainer(ContainerElement("Normal", "1031", groups), "C:\\t\\PackageData1.lqpc", guard);
    container->SetBaseFolder("C:\\in");
    container->ExtractFileGroup(container->Files()->Item(1));
    return container;
  }
};

TEST_P(PlaceAheadTest, ExtractAllPlacesNewFilesAndGuardsWhatTurnedUpAtTheirPlace) {
  auto guard = StartedGuard();
  auto container = Checked(guard);
  WriteFile("C:\\in\\" + Name(3, 17), "appeared after the check");

  container->ExtractAll();
  for (int folder = 1; folder <= kFolders; ++folder)
    for (int file = 0; file < kFiles; ++file)
      ASSERT_EQ(ReadFile("C:\\in\\" + Name(folder, file)), Content(folder, file)) << Name(folder, file);
  EXPECT_TRUE(ReadFile("C:\\in\\big\\large.txt") == Large());

  // Every file that was there before it was written is in the journal.
  const std::string journal = ReadFile("D:\\guard\\undo.lqb");
  for (const std::string& replaced : {Name(2, 3), Name(5, 30), Name(3, 17)})
    EXPECT_NE(journal.find("C:\\in\\" + replaced), std::string::npos) << replaced;
  guard->Undo(true, true);
  EXPECT_EQ(ReadFile("C:\\in\\" + Name(2, 3)), "old 2/3");
  EXPECT_EQ(ReadFile("C:\\in\\" + Name(5, 30)), "old 5/30");
  EXPECT_EQ(ReadFile("C:\\in\\" + Name(3, 17)), "appeared after the check");
}

TEST_P(PlaceAheadTest, ALinkPlantedAtAFreePlaceIsRefusedAndNotFollowed) {
  auto guard = StartedGuard();
  auto container = Checked(guard);
  WriteFile("C:\\outside\\secret.txt", "outside");
  std::filesystem::create_directories(Host("C:\\in\\f4"));
  std::filesystem::create_symlink(Host("C:\\outside\\secret.txt"), Host("C:\\in\\" + Name(4, 25)));

  LqsTest::ExpectAutomationError([&] { container->ExtractAll(); }, 75, "LqsPackage2.PackageContainer.ExtractSingleFile", {Name(4, 25), "not a regular file"});
  EXPECT_EQ(ReadFile("C:\\outside\\secret.txt"), "outside");
  EXPECT_TRUE(std::filesystem::is_symlink(Host("C:\\in\\" + Name(4, 25))));
  // What was placed is whole, and nothing is placed after the call.
  for (int folder = 1; folder <= kFolders; ++folder)
    for (int file = 0; file < kFiles; ++file) {
      const std::string path = "C:\\in\\" + Name(folder, file);
      if (path == "C:\\in\\" + Name(4, 25) || !std::filesystem::exists(Host(path))) continue;
      if (path != "C:\\in\\" + Name(2, 3) && path != "C:\\in\\" + Name(5, 30)) {
        EXPECT_EQ(ReadFile(path), Content(folder, file)) << path;
      }
    }
}

TEST_P(PlaceAheadTest, AContainerWithoutFilesExtractsNothing) {
  WriteZip("C:\\t\\PackageData1.lqpc", {});
  auto container = OpenContainer(ContainerElement("Normal", "1031", {}), "C:\\t\\PackageData1.lqpc", StartedGuard());
  container->SetBaseFolder("C:\\in");
  container->ExtractAll();
  container->ExtractAll();
}

INSTANTIATE_TEST_SUITE_P(Processors, PlaceAheadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& processors) { return processors.param ? "One" : "All"; });

}  // namespace
