// The reference file sets and DTD settings files a return package carries
// back: which levels the request's files touch, which level's DTD settings
// decide for a group, and where each file goes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "tests/package/ReturnFixture.h"

namespace LqsTest {
namespace {

using LqsPackage2::AutomationError;
using LqsPackage2::LqsDb::DtdSettingsSpec;
using LqsPackage2::LqsDb::FileGroupSpec;
using LqsPackage2::LqsDb::PackageFileSpec;
using LqsPackage2::LqsDb::PackageRecordSpec;
using LqsPackage2::LqsDb::ReferenceSetSpec;

// Checks which reference file sets and DTD settings files the two resource steps put into a return
// package. A test edits definition_, then Bind stores it as a project with a received request, one
// of the steps runs on package_, and Containers() turns the result into text to compare. Edits
// must come before Bind, since the project is created from definition_ at that moment. The
// reference step adds the sets of the levels touched (project, language, file group), while the
// DTD step picks a single level for a group.
class ReturnReferencesTest : public ReturnTest {
 protected:
  void SetUp() override {
    // The base class resets definition_ and fills in German and French, so it has to run before
    // the documents and groups are added here.
    ReturnTest::SetUp();
    // One document in each of the groups A and B; every language has both.
    definition_.projectFiles = {{"DOC-A", 0, "a.doc", "\\a.doc", {}, 0, "A"},
                                {"DOC-B", 0, "b.doc", "\\b.doc", {}, 0, "B"}};
    // A goes before B because Group() finds them by position.
    for (auto& language : definition_.targetLanguages)
      language.fileGroups = {FileGroupSpec{"A", {}, {}}, FileGroupSpec{"B", {}, {}}};
  }

  // The reference points into the targetLanguages vector, so a later push_back can leave it
  // dangling; call this again instead of keeping it. An unknown id marks the test as failed but
  // still returns the first language, so the test runs on.
  LqsPackage2::LqsDb::TargetLanguageSpec& Language(std::int32_t id) {
    for (auto& language : definition_.targetLanguages)
      if (language.languageId == id) return language;
    ADD_FAILURE() << "no language " << id;
    return definition_.targetLanguages.front();
  }
  // Any key other than "A" yields the second entry, so the language must have both groups. A
  // language given group A alone, as 1033 is in some tests, must not be asked for "B".
  FileGroupSpec& Group(std::int32_t id, const std::string& key) {
    return Language(id).fileGroups[key == "A" ? 0 : 1];
  }

  // One path per set, which is why such a file shows up as "{1 ...}" in Containers().
  static ReferenceSetSpec Set(const std::string& identifier) {
    return {identifier, {"\\ref\\" + identifier + ".txt"}};
  }

