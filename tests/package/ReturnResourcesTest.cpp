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
    TearDown();
    SetUp();
    PackageRecordSpec spec;
    (c.termbase ? spec.tbs : spec.tms).push_back(c.resource);
    Bind(spec);
    Run();
    EXPECT_EQ(Containers(), c.containers);
  }
}

TEST_F(ReturnResourcesTest, LocalResourcesAreLookedForUnderTheirBaseFoldersParent) {
  // The German files' container has C:\p\de as base folder; the lookup for
  // the base folder C:\p\de\ asks for C:\p and misses it, and each of the
  // two memories gets a container of its own.
  PackageRecordSpec spec;
  spec.tms = {{1031, 0, "mem\\a", "C:\\p\\de\\mem\\a"}, {1031, 0, "mem\\b", "C:\\p\\de\\mem\\b"}};
  Bind(spec);
  AddContainer("1031", "C:\\p\\de");
  Run();
  EXPECT_EQ(Containers(),
            "File C:\\p\\de lang=1031\n"
            "File C:\\p\\de\\ lang=1031 | 2 C:\\p\\de\\mem\\a {5 local nonet}\n"
            "File C:\\p\\de\\ lang=1031 | 2 C:\\p\\de\\mem\\b {5 local nonet}\n");
}

TEST_F(ReturnResourcesTest, AContainerOnTheParentFolderTakesTheResources) {
  PackageRecordSpec spec;
  spec.tms = {{1031, 0, "mem\\a", "C:\\p\\de\\mem\\a"}, {1031, 0, "mem\\b", "C:\\P\\DE\\mem\\b"}};
  // Already there: not added again, even when the record comes twice.
  spec.tms.push_back(spec.tms.front());
  spec.tbs = {{1031, 0, "tb\\t.tbx", "C:\\p\\de\\tb\\t.tbx"}};
  Bind(spec);
  AddContainer("", "C:\\p");
  Run();
  EXPECT_EQ(Containers(),
            "File C:\\p lang= | 2 C:\\p\\de\\mem\\a {5 local nonet}"
            " | 2 C:\\p\\DE\\mem\\b {5 local nonet} | 3 C:\\p\\de\\tb\\t.tbx {1 local nonet}\n");
}

TEST_F(ReturnResourcesTest, ResourcesOfOneNetworkFolderShareItsContainer) {
  PackageRecordSpec spec;
  spec.tms = {{1031, 2, "a.mem", "\\\\srv\\share\\r\\a.mem"},
              {1036, 2, "b.mem", "\\\\srv\\share\\r\\b.mem"}};
  spec.tbs = {{1036, 2, "t.tbx", "\\\\SRV\\share\\R\\t.tbx"}};
  Bind(spec);
  Run();
  EXPECT_EQ(Containers(),
            "Net \\\\srv\\share\\r lang=1031 net=\\\\srv\\share\\r"
            " | 2 \\\\srv\\share\\r\\a.mem {5 info net} | 2 \\\\srv\\share\\r\\b.mem {5 info net}"
            " | 3 \\\\srv\\share\\r\\t.tbx {1 info nonet}\n");
}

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
    definition_.targetLanguages[1].serverTermbaseDescriptor = c.frenchDescriptor;
    PackageRecordSpec spec;
    spec.tbs = {{1031, 5, "", ""}, {1036, 5, "", ""}};
    Bind(spec);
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
    PackageRecordSpec spec;
    const ResourceSpec good{1031, 1, "x\\g.tbx", "C:\\p\\x\\g.tbx"};
    auto& list = c.termbase ? spec.tbs : spec.tms;
    list = {good, c.bad, good};
    Bind(spec);
    try {
      c.termbase ? Access::AddTermbases(*package_) : Access::AddTranslationMemories(*package_);
      ADD_FAILURE() << "no error";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.Number(), c.number);
      EXPECT_EQ(e.Source(), c.source);
      EXPECT_EQ(e.Description(), c.description);
    }
    const std::string type = c.termbase ? "3" : "2";
    const std::string count = c.termbase ? "1" : "5";
    EXPECT_EQ(Containers(),
              "File C:\\p\\ lang= | " + type + " C:\\p\\x\\g.tbx {" + count + " local nonet}\n");
  }
}

}  // namespace
}  // namespace LqsTest
