// Runs the korvel program on a copy of the sample project and checks what it
// writes, how it reports bad input, and that it leaves nothing behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/KorvelFixture.h"

using namespace KorvelTesting;

namespace {

// Runs korvel's build, list and open commands and judges them by exit status, output text and the
// files they leave. A test builds from project_, often after changing it, then reads the package
// back with unzip, python3 or korvel itself. Status 0 means success, 1 a failure whose text
// carries an error number, and 2 a usage error. Builds within one test share root_/out, so a later
// one meets what an earlier one left unless the test clears it.
class KorvelTest : public KorvelFixture {};

// The order counts, because tests compare this list with the archive's names as whole vectors. It
// fits only a project with three languages that have documents, so a test that removes a language
// writes its own list.
const std::vector<std::string> kEntries = {"PackageData1.lqpc", "PackageData2.lqpc",
                                           "PackageData3.lqpc", "Contents.xml",
                                           "KORVELPackage.lqpd"};

TEST_F(KorvelTest, BuildsThePackageOfTheSample) {
  const Result built = Build({"--quiet"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out, "");
  EXPECT_EQ(built.err, "");

  // Languages in numeric order become containers 1, 2, 3; every file below a
  // language folder travels under its relative path with its bytes.
  std::vector<std::string> check = {KORVEL_CHECKER, Package().string()};
  check.insert(check.end(), kEntries.begin(), kEntries.end());
  // Each pair after -- ties a container to its language folder: 1031 is the lowest number and so
  // belongs to PackageData1.lqpc.
  check.insert(check.end(), {"--", "PackageData1.lqpc=" + (project_ / "1031").string(),
                             "PackageData2.lqpc=" + (project_ / "1036").string(),
                             "PackageData3.lqpc=" + (project_ / "1040").string()});
  const Result zipfile = Run("python3", check);
  EXPECT_EQ(zipfile.status, 0) << zipfile.out << zipfile.err;
  EXPECT_EQ(zipfile.out, "OK\n");

  const Result unzip = Run("unzip", {"-l", Package().string()});
  ASSERT_EQ(unzip.status, 0) << unzip.err;
  EXPECT_EQ(UnzipNames(unzip.out), kEntries);

  EXPECT_EQ(ContainerMembers("PackageData3.lqpc"),
            (std::vector<std::string>{"help/start.html", "help/units.html", "readme.txt",
                                      "strings.xml"}));

  // The manifest copy sits beside the package, byte for byte the one inside.
  ASSERT_EQ(
      Run("unzip", {"-q", "-o", Package().string(), "Contents.xml", "-d", (root_ / "x").string()})
          .status,
      0);
  EXPECT_EQ(ReadFile(root_ / "out" / "request.Contents.xml"),
            ReadFile(root_ / "x" / "Contents.xml"));
  // Unless told otherwise, ResolvePaths derives both side files from the package's stem: request
  // gives request.Contents.xml and request.lqsdb.
  EXPECT_TRUE(fs::exists(root_ / "out" / "request.lqsdb"));

  // Nothing is left in the temporary folder.
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));

