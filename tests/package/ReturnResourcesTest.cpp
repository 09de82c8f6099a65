// The translation memories and termbases a return package carries back:
// which container each location kind leads to, what shares a container, and
// how a bad record stops the step.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "tests/package/ReturnFixture.h"

namespace LqsTest {
namespace {

using LqsPackage2::AutomationError;
using LqsPackage2::LqsDb::PackageRecordSpec;
using LqsPackage2::LqsDb::ResourceSpec;

class ReturnResourcesTest : public ReturnTest {
 protected:
  // Memories go before termbases, so in a shared container their entries come first, and a
  // termbase can join a container that a memory made. An empty list adds nothing, which lets a
  // test fill just one.
  void Run() {
    Access::AddTranslationMemories(*package_);
    Access::AddTermbases(*package_);
  }
};

struct KindCase {
  const char* name;
  bool termbase;
  ResourceSpec resource;
  const char* containers;
};

// The kind, not the record's language alone, decides the container's language: kind 1 names 1031
// here and still gives an empty one. Kinds 4 and 5 need no paths, because the entry is the server
// descriptor of the record's language; kind 5 files it under the project folder. Kind 6 is local
// for a memory but adds nothing for a termbase.
TEST_F(ReturnResourcesTest, EachLocationKindLeadsToItsContainer) {
  const std::vector<KindCase> cases = {
      {"tm of a language", false, {1031, 0, "mem\\a.mem", "C:\\p\\de\\mem\\a.mem"},
       "File C:\\p\\de\\ lang=1031 | 2 C:\\p\\de\\mem\\a.mem {5 local nonet}\n"},
      {"tm of the project", false, {1031, 1, "tm\\a.mem", "C:\\p\\tm\\a.mem"},
       "File C:\\p\\ lang= | 2 C:\\p\\tm\\a.mem {5 local nonet}\n"},
      {"tm in a network folder", false, {1036, 2, "a.mem", "\\\\srv\\share\\tm\\a.mem"},
       "Net \\\\srv\\share\\tm lang=1036 net=\\\\srv\\share\\tm"
       " | 2 \\\\srv\\share\\tm\\a.mem {5 info net}\n"},
      {"tm on a server", false, {1031, 3, "a.mem", "C:\\p\\a.mem"}, ""},
      // Every kind but 2 and 3 is local to a translation memory.
      {"tm elsewhere", false, {1031, 6, "tm\\a.mem", "C:\\p\\tm\\a.mem"},
       "File C:\\p\\ lang= | 2 C:\\p\\tm\\a.mem {5 local nonet}\n"},
      {"tb of a language", true, {1031, 0, "tb\\t.tbx", "C:\\p\\de\\tb\\t.tbx"},
       "File C:\\p\\de\\ lang=1031 | 3 C:\\p\\de\\tb\\t.tbx {1 local nonet}\n"},
      {"tb of the project", true, {1031, 1, "t.tbx", "C:\\p\\t.tbx"},
       "File C:\\p\\ lang= | 3 C:\\p\\t.tbx {1 local nonet}\n"},
      {"tb in a network folder", true, {1031, 2, "t.tbx", "\\\\srv\\share\\tb\\t.tbx"},
       "Net \\\\srv\\share\\tb lang=1031 net=\\\\srv\\share\\tb"
       " | 3 \\\\srv\\share\\tb\\t.tbx {1 info nonet}\n"},
      {"tb on a server", true, {1031, 3, "t.tbx", "C:\\p\\t.tbx"}, ""},
      {"tb of a language's server", true, {1031, 4, "", ""},
       "File C:\\p\\de lang=1031 | 5 <loc=srv1><db=de> {0}\n"},
      {"tb of the project's server", true, {1036, 5, "", ""},
       "File C:\\p lang= | 5 <loc=srv1><db=fr> {0}\n"},
      {"tb elsewhere", true, {1031, 6, "t.tbx", "C:\\p\\t.tbx"}, ""},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Containers gather in the fixture's one package, so each case needs a new world to be
    // compared alone.
    TearDown();
    SetUp();
    PackageRecordSpec record;
    (c.termbase ? record.tbs : record.tms).push_back(c.resource);
    Bind(record);
    Run();
    EXPECT_EQ(Containers(), c.containers);
  }
}

TEST_F(ReturnResourcesTest, LocalResourcesAreLookedForUnderTheirBaseFoldersParent) {
  // The German files' container has C:\p\de as base folder; the lookup for
  // the base folder C:\p\de\ asks for C:\p and misses it, and each of the
  // two memories gets a container of its own.
  PackageRecordSpec record;
  record.tms = {{1031, 0, "mem\\a", "C:\\p\\de\\mem\\a"}, {1031, 0, "mem\\b", "C:\\p\\de\\mem\\b"}};
  Bind(record);
  // This container is here to stay empty: it shows that the folder without the closing backslash
  // is not taken as a match.
  AddContainer("1031", "C:\\p\\de");
  Run();
  EXPECT_EQ(Containers(),
            "File C:\\p\\de lang=1031\n"
            "File C:\\p\\de\\ lang=1031 | 2 C:\\p\\de\\mem\\a {5 local nonet}\n"
            "File C:\\p\\de\\ lang=1031 | 2 C:\\p\\de\\mem\\b {5 local nonet}\n");
}

// The match goes by folder and not by language: the container has no language and keeps none,
// although the resources in it are German.
TEST_F(ReturnResourcesTest, AContainerOnTheParentFolderTakesTheResources) {
  PackageRecordSpec record;
  // The second path differs in case. Its lookup asks for C:\P, which matches C:\p, and the file is
  // then listed under the container's spelling with the rest as recorded: C:\p\DE\mem\b.
  record.tms = {{1031, 0, "mem\\a", "C:\\p\\de\\mem\\a"}, {1031, 0, "mem\\b", "C:\\P\\DE\\mem\\b"}};
  // Already there: not added again, even when the record comes twice.
  record.tms.push_back(record.tms.front());
  record.tbs = {{1031, 0, "tb\\t.tbx", "C:\\p\\de\\tb\\t.tbx"}};
  Bind(record);
  AddContainer("", "C:\\p");
  Run();
  EXPECT_EQ(Containers(),
            "File C:\\p lang= | 2 C:\\p\\de\\mem\\a {5 local nonet}"
            " | 2 C:\\p\\DE\\mem\\b {5 local nonet} | 3 C:\\p\\de\\tb\\t.tbx {1 local nonet}\n");
}

// The container keeps the language of the record that made it, 1031, although the two that join it
// are French.
TEST_F(ReturnResourcesTest, ResourcesOfOneNetworkFolderShareItsContainer) {
  PackageRecordSpec record;
  record.tms = {{1031, 2, "a.mem", "\\\\srv\\share\\r\\a.mem"},
              {1036, 2, "b.mem", "\\\\srv\\share\\r\\b.mem"}};
  // The folder is matched without regard to case, and the termbase is listed under the spelling of
  // the first record.
  record.tbs = {{1036, 2, "t.tbx", "\\\\SRV\\share\\R\\t.tbx"}};
  Bind(record);
  Run();
  EXPECT_EQ(Containers(),
            "Net \\\\srv\\share\\r lang=1031 net=\\\\srv\\share\\r"
            " | 2 \\\\srv\\share\\r\\a.mem {5 info net} | 2 \\\\srv\\share\\r\\b.mem {5 info net}"
            " | 3 \\\\srv\\share\\r\\t.tbx {1 info nonet}\n");
}

// Both records lead to C:\p, and within it an entry is known by its descriptor, compared without
// regard to case. <LOC=srv1><db=DE> therefore equals <loc=srv1><db=de>, and the entry added first
// stays.
TEST_F(ReturnResourcesTest, ProjectServerTermbasesShareTheProjectFolderContainer) {
  struct Case {
    const char* name;
    const char* frenchDescriptor;
    const char* containers;
  };
  const std::vector<Case> cases = {
      {"different descriptors", "<loc=srv1><db=fr>",
       "File C:\\p lang= | 5 <loc=srv1><db=de> {0} | 5 <loc=srv1><db=fr> {0}\n"},
      {"equal descriptors", "<LOC=srv1><db=DE>", "File C:\\p lang= | 5 <loc=srv1><db=de> {0}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Index 1 is French, by the order in which the base SetUp adds the languages. The change has
    // to come before Bind, which makes the project.
    definition_.targetLanguages[1].serverTermbaseDescriptor = c.frenchDescriptor;
    PackageRecordSpec record;
    record.tbs = {{1031, 5, "", ""}, {1036, 5, "", ""}};
    Bind(record);
    Run();
    EXPECT_EQ(Containers(), c.containers);
  }
}

TEST_F(ReturnResourcesTest, ABadRecordEndsTheStepAndKeepsWhatCameBefore) {
  struct Case {
    const char* name;
    bool termbase;
    ResourceSpec bad;
    std::int32_t number;
    const char* source;
    const char* description;
  };
  // A path is refused when the relative one is longer: mem\longer\a has 12 characters against 4 in
  // C:\a, and tb\t.tbx has 8 against 5. The step raises these errors under its own name, while a
  // missing language comes through with the database's source unchanged.
  const std::vector<Case> cases = {
      {"tm whose relative path is longer than its path", false,
       {1031, 0, "mem\\longer\\a", "C:\\a"}, 5, "LqsPackage2.Package.AddTranslationMemories",
       "Invalid procedure call or argument: the relative path \"mem\\longer\\a\" is longer than "
       "the path \"C:\\a\""},
      {"tb whose relative path is longer than its path", true, {1031, 1, "tb\\t.tbx", "t.tbx"}, 5,
       "LqsPackage2.Package.AddTermbases",
       "Invalid procedure call or argument: the relative path \"tb\\t.tbx\" is longer than the "
       "path \"t.tbx\""},
      {"server tb of no target language", true, {1040, 4, "", ""}, 5,
       "LqsDb.TargetLanguages.ItemByLanguageId",
       "Invalid procedure call or argument: the project has no target language 1040"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    PackageRecordSpec record;
    const ResourceSpec good{1031, 1, "x\\g.tbx", "C:\\p\\x\\g.tbx"};
    auto& list = c.termbase ? record.tbs : record.tms;
    // The bad record stands between two good ones: the first has to stay, and the last must not be
    // reached.
    list = {good, c.bad, good};
    Bind(record);
    try {
      // Only the step under test runs.
      c.termbase ? Access::AddTermbases(*package_) : Access::AddTranslationMemories(*package_);
      ADD_FAILURE() << "no error";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.Number(), c.number);
      EXPECT_EQ(e.Source(), c.source);
      EXPECT_EQ(e.Description(), c.description);
    }
    const std::string type = c.termbase ? "3" : "2";
    // A memory is listed with five physical files, a termbase with one.
    const std::string count = c.termbase ? "1" : "5";
    EXPECT_EQ(Containers(),
              "File C:\\p\\ lang= | " + type + " C:\\p\\x\\g.tbx {" + count + " local nonet}\n");
  }
}

// Through CreateReturnPackage: the normal files come first, the resource
// steps follow, and a failure of one of them is reported as error 3.
class CreateReturnTest : public ReturnTest {
 protected:
  void SetUp() override {
    ReturnTest::SetUp();
    definition_.projectFiles = {{"DOC-A", 0, "a.doc", "\\a.doc", {}, 0, "A"},
                                {"DOC-B", 0, "b.doc", "\\b.doc", {}, 0, "A"}};
    for (auto& language : definition_.targetLanguages)
      language.fileGroups = {LqsPackage2::LqsDb::FileGroupSpec{"A", {}, {}}};
  }
};

// The expected text also shows the order of the steps: normal files, memories, termbases,
// reference sets, DTD settings. The server termbase makes the C:\p container, and the project's
// set, which comes later, joins it.
TEST_F(CreateReturnTest, EachLevelGoesWhereItsStepPutsIt) {
  definition_.referenceFiles = {"PRJ", {"\\ref\\p.txt"}};
  // French is left without a set on purpose of the order: its search would pass the C:\p
  // container, which has no language, and end in error 13. The French DTD settings get past that
  // container.
  definition_.targetLanguages[0].referenceFiles = {"DE", {"\\ref\\d.txt"}};
  definition_.targetLanguages[0].dtd = {true, "dtd\\de.dtd", ""};
  PackageRecordSpec record;
  // Two German files share one container; the French file was sent for
  // reference only and gets none, but its language's settings still count.
  record.files = {{1031, "DOC-A", false}, {1031, "DOC-B", false}, {1036, "DOC-A", true}};
  record.tms = {{1031, 0, "mem\\a.mem", "C:\\p\\de\\mem\\a.mem"}};
  record.tbs = {{1036, 5, "", ""}};
  definition_.targetLanguages[1].dtd = {true, "dtd\\fr.dtd", ""};
  // Store rather than Bind, since CreateReturnPackage binds the project, the manifest and the
  // request itself.
  Store(record);
  package_->CreateReturnPackage(request_);
  EXPECT_EQ(package_->Use(), LqsPackage2::qsPackageUseCreate);
  EXPECT_EQ(Containers(),
            "File C:\\p\\de lang=1031 | 0 C:\\p\\de\\a.doc {1 local nonet}"
            " | 0 C:\\p\\de\\b.doc {1 local nonet} | 1 DE {1 local nonet}"
            " | 4 C:\\p\\de\\dtd\\de.dtd {1 local nonet}\n"
            "File C:\\p\\de\\ lang=1031 | 2 C:\\p\\de\\mem\\a.mem {5 local nonet}\n"
            "File C:\\p lang= | 5 <loc=srv1><db=fr> {0} | 1 PRJ {1 local nonet}\n"
            "File C:\\p\\fr lang=1036 | 4 C:\\p\\fr\\dtd\\fr.dtd {1 local nonet}\n");
}

// Containers without a language come from a translation memory of the
// project (kind 1), a server termbase of the project (kind 5) and the
// project's reference files; the French reference set still finds its way
// past them to a container of its own.
TEST_F(CreateReturnTest, ResourcesWithoutALanguageDoNotHideALanguagesReferenceFiles) {
  definition_.referenceFiles = {"PRJ", {"\\ref\\p.txt"}};
  definition_.targetLanguages[1].referenceFiles = {"FR", {"\\ref\\f.txt"}};
  PackageRecordSpec record;
  // The French file goes for reference only, so French has no container
  // of its own until its reference set needs one.
  record.files = {{1031, "DOC-A", false}, {1036, "DOC-B", true}};
  record.tms = {{1031, 1, "tm\\a.mem", "C:\\p\\tm\\a.mem"}};
  record.tbs = {{1036, 5, "", ""}};
  Store(record);
  package_->CreateReturnPackage(request_);
  EXPECT_EQ(package_->Use(), LqsPackage2::qsPackageUseCreate);
  EXPECT_EQ(Containers(),
            "File C:\\p\\de lang=1031 | 0 C:\\p\\de\\a.doc {1 local nonet}\n"
            "File C:\\p\\ lang= | 2 C:\\p\\tm\\a.mem {5 local nonet}\n"
            "File C:\\p lang= | 5 <loc=srv1><db=fr> {0} | 1 PRJ {1 local nonet}\n"
            "File C:\\p\\fr lang=1036 | 1 FR {1 local nonet}\n");
}

// The normal files are added outside the trap around the resource steps, so the database's error
// arrives with its own number and source instead of as error 3.
TEST_F(CreateReturnTest, AFileOfNoTargetLanguageFailsBeforeAnyResourceIsAdded) {
  PackageRecordSpec record;
  record.files = {{1040, "DOC-A", false}};
  // A valid memory, so that a container for it would show if the resource steps had run.
  record.tms = {{1031, 1, "tm\\a.mem", "C:\\p\\tm\\a.mem"}};
  Store(record);
  try {
    package_->CreateReturnPackage(request_);
    ADD_FAILURE() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.Number(), 5);
    EXPECT_EQ(e.Source(), "LqsDb.TargetLanguages.ItemByLanguageId");
    EXPECT_EQ(e.Description(),
              "Invalid procedure call or argument: the project has no target language 1040");
  }
  EXPECT_EQ(package_->Use(), LqsPackage2::qsPackageUseUnInit);
  // The container made for the file's language is all there is.
  EXPECT_EQ(Containers(), "File  lang=1040\n");
}

// The trap replaces number and source with 3 and an empty string, so the description is the only
// place where the first error can still be read.
TEST_F(CreateReturnTest, AResourceStepThatFailsIsReportedAsCancelled) {
  PackageRecordSpec record;
  record.files = {{1031, "DOC-A", false}};
  record.tms = {{1031, 0, "mem\\longer\\a", "C:\\a"}};
  Store(record);
  try {
    package_->CreateReturnPackage(request_);
    ADD_FAILURE() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.Number(), 3);
    EXPECT_EQ(e.Source(), "");
    // The cause stays readable for whoever has to fix the record.
    EXPECT_NE(e.Description().find("error 5 (LqsPackage2.Package.AddTranslationMemories)"),
              std::string::npos)
        << e.Description();
  }
  // The use is set to create only when all steps have succeeded.
  EXPECT_EQ(package_->Use(), LqsPackage2::qsPackageUseUnInit);
}

}  // namespace
}  // namespace LqsTest
