// The file-type table: the built-in table, matching by file-name pattern and
// the index-based operations the include rule uses.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "src/external/FileTypes.h"
#include "tests/common/ErrorMatchers.h"

namespace {

using LqsPackage2::FileTypes::FileType;
using LqsPackage2::FileTypes::FileTypeTable;
using LqsTest::ExpectAutomationError;

// Covers a table from empty to loaded, then lookups by path and removals by index. Load fills the
// table, FindFileType returns the matching entry or null, and Item and Remove take positions
// counted from 1. The tests that need a table create and load their own, so a removal in one does
// not reach another.
TEST(FileTypeTableTest, LoadedTableHasUniqueIdsAndNamedPatterns) {
  auto table = FileTypeTable::Create();
  EXPECT_EQ(table->Count(), 0);
  EXPECT_EQ(table->FindFileType(R"(C:\a.doc)"), nullptr) << "nothing is loaded yet";
  table->Load();
  ASSERT_GT(table->Count(), 30);
  std::set<std::int32_t> ids;
  // The last valid position is Count() itself; 0 and Count() + 1 lie just outside and must raise
  // error 9.
  for (std::int32_t i = 1; i <= table->Count(); ++i) {
    const auto type = table->Item(i);
    EXPECT_GT(type->Id(), 0);
    EXPECT_TRUE(ids.insert(type->Id()).second) << "id " << type->Id() << " twice";
    EXPECT_FALSE(type->Name().empty());
    EXPECT_FALSE(type->Patterns().empty()) << type->Name();
  }
  ExpectAutomationError([&] { table->Item(0); }, 9, "FileTypes.FileTypeTable.Item", {"outside 1 to"});
  ExpectAutomationError([&] { table->Remove(table->Count() + 1); }, 9, "FileTypes.FileTypeTable.Remove");
}

TEST(FileTypeTableTest, FindsTheTypeByFileNameWithoutRegardToCase) {
  auto table = FileTypeTable::Create();
  table->Load();
  struct Case {
    const char* path;
    std::int32_t id;  // 0: no type
  };
  // Just the last path segment is matched, so the folder in C:\folder.txt\file does not make the
  // file a text file. A pattern must also reach the end of the name, so a.doc.bak has no type.
  for (const Case& c : {Case{R"(C:\Proj\de\a.doc)", 3}, Case{R"(C:\Proj\de\A.DOC)", 3},
                        Case{"b.docx", 4}, Case{"sheet.XLSX", 7}, Case{"slides.pptx", 11},
                        Case{R"(\\srv\share\index.HTML)", 13}, Case{"data.xml", 15},
                        Case{"readme.txt", 1}, Case{"ÜBERSICHT.TXT", 1}, Case{"dialogs.rc", 23},
                        Case{"help.hhp", 27}, Case{"noextension", 0}, Case{"a.doc.bak", 0},
                        Case{R"(C:\folder.txt\file)", 0}, Case{R"(C:\Proj\)", 0}}) {
    const auto type = table->FindFileType(c.path);
    // Null becomes 0, which cannot be mistaken for a type because loaded ids are required to be
    // above 0.
    EXPECT_EQ(type ? type->Id() : 0, c.id) << c.path;
  }
}

TEST(FileTypeTableTest, WildcardsMatchRunsAndSingleCharacters) {
  // A question mark takes exactly one character and a star may take none: data1.x matches with an
  // empty run, data12.xml has one character too many and data.xml one too few. The é counts as one
  // character although UTF-8 stores it in two bytes.
  const FileType type(99, "test", {"data?.x*", "a*b*c", "exact.name"});
  struct Case {
    const char* name;
    bool matches;
  };
  for (const Case& c : {Case{"DATA1.xml", true}, Case{"data1.x", true}, Case{"dataé.xyz", true},
                        Case{"data12.xml", false}, Case{"data.xml", false}, Case{"aXbYbZc", true},
                        Case{"abc", true}, Case{"abcd", false}, Case{"EXACT.NAME", true},
                        Case{"exact.names", false}, Case{"", false}}) {
    EXPECT_EQ(type.Matches(c.name), c.matches) << c.name;
  }
}

// The include rule's walk: from the last item to the first, remove every type
// whose id is not in the list; only the listed types claim files afterwards.
TEST(FileTypeTableTest, RemovingByIndexLeavesOnlyTheListedTypes) {
  auto table = FileTypeTable::Create();
  table->Load();
  const std::string list = ",1,21,";
  // Remove(i) moves the later items down, and these have been visited already. Counting up would
  // skip the item that slides into position i.
  for (std::int32_t i = table->Count(); i >= 1; --i) {
    // The commas on both sides keep id 2 from being found inside 21: the search is for ",2,",
    // which ",1,21," does not contain.
    if (list.find("," + std::to_string(table->Item(i)->Id()) + ",") == std::string::npos) table->Remove(i);
  }
  ASSERT_EQ(table->Count(), 2);
  EXPECT_EQ(table->Item(1)->Id(), 1);
  EXPECT_EQ(table->Item(2)->Id(), 21);
  EXPECT_NE(table->FindFileType("a.txt"), nullptr);
  EXPECT_NE(table->FindFileType("t.tbx"), nullptr);
  EXPECT_EQ(table->FindFileType("a.doc"), nullptr);
  // A second Load replaces the two remaining entries; adding to them would give a count two too
  // high.
  table->Load();
  EXPECT_EQ(table->Count(), static_cast<std::int32_t>(FileTypeTable::BuiltInTypes().size()));
}

}  // namespace