  const Result listed = Korvel({"list", Package().string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const std::string& entry : kEntries)
    EXPECT_NE(listed.out.find(entry), std::string::npos) << entry;
  // Five documents, a translation memory and a termbase.
  EXPECT_NE(listed.out.find("Container 2: language 1036, Normal, PackageData2.lqpc, 7 files"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("help\\changes.txt"), std::string::npos) << listed.out;
}

// Project file identifiers ignore letter case: a path that differs from an
// earlier one only in case gets a numbered suffix, and every language's
// document with one relative path refers to that path's one record.
TEST_F(KorvelTest, PathsThatDifferOnlyInLetterCaseGetTheirOwnProjectFiles) {
  // Six small files, each holding its own path as text, take the sample's place. A.txt and a.txt
  // share one folder, so the test needs a file system that tells letter case apart.
  fs::remove_all(project_);
  for (const char* path : {"1031/A.txt", "1031/a.txt", "1031/Sub/X.txt", "1036/a.txt",
                           "1036/sub/x.txt", "1036/b.txt"})
    WriteFile(project_ / path, path);
  ASSERT_EQ(Build({"--quiet"}).status, 0);
  const Result rows = Run("python3", {"-c", R"(import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for row in db.execute("""select f.language_id, p.path, p.identifier from package_file f
                         join project_file p on p.id = f.file order by f.position"""):
    print(*row))",
                                      (root_ / "out" / "request.lqsdb").string()});
  ASSERT_EQ(rows.status, 0) << rows.err;
  // Paths sort by byte value, so in 1031 \A.txt comes before \a.txt and claims the folded name;
  // \a.txt finds it taken and gets #2. In 1036, \a.txt is a path 1031 already has and shares its
  // record, while \sub\x.txt is a new path that folds like \Sub\X.txt and gets its own #2.
  EXPECT_EQ(rows.out,
            "1031 \\A.txt \\A.txt\n"
            "1031 \\Sub\\X.txt \\Sub\\X.txt\n"
            "1031 \\a.txt \\a.txt#2\n"
            "1036 \\a.txt \\a.txt#2\n"
            "1036 \\b.txt \\b.txt\n"
            "1036 \\sub\\x.txt \\sub\\x.txt#2\n");
}

TEST_F(KorvelTest, IncludeTypesKeepOnlyDocumentsOfThoseTypes) {
  const Result built = Build({"--include-types", "13"});  // HTML
  ASSERT_EQ(built.status, 0) << built.err;
  // Six documents are the two HTML files of each of three languages. RunBuild finds the number by
  // subtraction: the containers ship 5 + 4 + 2 = 11 files, 5 of them belong to memories and
  // termbases, and 11 - 5 = 6. The companion sample.zva adds a file but no memory.
  EXPECT_NE(
      built.out.find(": 6 of 14 documents, 2 translation memories, 2 termbases in 3 containers"),
      std::string::npos)
      << built.out;
  // Translation memories and termbases are no documents: the list leaves
  // them be.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"PackageData1.lqpc",
       {"help/start.html", "help/units.html", "memory/sample.tmx", "memory/sample.zva",
        "terms/glossary.tbx"}},
      {"PackageData2.lqpc",
       {"help/start.html", "help/units.html", "memory/sample.tmx", "terms/glossary.tbx"}},
      {"PackageData3.lqpc", {"help/start.html", "help/units.html"}}};
  for (const auto& [entry, members] : expected)
    EXPECT_EQ(ContainerMembers(entry), members) << entry;
}

TEST_F(KorvelTest, RebuildReplacesThePackageAndReusesTheWorkspace) {
  const Result first = Build();
  ASSERT_EQ(first.status, 0) << first.err;
  // Not on a terminal: the progress comes as plain lines.
  EXPECT_NE(first.err.find("korvel: added 14 documents, 2 translation memories, 2 termbases "
                           "(4.3 KB) in 3 containers\n"),
            std::string::npos)
      << first.err;
  // With 1040 gone the second build must write two containers. A PackageData3.lqpc still in the
  // archive would show that the old package was added to instead of replaced.
  fs::remove_all(project_ / "1040");
  const Result again = Build();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("korvel: built "), std::string::npos) << again.out;
  const Result unzip = Run("unzip", {"-l", Package().string()});
  EXPECT_EQ(UnzipNames(unzip.out),
            (std::vector<std::string>{"PackageData1.lqpc", "PackageData2.lqpc", "Contents.xml",
                                      "KORVELPackage.lqpd"}));
}

TEST_F(KorvelTest, UsageErrorsExitWithTwo) {
  const std::string project = project_.string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"build", "--project", project},
      {"build", "--out", "x.lqp"},
      {"build", "--project", project, "--out", "x.lqp", "--bogus"},
      {"build", "--project", project, "--out", "x.lqp", "--out", "y.lqp"},
      {"build", "--project", project, "--out", "x.lqp", "--include-types", "7,,11"},
      {"build", "--project", project, "--out", "x.lqp", "--source-language", "en"},
      {"build", "--project", project, "--out", (project_ / "1031" / "x.lqp").string()},
      {"build", "--project", project, "--out", (root_ / "dir/").string()},
      {"build", "--project", project, "--out", "x.lqp", "--contents", (root_ / "dir/..").string()},
      {"build", "--project", project, "--out", "x.lqp", "--include-types", "13,999"},
      {"list"},
      {"list", "a.lqp", "b.lqp"},
  };
  for (const auto& args : cases) {
    const Result result = Korvel(args);
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(result.status, 2) << line << result.err;
    EXPECT_NE(result.err.find("usage: korvel"), std::string::npos) << line << result.err;
  }
  // RunBuild refuses an output inside the project folder before it creates any folder, because a
  // scan would take the package for a document.
  EXPECT_FALSE(fs::exists(project_ / "1031" / "x.lqp"));
  EXPECT_FALSE(fs::exists(root_ / "dir"));
}

TEST_F(KorvelTest, ReadOnlyPackageOrWorkspaceFailsWithSeventyAndStaysAsItWas) {
  // The package file is the library's to check, the workspace korvel's;
  // both are named as they were given.
  const std::string package = Package().string();
  const std::pair<fs::path, std::string> cases[] = {
      {Package(), package + " is read-only"},
      {root_ / "out" / "request.lqsdb", (root_ / "out" / "request.lqsdb").string() +
                                            " (the workspace is read-only)"},
  };
  for (const auto& [path, why] : cases) {
    SCOPED_TRACE(path.string());
    fs::remove_all(root_ / "out");
    ASSERT_EQ(Build({"--quiet"}).status, 0);  // a real package and workspace
    const std::string before = ReadFile(path);
    // By default permissions replaces the whole mode, so no write bit remains. RequireReplaceable
    // reads the mode bits and not the user's rights, so the workspace case holds for a privileged
    // user too.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Result result = Build();
    // The seventy in the test's name is the error number in the message; the process itself exits
    // with 1.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("error 70: Permission denied: " + why),
              std::string::npos)
        << result.err;
    // Compared inside EXPECT_TRUE, so that a failure does not print two binary files.
    EXPECT_TRUE(ReadFile(path) == before);
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  }
}

TEST_F(KorvelTest, BadProjectFoldersFailWithOneAndSayWhy) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& project);
    const char* expected;
  };
  const Case cases[] = {
      {"missing folder", [](const fs::path& p) { fs::remove_all(p); },
       "error 76: Path not found: "},
      {"non-numeric language folder", [](const fs::path& p) { fs::create_directory(p / "german"); },
       "german (each subfolder of the project folder must be named by the numeric id"},
      {"no documents",
       [](const fs::path& p) {
         // An empty 1031 folder stays behind, so the failure is about documents and not about a
         // missing project folder.
         for (const char* language : {"1031", "1036", "1040"}) fs::remove_all(p / language);
         fs::create_directory(p / "1031");
       },
       "error 53: File not found: "},
      {"language folder that is the source language",
       [](const fs::path& p) { fs::rename(p / "1040", p / "1033"); },
       "is the project's source language"},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh copy of the sample; without the removal, a folder such as
    // german would carry over into the next case.
    fs::remove_all(project_);
    fs::copy(KORVEL_SAMPLE, project_, fs::copy_options::recursive);
    c.prepare(project_);
    const Result result = Build();
    EXPECT_EQ(result.status, 1) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find("(source: korvel."), std::string::npos)
        << c.name << ": " << result.err;
    EXPECT_FALSE(fs::exists(Package())) << c.name;
  }
}

// The count of files in each "Container N: ..., K files" line and the
// number of file lines that follow it, container by container.
std::vector<std::pair<int, int>> ContainerCounts(const std::string& listing) {
  std::vector<std::pair<int, int>> counts;
  std::istringstream lines(listing);
  std::string line;
  // The whole line must match, and the number before the last word is captured: "Container 2:
  // language 1036, Normal, PackageData2.lqpc, 7 files" yields 7. The optional s admits a container
  // with 1 file.
  const std::regex heading(R"(^Container \d+: .*, (\d+) files?$)");
  // Guards counts.back(): an indented line before the first heading must not reach it while the
  // vector is empty.
  bool inContainer = false;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_match(line, match, heading)) {
      counts.emplace_back(std::stoi(match[1]), 0);
      inContainer = true;
    } else if (inContainer && line.rfind("  ", 0) == 0) {
      ++counts.back().second;
    } else {
      // A line without indentation ends the container, and indented lines after it are not counted
      // until the next heading.
      inContainer = false;
    }
  }
  return counts;
}

// A translation memory travels with its companion file: one document, two
// files on disk, and both commands count what they list.
TEST_F(KorvelTest, ListAndOpenCountTheFilesTheyShow) {
  ASSERT_EQ(Build({"--quiet"}).status, 0);
  const Result listed = Korvel({"list", Package().string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const Result opened = Korvel({"open", Package().string()});
  ASSERT_EQ(opened.status, 0) << opened.err;
  // Container 1 has 5 documents, sample.tmx, its companion sample.zva and a termbase, which makes
  // 8 files. Container 2 has no companion and comes to 7, and container 3 holds just 4 documents.
  const std::vector<std::pair<int, int>> expected = {{8, 8}, {7, 7}, {4, 4}};
  EXPECT_EQ(ContainerCounts(listed.out), expected) << listed.out;
  EXPECT_EQ(ContainerCounts(opened.out), expected) << opened.out;
}

TEST_F(KorvelTest, ListFailuresExitWithOne) {
  // This file exists but is no archive, which must give error 75 and not the 53 of a missing file.
  WriteFile(root_ / "notes.txt", "not an archive");
  const struct {
    fs::path package;
    const char* expected;
  } cases[] = {
      {root_ / "missing.lqp", "error 53: File not found: "},
      {root_ / "notes.txt", "error 75: Path/File access error: "},
  };
  for (const auto& c : cases) {
    const Result result = Korvel({"list", c.package.string()});
    EXPECT_EQ(result.status, 1) << c.package << result.err;
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.package.filename().string()), std::string::npos) << result.err;
  }
}

}  // namespace
