#include "platform/automation/Text.h"

#include <gtest/gtest.h>

namespace LqsPackage2 {
namespace {

TEST(FoldCase, FoldsWithTheSimpleOneToOneMapping) {
  struct Case {
    const char* text;
    const char* folded;
  } cases[] = {
      {"ABC xyz 09", "abc xyz 09"},
      {"ÄBC", "äbc"},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},
      {"ς", "σ"},                   // final sigma folds to sigma
      {"ẞ", "ß"},                   // capital sharp s: simple fold, not "ss"
      {"straße", "straße"},         // full folding would give "strasse"
      {"İ", "İ"},                   // no simple fold outside Turkic rules
      {"K", "k"},                   // Kelvin sign
      {"Ꭰ", "Ꭰ"},                   // Cherokee folds towards the capitals
      {"ꭰ", "Ꭰ"},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldCase(c.text), c.folded) << c.text;
}

TEST(FoldCase, KeepsBytesThatAreNotUtf8) {
  const std::string broken = "A\xff" "B\xc3";
  EXPECT_EQ(FoldCase(broken), "a\xff" "b\xc3");
}

TEST(EqualsNoCase, ComparesFoldedTexts) {
  EXPECT_TRUE(EqualsNoCase("C:\\Proj\\A.DOC", "c:\\proj\\a.doc"));
  EXPECT_TRUE(EqualsNoCase("ÄBC", "äbc"));
  EXPECT_TRUE(EqualsNoCase("", ""));
  EXPECT_FALSE(EqualsNoCase("STRASSE", "straße"));
  EXPECT_FALSE(EqualsNoCase("abc", "abcd"));
  EXPECT_FALSE(EqualsNoCase("a", "\xe0"));
}

}  // namespace
}  // namespace LqsPackage2
