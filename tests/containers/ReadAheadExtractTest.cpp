// Extraction of file groups while the archive inflates the following ones
// ahead: each file is guarded and replaced in the call that asks for it, in
// the order asked, also when the host jumps about.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "src/files/Files.h"
#include "src/files/IFile.h"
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

}  // namespace