  // The kind is left unset here because Store() makes the record a received request.
  static PackageRecordSpec Files(const std::vector<PackageFileSpec>& files) {
    PackageRecordSpec record;
    record.files = files;
    return record;
  }
};

TEST_F(ReturnReferencesTest, EveryNonEmptySetOfATouchedLevelAddsOneReferenceFile) {
  definition_.referenceFiles = Set("PRJ");
  Language(1031).referenceFiles = Set("DE");
  Group(1031, "A").referenceFiles = Set("DE-A");
  Group(1031, "B").referenceFiles = Set("DE-B");
  Group(1036, "B").referenceFiles = Set("FR-B");  // no French file is in group B
  // German is reached through two groups, and twice through A.
  Bind(Files({{1031, "DOC-A", false},
              {1031, "DOC-A", false},
              {1031, "DOC-B", false},
              {1036, "DOC-A", false}}));
  // The container the German documents went into comes first.
  AddContainer("1031", "C:\\p\\de");
  Access::AddReferenceFiles(*package_);
  // The project set lands in a second container, without a language, because the German one
  // already existed. The repeated DOC-A adds nothing extra, and there is no French container:
  // French has no set of its own and its group B is untouched.
  EXPECT_EQ(Containers(),
            "File C:\\p\\de lang=1031 | 1 DE {1 local nonet} | 1 DE-A {1 local nonet}"
            " | 1 DE-B {1 local nonet}\n"
            "File C:\\p lang= | 1 PRJ {1 local nonet}\n");

  // Nothing looks for an equal file already in the container.
  Access::AddReferenceFiles(*package_);
  EXPECT_EQ(Containers(),
            "File C:\\p\\de lang=1031 | 1 DE {1 local nonet} | 1 DE-A {1 local nonet}"
            " | 1 DE-B {1 local nonet} | 1 DE {1 local nonet} | 1 DE-A {1 local nonet}"
            " | 1 DE-B {1 local nonet}\n"
            "File C:\\p lang= | 1 PRJ {1 local nonet} | 1 PRJ {1 local nonet}\n");
}

TEST_F(ReturnReferencesTest, FilesSentAsReferencesAndSourceFilesTouchTheirLevelsToo) {
  definition_.targetLanguages.push_back({1033, "C:\\p\\en", "", {}, {}, {}});
  Language(1033).fileGroups = {FileGroupSpec{"A", {}, {}}};
  Language(1033).referenceFiles = Set("EN");
  Language(1036).referenceFiles = Set("FR");
  Group(1036, "B").referenceFiles = Set("FR-B");
  Bind(Files({{1036, "DOC-B", true}, {1033, "DOC-A", false}}));
  Access::AddReferenceFiles(*package_);
  // With no project set defined, no container for C:\p appears.
  EXPECT_EQ(Containers(),
            "File C:\\p\\fr lang=1036 | 1 FR {1 local nonet} | 1 FR-B {1 local nonet}\n"
            "File C:\\p\\en lang=1033 | 1 EN {1 local nonet}\n");
}

// The settings of one level, with its switch and two paths.
struct LevelDtd {
  bool on;
  const char* first;
  const char* second;
};

TEST_F(ReturnReferencesTest, TheMostSpecificLevelSwitchedOnDecidesForAGroup) {
  struct Case {
    const char* name;
    LevelDtd group, language, project;
    const char* containers;
  };
  // The switched-off level still has paths, so reading it by mistake would show "off\x.dtd" in the
  // result.
  const LevelDtd off{false, "off\\x.dtd", "off\\y.dtd"};
  // The base folder tells which level decided: group and language paths are taken below C:\p\de,
  // project paths below C:\p. Empty and absolute paths are skipped, so the project row keeps p.dtd
  // and drops D:\q.dtd, and a row left with no path makes no container.
  const std::vector<Case> cases = {
      {"group", {true, "dtd\\g.dtd", "g2.dtd"}, {true, "l.dtd", ""}, {true, "p.dtd", ""},
       "File C:\\p\\de lang=1031 | 4 C:\\p\\de\\dtd\\g.dtd {1 local nonet}"
       " | 4 C:\\p\\de\\g2.dtd {1 local nonet}\n"},
      // Switched on with no usable path, the group still hides the others.
      {"group with absolute paths", {true, "C:\\x.dtd", "\\\\srv\\share\\x.dtd"},
       {true, "l.dtd", ""}, {true, "p.dtd", ""}, ""},
      {"language", off, {true, "", "dtd\\l.dtd"}, {true, "p.dtd", ""},
       "File C:\\p\\de lang=1031 | 4 C:\\p\\de\\dtd\\l.dtd {1 local nonet}\n"},
      {"project", off, off, {true, "p.dtd", "D:\\q.dtd"},
       "File C:\\p lang= | 4 C:\\p\\p.dtd {1 local nonet}\n"},
      {"none", off, off, off, ""},
  };
  const auto settings = [](const LevelDtd& level) {
    return DtdSettingsSpec{level.on, level.first, level.second};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new workspace, since Bind creates PRJ-R again. The pair keeps the
    // framework's own SetUp and TearDown calls balanced: this ends the previous round, and the
    // framework ends the last.
    TearDown();
    SetUp();
    Group(1031, "A").dtd = settings(c.group);
    Language(1031).dtd = settings(c.language);
    definition_.dtd = settings(c.project);
    Bind(Files({{1031, "DOC-A", false}}));
    Access::AddDtdSettingsFiles(*package_);
    EXPECT_EQ(Containers(), c.containers);
  }
}

TEST_F(ReturnReferencesTest, ProjectSettingsNamedByEveryGroupAreAddedOnce) {
  definition_.dtd = {true, "dtd\\a.dtd", "dtd\\b.dtd"};
  // The source language is a target language too; its files are left out.
  definition_.targetLanguages.push_back({1033, "C:\\p\\en", "", {}, {}, {}});
  Language(1033).fileGroups = {FileGroupSpec{"A", {}, {}}};
  Language(1033).dtd = {true, "en.dtd", ""};
  Bind(Files({{1033, "DOC-A", false},
              {1031, "DOC-A", false},
              {1031, "DOC-B", false},
              {1036, "DOC-B", false}}));
  AddContainer("1031", "C:\\p\\de");
  Access::AddDtdSettingsFiles(*package_);
  // Three groups (German A and B, French B) fall back to the project settings, yet each path
  // appears once. The German container stays empty because project files go to C:\p, and en.dtd is
  // absent although the reference step does count source files.
  EXPECT_EQ(Containers(),
            "File C:\\p\\de lang=1031\n"
            "File C:\\p lang= | 4 C:\\p\\dtd\\a.dtd {1 local nonet}"
            " | 4 C:\\p\\dtd\\b.dtd {1 local nonet}\n");
}

// DOC-N has an empty group key that matches no group of the language, so a group lookup for it
// would fail; both steps go straight to the language level and share the existing container.
TEST_F(ReturnReferencesTest, FilesOfNoGroupTakeTheirLanguagesLevels) {
  definition_.projectFiles.push_back({"DOC-N", 0, "n.doc", "\\n.doc", {}, 0, ""});
  Language(1031).referenceFiles = Set("DE");
  Language(1031).dtd = {true, "de.dtd", ""};
  Bind(Files({{1031, "DOC-N", false}}));
  AddContainer("1031", "C:\\p\\de");
  Access::AddReferenceFiles(*package_);
  Access::AddDtdSettingsFiles(*package_);
  EXPECT_EQ(Containers(),
            "File C:\\p\\de lang=1031 | 1 DE {1 local nonet}"
            " | 4 C:\\p\\de\\de.dtd {1 local nonet}\n");
}

TEST_F(ReturnReferencesTest, ALookupThatFailsEndsTheStepAndKeepsWhatCameBefore) {
  struct Case {
    const char* name;
    PackageFileSpec file;
    std::int32_t number;
    const char* source;
    const char* description;
    const char* containers;
  };
  const std::vector<Case> cases = {
      {"a group its language lacks", {1036, "DOC-C", false}, 5, "LqsDb.FileGroups.ItemByKey",
       "Invalid procedure call or argument: the target language 1036 has no file group \"C\"",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    definition_.projectFiles.push_back({"DOC-C", 0, "c.doc", "\\c.doc", {}, 0, "C"});
    // German has group C and French does not, so the lookup must go by the language of the
    // request's file.
    Language(1031).fileGroups.push_back({"C", {}, {}});
    definition_.referenceFiles = Set("PRJ");
    Language(1036).referenceFiles = Set("FR");
    Bind(Files({c.file}));
    try {
      Access::AddReferenceFiles(*package_);
      ADD_FAILURE() << "no error";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.Number(), c.number);
      EXPECT_EQ(e.Source(), c.source);
      EXPECT_EQ(e.Description(), c.description);
    }
    // The project and French sets are both defined, yet nothing was added: the missing group is
    // met before the first container is made.
    EXPECT_EQ(Containers(), c.containers);
  }
}

// The project-level container has no language; the language step passes
// it over and makes the French container its set needs.
TEST_F(ReturnReferencesTest, AContainerWithoutALanguageIsPassedOverByTheLanguageLevel) {
  definition_.referenceFiles = Set("PRJ");
  Language(1036).referenceFiles = Set("FR");
  Bind(Files({{1036, "DOC-B", false}}));
  Access::AddReferenceFiles(*package_);
  EXPECT_EQ(Containers(),
            "File C:\\p lang= | 1 PRJ {1 local nonet}\n"
            "File C:\\p\\fr lang=1036 | 1 FR {1 local nonet}\n");
}

}  // namespace
}  // namespace LqsTest
