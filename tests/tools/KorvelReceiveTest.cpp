// Runs korvel's receiving side (open, import, undo) the way a translator
// would: a package built on the manager's side is opened and imported into
// a workspace and project folder of the translator's own, imported again
// over changed files, and undone, also after the import was killed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lqsdb/Workspace.h"
#include "platform/filesystem/PathMapping.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/package/Package.h"
#include "tests/common/RunCommand.h"
#include "tests/tools/KorvelFixture.h"

namespace fs = std::filesystem;
using LqsTest::Quote;

namespace {

using KorvelTesting::ReadFile;
using KorvelTesting::Result;
using KorvelTesting::Tree;
using KorvelTesting::WriteFile;

class KorvelReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvel-receive-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(Tmp());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path Tmp() const { return root_ / "tmp"; }
  // The manager's side.
  fs::path Manager() const { return root_ / "manager"; }
  fs::path Package() const { return Manager() / "out" / "request.lqp"; }
  // The translator's side.
  fs::path Workspace() const { return root_ / "translator" / "work.lqsdb"; }
  fs::path ProjectFolder() const { return root_ / "translator" / "project"; }
  fs::path Backup() const { return root_ / "translator" / "undo" / "undo.journal"; }

  Result Korvel(const std::vector<std::string>& args) {
    // In a sanitizer build a finding must not pass for the failure status 1.
    std::string command = "TMPDIR=" + Quote(Tmp().string()) +
                          " ASAN_OPTIONS=\"$ASAN_OPTIONS:exitcode=99\""
                          " UBSAN_OPTIONS=\"$UBSAN_OPTIONS:halt_on_error=1:exitcode=99\" " +
                          Quote(KORVEL_BINARY);
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " >" + Quote((root_ / "stdout").string()) + " 2>" +
               Quote((root_ / "stderr").string()) + " </dev/null";
    const int raw = std::system(command.c_str());
    Result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(root_ / "stdout");
    result.err = ReadFile(root_ / "stderr");
    return result;
  }

  // Builds the request package on the manager's side from a project folder.
  void BuildFrom(const fs::path& project) {
    const Result built = Korvel({"build", "--quiet", "--project", project.string(), "--out",
                                 Package().string(), "--name", "Receive test", "--sender-name",
                                 "Manager", "--sender-email", "pm@example.org"});
    ASSERT_EQ(built.status, 0) << built.err;
  }
  void BuildSample() {
    fs::create_directories(Manager());
    fs::copy(KORVEL_SAMPLE, Manager() / "project", fs::copy_options::recursive);
    BuildFrom(Manager() / "project");
  }

  Result Import(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"import",      Package().string(),
                                     "--workspace", Workspace().string(),
                                     "--backup",    Backup().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Korvel(args);
  }

  // The language folder the translator's project keeps a language in.
  fs::path LanguageFolder(const char* language) const { return ProjectFolder() / language; }

  // The records of the workspace's undo history, newest first, as
  // "undo --list --json" gives them: one Python expression's value each.
  std::vector<std::string> History(const std::string& expression) {
    const Result listed = Korvel({"undo", "--list", "--json", "--workspace", Workspace().string()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    WriteFile(root_ / "list.json", listed.out);
    WriteFile(root_ / "list.py",
              "import json, sys\n"
              "for r in json.load(open(sys.argv[1]))['records']: print(eval(sys.argv[2]))\n");
    const auto run = LqsTest::RunCommand("python3 " + Quote((root_ / "list.py").string()) + " " +
                                         Quote((root_ / "list.json").string()) + " " +
                                         Quote("' '.join(str(v) for v in (" + expression + ",))") +
                                         " 2>&1");
    std::vector<std::string> values;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) values.push_back(line);
    return values;
  }

  // The hidden files of a folder and the folders below it.
  std::vector<std::string> HiddenFiles(const fs::path& folder) const {
    std::vector<std::string> hidden;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.path().filename().string().front() == '.') hidden.push_back(entry.path().string());
    return hidden;
  }

  fs::path root_;
};

TEST_F(KorvelReceiveTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"open"},
      {"open", "a.lqp", "b.lqp"},
      {"open", "a.lqp", "--contents", "Contents.xml"},
      {"open", "--contents", "Contents.xml", "--workspace", "w.lqsdb"},
      {"open", "a.lqp", "--workspace"},
      {"open", "a.lqp", "--bogus"},
      {"import", "--workspace", "w.lqsdb"},
      {"import", "a.lqp"},
      {"import", "a.lqp", "--workspace", "w.lqsdb", "--workspace", "v.lqsdb"},
      {"import", "a.lqp", "--workspace="},
      {"import", "a.lqp", "--workspace", "w.lqsdb", "--backup", "w.lqsdb"},
      {"undo"},
      {"undo", "undo.journal"},
      {"undo", "--backup"},
      {"undo", "--list"},
      {"undo", "--list", "--backup", "undo.journal", "--workspace", "w.lqsdb"},
      {"help", "frobnicate"},
  };
  for (const auto& args : cases) {
    const Result result = Korvel(args);
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(result.status, 2) << line << result.err;
    EXPECT_NE(result.err.find("usage: korvel"), std::string::npos) << line << result.err;
  }
  EXPECT_FALSE(fs::exists("w.lqsdb"));

  for (const char* topic : {"open", "import", "undo"}) {
    const Result help = Korvel({"help", topic});
    EXPECT_EQ(help.status, 0) << topic;
    EXPECT_EQ(help.out.rfind(std::string("usage: korvel ") + topic, 0), 0u) << help.out;
  }
}

TEST_F(KorvelReceiveTest, BadInputExitsWithOneAndWritesNothing) {
  WriteFile(root_ / "notes.lqp", "not an archive");
  BuildSample();
  const std::string package = ReadFile(Package());
  WriteFile(root_ / "truncated.lqp", package.substr(0, package.size() / 2));
  const struct {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"open", (root_ / "missing.lqp").string()}, "error 53: File not found: "},
      {{"open", (root_ / "notes.lqp").string()}, "notes.lqp"},
      {{"open", "--contents", (root_ / "missing.xml").string()}, "error 53: File not found: "},
      {{"open", "--contents", (root_ / "notes.lqp").string()}, "notes.lqp"},
      {{"open", (root_ / "notes.lqp").string(), "--workspace", Workspace().string()},
       "error 53: File not found: "},
      {{"import", (root_ / "notes.lqp").string(), "--workspace", Workspace().string(),
        "--project-folder", ProjectFolder().string()},
       "notes.lqp"},
      {{"import", (root_ / "truncated.lqp").string(), "--workspace", Workspace().string(),
        "--project-folder", ProjectFolder().string()},
       "truncated.lqp"},
      {{"undo", "--backup", Backup().string()}, "error 53: File not found: "},
  };
  for (const auto& c : cases) {
    const Result result = Korvel(c.args);
    EXPECT_EQ(result.status, 1) << c.args[1] << result.err;
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("(source: "), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(ProjectFolder())) << c.args[1];
  }
  // Nor is the workspace that the imports would have made, nor an undo
  // record.
  EXPECT_FALSE(fs::exists(Workspace().parent_path()));
  EXPECT_TRUE(fs::is_empty(Tmp()));
}

TEST_F(KorvelReceiveTest, OpenShowsWhatThePackageHoldsAndWhatTheWorkspaceLacks) {
  BuildSample();
  const Result unknown = Korvel({"open", Package().string()});
  ASSERT_EQ(unknown.status, 0) << unknown.err;
  for (const char* line :
       {"Package \"Receive test\" (Request), id ", "Sender: \"Manager\" <pm@example.org>\n",
        "; no workspace given\n", "Languages: 1031, 1036, 1040\n",
        "Required languages: 1031, 1036, 1040\n", "Imported before: unknown (no workspace given)\n",
        "Container 2: language 1036, Normal, PackageData2, 7 files\n", "  help\\changes.txt\n"})
    EXPECT_NE(unknown.out.find(line), std::string::npos) << line << "\n" << unknown.out;

  // The manifest alone names the containers but carries no package data.
  const Result contents =
      Korvel({"open", "--contents", (Manager() / "out" / "request.Contents.xml").string()});
  ASSERT_EQ(contents.status, 0) << contents.err;
  EXPECT_NE(contents.out.find("Languages: 1031, 1036, 1040\n"), std::string::npos) << contents.out;
  EXPECT_NE(contents.out.find("Required languages: unknown"), std::string::npos) << contents.out;
  EXPECT_NE(contents.out.find("Container 3: language 1040, Normal, PackageData3, 4 files\n"),
            std::string::npos)
      << contents.out;

  ASSERT_EQ(Import({"--project-folder", ProjectFolder().string()}).status, 0);
  const Result known = Korvel({"open", Package().string(), "--workspace", Workspace().string()});
  ASSERT_EQ(known.status, 0) << known.err;
  EXPECT_NE(known.out.find("; in the workspace at " + ProjectFolder().string() + "\n"),
            std::string::npos)
      << known.out;
  EXPECT_NE(known.out.find("Required languages: none\n"), std::string::npos) << known.out;
  EXPECT_NE(known.out.find("Imported before: yes\n"), std::string::npos) << known.out;
  EXPECT_TRUE(fs::is_empty(Tmp()));
}

TEST_F(KorvelReceiveTest, ImportAgainOverChangedFilesThenUndoPutsThemBack) {
  BuildSample();
  // A new project: created at the folder given, each language below it.
  const Result first = Import({"--project-folder", ProjectFolder().string()});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("into the new project \"project\" in " + ProjectFolder().string() +
                           ": 19 files written (0 replaced) from 3 containers"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("  new       " + (LanguageFolder("1036") / "readme.txt").string()),
            std::string::npos)
      << first.out;
  for (const char* language : {"1031", "1036", "1040"})
    EXPECT_EQ(Tree(LanguageFolder(language)), Tree(fs::path(KORVEL_SAMPLE) / language)) << language;

  // The translator changes a file and receives the package again.
  const fs::path readme = LanguageFolder("1036") / "readme.txt";
  const fs::path start = LanguageFolder("1036") / "help" / "start.html";
  WriteFile(readme, "the translator's own readme\n");
  WriteFile(start, "<p>translated start page</p>\n");
  const auto changed = Tree(ProjectFolder());
  const Result again = Import();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("into the known project \"project\""), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("19 files written (19 replaced)"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("undo record " + Backup().string()), std::string::npos) << again.out;
  EXPECT_NE(again.err.find("imported this package before"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFile(readme), ReadFile(fs::path(KORVEL_SAMPLE) / "1036" / "readme.txt"));

  const Result undo = Korvel({"undo", "--backup", Backup().string()});
  ASSERT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(Tree(ProjectFolder()), changed);
  // A second undo restores nothing more: later changes stay.
  WriteFile(readme, "changed after the undo\n");
  // Only the files that differ from their recorded content are written.
  EXPECT_NE(undo.out.find("korvel: restored 2 files recorded in " + Backup().string()),
            std::string::npos)
      << undo.out;
  EXPECT_NE(undo.out.find("korvel: 17 other files already held the content recorded for them"),
            std::string::npos)
      << undo.out;
  const Result twice = Korvel({"undo", "--backup", Backup().string()});
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_NE(twice.out.find("korvel: nothing left to restore in " + Backup().string()),
            std::string::npos)
      << twice.out;
  EXPECT_EQ(ReadFile(readme), "changed after the undo\n");
  EXPECT_TRUE(fs::is_empty(Tmp()));
}

TEST_F(KorvelReceiveTest, ImportRefusesWhatDoesNotFitTheWorkspace) {
  BuildSample();
  // An unknown project needs a folder.
  const Result noFolder = Import();
  EXPECT_EQ(noFolder.status, 2) << noFolder.err;
  EXPECT_NE(noFolder.err.find("give --project-folder <folder> to create it"), std::string::npos)
      << noFolder.err;
  EXPECT_FALSE(fs::exists(ProjectFolder()));
  // Nothing was extracted, so no undo record is left behind, nor the
  // workspace that this run would have made, nor its folder.
  EXPECT_FALSE(fs::exists(Backup().parent_path()));
  EXPECT_FALSE(fs::exists(Workspace().parent_path()));

  ASSERT_EQ(Import({"--project-folder", ProjectFolder().string()}).status, 0);
  // A known project stays where the workspace keeps it.
  const Result elsewhere = Import({"--project-folder", (root_ / "elsewhere").string()});
  EXPECT_EQ(elsewhere.status, 2) << elsewhere.err;
  EXPECT_NE(elsewhere.err.find("names another folder"), std::string::npos) << elsewhere.err;
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));

  // An unfinished undo record (here: one without its closing line, as a
  // killed import leaves it) is never replaced by a new import.
  ASSERT_EQ(Import().status, 0);
  const std::string journal = ReadFile(Backup());
  WriteFile(Backup(), journal.substr(0, journal.rfind('\n', journal.size() - 2) + 1));
  const std::string unfinished = ReadFile(Backup());
  const Result refused = Import();
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("error 58: "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("korvel undo --backup " + Backup().string()), std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadFile(Backup()), unfinished);
}

// A workspace that was there before a refused import stays as it was.
TEST_F(KorvelReceiveTest, ARefusedImportKeepsAWorkspaceThatWasThereBefore) {
  BuildSample();
  ASSERT_EQ(Import({"--project-folder", ProjectFolder().string(), "--quiet"}).status, 0);
  WriteFile(root_ / "notes.lqp", "not an archive");
  const std::vector<std::string> records = History("r['name']");
  for (const std::string& package : {(root_ / "notes.lqp").string(), Package().string()}) {
    const Result refused =
        Korvel({"import", package, "--workspace", Workspace().string(), "--project-folder",
                (root_ / "elsewhere").string()});
    EXPECT_NE(refused.status, 0) << package;
  }
  EXPECT_TRUE(fs::exists(Workspace()));
  EXPECT_EQ(History("r['name']"), records);
  const Result known = Korvel({"open", Package().string(), "--workspace", Workspace().string()});
  EXPECT_NE(known.out.find("Imported before: yes\n"), std::string::npos) << known.out;
}

// Each import keeps its own undo record in the workspace's history, also
// when the same package comes again or goes into a second workspace beside
// the first; undo takes them newest first.
TEST_F(KorvelReceiveTest, EveryImportKeepsItsOwnUndoRecordAndUndoTakesThemNewestFirst) {
  BuildSample();
  const auto import = [&](const fs::path& workspace, std::vector<std::string> extra) {
    std::vector<std::string> args = {"import", Package().string(), "--workspace", workspace.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Korvel(args);
  };
  ASSERT_EQ(import(Workspace(), {"--project-folder", ProjectFolder().string(), "--quiet"}).status, 0);
  const fs::path readme = LanguageFolder("1036") / "readme.txt";
  const std::string sent = ReadFile(readme);
  WriteFile(readme, "first translation\n");
  const Result second = import(Workspace(), {});
  ASSERT_EQ(second.status, 0) << second.err;
  WriteFile(readme, "second translation\n");
  ASSERT_EQ(import(Workspace(), {"--quiet"}).status, 0);
  // The same package into another workspace in the same folder.
  const fs::path other = Workspace().parent_path() / "other.lqsdb";
  ASSERT_EQ(import(other, {"--project-folder", (root_ / "translator" / "other").string(), "--quiet"})
                .status,
            0);

  // Newest first: two imports to undo, the first wrote only new files.
  EXPECT_EQ(History("r['toRestore'], r['state'], r['undone'], r['fileCount'], r['project']['folder'] == '" +
                    ProjectFolder().string() + "'"),
            (std::vector<std::string>{"19 toUndo False 19 True", "19 toUndo False 19 True",
                                      "0 nothingToRestore False 19 True"}));
  const std::vector<std::string> journals = History("r['journal']");
  ASSERT_EQ(journals.size(), 3u);
  for (const std::string& journal : journals)
    EXPECT_EQ(fs::path(journal).parent_path().parent_path(), fs::path(Workspace().string() + ".undo"));
  EXPECT_NE(second.out.find("undo record " + journals[1] + " "), std::string::npos) << second.out;
  const Result listed = Korvel({"undo", "--list", "--workspace", Workspace().string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d  )" + std::string(".*") +
                        "request.lqp  into " + ProjectFolder().string() +
                        R"(: 19 files to restore, not undone  \(.*\))");
  std::istringstream lines(listed.out);
  std::string heading, newest;
  std::getline(lines, heading);
  std::getline(lines, newest);
  EXPECT_NE(heading.find(": 3 imports, newest first"), std::string::npos) << listed.out;
  EXPECT_TRUE(std::regex_match(newest, line)) << listed.out;

  // The older record waits for the newer one that wrote the same files.
  const Result tooEarly = Korvel({"undo", "--backup", journals[1]});
  EXPECT_EQ(tooEarly.status, 1) << tooEarly.err;
  EXPECT_NE(tooEarly.err.find("is older than imports not yet undone that wrote files it would "
                              "restore: the import of " +
                              Package().string()),
            std::string::npos)
      << tooEarly.err;
  EXPECT_NE(tooEarly.err.find("(korvel undo --backup " + journals[0] + ")"), std::string::npos)
      << tooEarly.err;
  EXPECT_NE(tooEarly.err.find("korvel undo --workspace " + Workspace().string()), std::string::npos)
      << tooEarly.err;
  EXPECT_EQ(ReadFile(readme), sent);

  const Result newest1 = Korvel({"undo", "--workspace", Workspace().string()});
  ASSERT_EQ(newest1.status, 0) << newest1.err;
  EXPECT_NE(newest1.out.find("korvel: restored 1 file recorded in " + journals[0]),
            std::string::npos)
      << newest1.out;
  EXPECT_EQ(ReadFile(readme), "second translation\n");
  ASSERT_EQ(Korvel({"undo", "--workspace", Workspace().string()}).status, 0);
  EXPECT_EQ(ReadFile(readme), "first translation\n");
  const Result none = Korvel({"undo", "--workspace", Workspace().string()});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.out.find("korvel: nothing to undo"), std::string::npos) << none.out;
  EXPECT_EQ(ReadFile(readme), "first translation\n");

  // Undone twice, a record says that nothing was left.
  const Result again = Korvel({"undo", "--json", "--backup", journals[1]});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find(R"("restored":0,"nothingToRestore":true)"), std::string::npos)
      << again.out;
  EXPECT_EQ(History("r['state'], r['undone']"),
            (std::vector<std::string>{"undone True", "undone True", "nothingToRestore False"}));
  // The other workspace's record was never touched.
  const Result others = Korvel({"undo", "--list", "--json", "--workspace", other.string()});
  EXPECT_NE(others.out.find(R"("count":1)"), std::string::npos) << others.out;
}

// A language folder, or a folder below one, that is a link leading out of
// the project folder would take the import's files out of it; refused before
// anything is written, as a build refuses to read through it.
TEST_F(KorvelReceiveTest, ImportRefusesLinksOutOfTheProjectFolderUnlessFollowLinksIsGiven) {
  BuildSample();
  ASSERT_EQ(Import({"--project-folder", ProjectFolder().string(), "--quiet"}).status, 0);
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside / "help");
  WriteFile(LanguageFolder("1031") / "readme.txt", "the translator's readme\n");
  struct Case {
    fs::path link;
    fs::path target;
  };
  // A language folder, and a folder below another one.
  const Case cases[] = {{LanguageFolder("1036"), outside},
                        {LanguageFolder("1040") / "help", outside / "help"}};
  for (const Case& c : cases) {
    fs::remove_all(c.link);
    fs::create_directory_symlink(c.target, c.link);
  }
  const auto before = Tree(ProjectFolder());
  const std::vector<std::string> records = History("r['name']");
  const Result refused = Import();
  EXPECT_EQ(refused.status, 1) << refused.err;
  // The first link on the way is named.
  EXPECT_NE(refused.err.find("error 75: Path/File access error: " + cases[0].link.string() +
                             " (a link to " + cases[0].target.string() +
                             ", outside the project folder; --follow-links writes where it leads) "
                             "(source: korvel.Import)"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(Tree(ProjectFolder()), before);
  EXPECT_TRUE(fs::is_empty(outside / "help"));
  EXPECT_EQ(History("r['name']"), records);

  // Asked to follow links, the import still refuses one below a language
  // folder that leads out of it; once that one is gone, the language
  // folder's link is followed.
  const Result below = Import({"--follow-links"});
  EXPECT_EQ(below.status, 1) << below.err;
  EXPECT_NE(below.err.find(cases[1].link.string() + " (a link to " + cases[1].target.string() +
                           ", outside the project folder; the import writes through no such link "
                           "below a language folder)"),
            std::string::npos)
      << below.err;
  EXPECT_EQ(Tree(ProjectFolder()), before);
  EXPECT_EQ(History("r['name']"), records);
  fs::remove(cases[1].link);
  const Result followed = Import({"--follow-links", "--quiet"});
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_EQ(Tree(outside), Tree(fs::path(KORVEL_SAMPLE) / "1036"));
}

// Builds, with the library in this process, a request whose German
// documents travel in a file container, its French ones through the share
// \\srv\share\fr and its Italian one through a network folder on a drive.
// Only this process maps the share: for korvel it is a share of the
// sender's network.
void BuildWithNetworkContainers(const fs::path& root, const fs::path& package) {
  using namespace LqsPackage2;
  const auto saved = PathMapping::Snapshot();
  PathMapping::Map("\\\\srv\\share", (root / "share").string());
  fs::create_directories(root / "share" / "fr");
  fs::create_directories(root / "drive" / "it");
  fs::create_directories(package.parent_path());
  const fs::path project = root / "manager" / "network-project";
  const std::map<std::string, std::vector<std::string>> documents = {
      {"1031", {"a.txt", "b.txt"}}, {"1036", {"c.txt", "d.txt"}}, {"1040", {"e.txt"}}};
  LqsDb::ProjectSpec definition;
  definition.projectId = "PRJ-NET";
  definition.name = "Network";
  definition.folder = PathMapping::FromHost(project.string());
  definition.sourceLanguageId = 1033;
  for (const auto& [language, names] : documents) {
    definition.targetLanguages.push_back(
        {std::stoi(language), PathMapping::FromHost((project / language).string()), "", {}, {}, {}});
    for (const std::string& name : names) {
      WriteFile(project / language / name, "sent " + language + " " + name + "\n");
      if (language == "1031")
        definition.projectFiles.push_back({name, 0, name, "\\" + name, {}, 0, ""});
    }
  }
  for (const char* name : {"c.txt", "d.txt", "e.txt"})
    definition.projectFiles.push_back({name, 0, name, std::string("\\") + name, {}, 0, ""});
  {
    const auto workspace = LqsDb::Workspace::Open(PathMapping::FromHost((root / "manager" / "net.lqsdb").string()));
    workspace->SetUser("Manager", "pm@example.org");
    const auto created = workspace->CreateProject(definition);
    const auto built = Package::Create();
    built->SetUserData(workspace->UserData());
    built->SetSystemDb(workspace->SystemDb());
    built->CreatePackage(created);
    built->SetPackageName("Network");
    const std::map<std::string, std::string> networkFolders = {
        {"1036", "\\\\srv\\share\\fr"}, {"1040", PathMapping::FromHost((root / "drive" / "it").string())}};
    for (const auto& [language, names] : documents) {
      const auto found = networkFolders.find(language);
      const auto container = built->Containers()->Add(found == networkFolders.end()
                                                          ? qsContainerTypeFile
                                                          : qsContainerTypeNetwork);
      container->SetLangId(language);
      container->SetBaseFolder(PathMapping::FromHost((project / language).string()));
      if (found != networkFolders.end()) container->SetNetworkPath(found->second);
      for (const std::string& name : names)
        container->Files()->Add(qsPackageFileTypeFile)->SetFileData(workspace->ProjectFile("PRJ-NET", name));
    }
    built->BuildPackage(PathMapping::FromHost(package.string()),
                        PathMapping::FromHost((package.parent_path() / "net.Contents.xml").string()));
  }
  PathMapping::Restore(saved);
}

// A network file goes where a mapping of the translator's project says;
// one that no mapping names is not fetched, and the import says so for each,
// counts only what it wrote and ends with status 3 unless told that this is
// fine.
TEST_F(KorvelReceiveTest, NetworkFilesThatNoMappingPlacesAreReportedAndFailTheImport) {
  const fs::path package = Manager() / "out" / "net.lqp";
  BuildWithNetworkContainers(root_, package);
  const auto import = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"import",      package.string(),   "--workspace",
                                     Workspace().string(), "--project-folder", ProjectFolder().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Korvel(args);
  };
  // The Italian file lies on a drive, which is no share of the sender's: it
  // is read only when this project's own mappings name it, so without one
  // the whole package is refused before anything is written.
  const Result refused = import({});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("no network mapping of the project names it"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(ProjectFolder() / "1031" / "a.txt"));

  // A mapping for the Italian file, as publishing writes them, into a
  // folder that is there.
  fs::create_directories(LanguageFolder("1040"));
  const fs::path mappings = ProjectFolder() / "Mappings.lnm";
  const std::string local = LqsPackage2::PathMapping::FromHost((LanguageFolder("1040") / "e.txt").string());
  const std::string network = LqsPackage2::PathMapping::FromHost((root_ / "drive" / "it" / "e.txt").string());
  if (fs::exists(mappings)) fs::permissions(mappings, fs::perms::owner_write, fs::perm_options::add);
  WriteFile(mappings, "<?xml version=\"1.0\"?>\n<Mappings><Item Local=\"" + local + "\" Network=\"" +
                          network + "\" RefCount=\"2\"/></Mappings>\n");

  // A dry run places the files as the import below does, and reads the
  // mappings without writing them back or taking their lock.
  const auto mappingsWritten = fs::last_write_time(mappings);
  const auto hidden = HiddenFiles(ProjectFolder());
  const Result dry = import({"--dry-run", "--json"});
  EXPECT_EQ(dry.status, 3) << dry.err;
  EXPECT_NE(dry.out.find(R"("written":3,"replaced":0,"fetched":1,"notFetched":2})"), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find(R"({"path":null,"from":"\\\\srv\\share\\fr\\c.txt","action":"not fetched",)"
                         R"("reason":"no mapping of the project names the share \\\\srv\\share\\fr"})"),
            std::string::npos)
      << dry.out;
  std::string networkInJson;
  for (const char c : network) networkInJson += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_NE(dry.out.find(R"("from":")" + networkInJson + R"(","action":"fetched"})"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(fs::last_write_time(mappings), mappingsWritten);
  EXPECT_EQ(HiddenFiles(ProjectFolder()), hidden);
  EXPECT_FALSE(fs::exists(Workspace()));

  const Result first = import({});
  EXPECT_EQ(first.status, 3) << first.err;
  for (const char* line :
       {"  not fetched \\\\srv\\share\\fr\\c.txt: no mapping of the project names the share "
        "\\\\srv\\share\\fr\n",
        "  not fetched \\\\srv\\share\\fr\\d.txt: no mapping of the project names the share "
        "\\\\srv\\share\\fr\n",
        ": 3 files written (0 replaced), 2 not fetched from 3 containers"})
    EXPECT_NE(first.out.find(line), std::string::npos) << line << "\n" << first.out;
  EXPECT_NE(first.out.find("  fetched"), std::string::npos) << first.out;
  EXPECT_NE(first.err.find("2 files of the package were not fetched"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find(mappings.string()), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("--allow-unplaced"), std::string::npos) << first.err;
  EXPECT_EQ(Tree(ProjectFolder() / "1031").size(), 2u);
  EXPECT_FALSE(fs::exists(ProjectFolder() / "1036" / "c.txt"));

  const Result allowed = import({"--allow-unplaced", "--json"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_NE(allowed.out.find(R"("written":3,"replaced":3,"fetched":1,"notFetched":2})"), std::string::npos)
      << allowed.out;
  EXPECT_NE(allowed.out.find(R"({"path":null,"from":"\\\\srv\\share\\fr\\c.txt","action":"not fetched")"),
            std::string::npos)
      << allowed.out;
  EXPECT_EQ(ReadFile(LanguageFolder("1040") / "e.txt"), "sent 1040 e.txt\n");
}

// A package with one hostile member in its second container is refused
// before its package data is imported or any file is written.
TEST_F(KorvelReceiveTest, ImportOfAPackageWithAHostileMemberChangesNothing) {
  BuildSample();
  // The second path of the second container leads out of the project.
  const fs::path hostile = root_ / "hostile.lqp";
  const fs::path script = root_ / "hostile.py";
  WriteFile(script,
            "import re, sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1]) as a, zipfile.ZipFile(sys.argv[2], 'w') as b:\n"
            "    for info in a.infolist():\n"
            "        data = a.read(info.filename)\n"
            "        if info.filename == 'Contents.xml':\n"
            "            text = data.decode('utf-16')\n"
            "            start = [m.start() for m in re.finditer('<Container ', text)][1]\n"
            "            path = list(re.finditer(r'\\bPath=\"[^\"]*\"', text[start:]))[1]\n"
            "            text = (text[:start + path.start()] + 'Path=\"..\\\\..\\\\..\\\\escape.txt\"'\n"
            "                    + text[start + path.end():])\n"
            "            data = text.encode('utf-16')\n"
            "        b.writestr(info, data)\n");
  const std::string made = "python3 " + Quote(script.string()) + " " + Quote(Package().string()) + " " +
                           Quote(hostile.string()) + " 2>&1";
  ASSERT_EQ(std::system(made.c_str()), 0);

  const Result refused = Korvel({"import", hostile.string(), "--workspace", Workspace().string(),
                                 "--backup", Backup().string(), "--project-folder",
                                 ProjectFolder().string()});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("error 75: "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("\"..\\..\\..\\escape.txt\""), std::string::npos) << refused.err;
  if (fs::exists(ProjectFolder())) {
    EXPECT_TRUE(Tree(ProjectFolder()).empty());
  }
  EXPECT_FALSE(fs::exists(root_ / "escape.txt"));
  EXPECT_FALSE(fs::exists(root_ / "translator" / "escape.txt"));
  // The workspace this import created goes with it: nothing was imported.
  EXPECT_FALSE(fs::exists(Workspace()));
  EXPECT_TRUE(fs::is_empty(Tmp()));

  // A workspace that was there keeps no project for the refused package.
  const std::string workspaceText = LqsPackage2::PathMapping::FromHost(Workspace().string());
  fs::create_directories(Workspace().parent_path());
  LqsPackage2::LqsDb::Workspace::Open(workspaceText);
  const Result again = Korvel({"import", hostile.string(), "--workspace", Workspace().string(),
                               "--project-folder", ProjectFolder().string()});
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_TRUE(LqsPackage2::LqsDb::Workspace::Open(workspaceText)->ProjectIds().empty());
}

// The translator's version of each file is smaller than the package's, so
// that a look at a file's size tells whether the import has replaced it.
std::string TranslatorText(int i) {
  return "translator's version of document " + std::to_string(i) + "\n" +
         std::string(static_cast<std::size_t>(1000 + i), 't');
}

TEST_F(KorvelReceiveTest, ImportKilledWhileOverwritingIsUndoneByANewProcess) {
  // Twenty incompressible documents of 1 to 2 MB, so that extracting them
  // takes long enough to be interrupted part way; they are extracted in the
  // order of their names, and the last one is larger, so that the import is
  // still at work when the test sees the one before it replaced.
  constexpr int kFiles = 20;
  const fs::path project = Manager() / "project";
  const auto name = [](int i) {
    return "doc" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".dat";
  };
  std::mt19937_64 random(20261224);
  std::map<int, std::uintmax_t> packageSize;
  for (int i = 0; i < kFiles; ++i) {
    std::string data(
        static_cast<std::size_t>(i + 1 == kFiles ? 16'000'000 : 1'000'000 + 50'000 * i), '\0');
    for (char& c : data) c = static_cast<char>(random());
    WriteFile(project / "1031" / name(i), data);
    packageSize[i] = data.size();
  }
  BuildFrom(project);
  ASSERT_EQ(Import({"--project-folder", ProjectFolder().string(), "--quiet"}).status, 0);
  const auto target = [&](int i) { return LanguageFolder("1031") / name(i); };

  // The import may run its work in a process of its own: the test adopts
  // every process the child leaves, kills the child's whole group, and
  // undoes only once none of them runs any more. It is killed once
  // `killAfter` files are replaced, or, with 0, as soon as a temporary file
  // shows beside one of them: the import is then writing that one.
  const auto killImport = [&](const std::vector<std::string>& extra, int killAfter) {
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      setenv("TMPDIR", Tmp().c_str(), 1);
      std::vector<std::string> args = {KORVEL_BINARY, "import", Package().string(), "--workspace",
                                       Workspace().string(), "--quiet"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(KORVEL_BINARY, argv.data());
      _exit(127);
    }
    int replaced = 0;
    bool writing = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((killAfter == 0 ? !writing : replaced < killAfter) &&
           std::chrono::steady_clock::now() < deadline) {
      replaced = 0;
      for (int i = 0; i < kFiles; ++i) {
        struct stat info {};
        if (stat(target(i).c_str(), &info) == 0 &&
            static_cast<std::uintmax_t>(info.st_size) == packageSize[i])
          ++replaced;
      }
      if (killAfter == 0) writing = !HiddenFiles(LanguageFolder("1031")).empty();
    }
    kill(-child, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    EXPECT_TRUE(WIFSIGNALED(status)) << "the import ended before it was killed";
    if (killAfter > 0) {
      EXPECT_GE(replaced, killAfter);
    }
  };
  const auto expectUndone = [&](const Result& undo) {
    ASSERT_EQ(undo.status, 0) << undo.err;
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(ReadFile(target(i)), TranslatorText(i)) << target(i);
    // Nothing that the import made is left, not even a file it was writing.
    EXPECT_EQ(HiddenFiles(LanguageFolder("1031")), std::vector<std::string>{});
  };
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const int killAfter : {1, 5, 10, 15, 19}) {
    SCOPED_TRACE("killed after " + std::to_string(killAfter) + " replaced files");
    for (int i = 0; i < kFiles; ++i) WriteFile(target(i), TranslatorText(i));
    const fs::path backup = root_ / ("undo-" + std::to_string(killAfter)) / "undo.journal";
    killImport({"--backup", backup.string()}, killAfter);
    // The journal lies outside the history: --workspace tells where the
    // import's record is.
    expectUndone(Korvel({"undo", "--backup", backup.string(), "--workspace", Workspace().string()}));
  }
  // Killed while it writes a file, the import leaves that file's temporary
  // beside it; the undo of the workspace's newest import removes it. A kill
  // that lands just after a file was renamed into place leaves none, and the
  // trial is made again.
  bool leftOne = false;
  for (int attempt = 1; attempt <= 5 && !leftOne; ++attempt) {
    SCOPED_TRACE("killed while writing, attempt " + std::to_string(attempt));
    for (int i = 0; i < kFiles; ++i) WriteFile(target(i), TranslatorText(i));
    killImport({}, 0);
    leftOne = !HiddenFiles(LanguageFolder("1031")).empty();
    expectUndone(Korvel({"undo", "--workspace", Workspace().string()}));
  }
  EXPECT_TRUE(leftOne) << "no kill left a temporary file";
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Two imports into one workspace at the same time, of two packages or of the
// same one, both land and leave the workspace sound: the one that finds the
// workspace busy waits for it (one held longer than the wait fails with 70,
// as the workspace tests show), and one that finds its project created by
// the other meanwhile goes into it.
TEST_F(KorvelReceiveTest, ImportsRunningAtOnceBothLand) {
  BuildSample();
  const fs::path otherPackage = root_ / "other" / "out" / "other.lqp";
  fs::create_directories(root_ / "other");
  fs::copy(KORVEL_SAMPLE, root_ / "other" / "project", fs::copy_options::recursive);
  const Result built = Korvel({"build", "--quiet", "--project", (root_ / "other" / "project").string(),
                               "--out", otherPackage.string()});
  ASSERT_EQ(built.status, 0) << built.err;

  const auto start = [&](const fs::path& package, const fs::path& folder, const std::string& tag) {
    const pid_t child = fork();
    if (child == 0) {
      const int out = open((root_ / (tag + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open((root_ / (tag + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      setenv("TMPDIR", Tmp().c_str(), 1);
      const fs::path backup = root_ / ("undo-" + tag) / "undo.journal";
      execl(KORVEL_BINARY, KORVEL_BINARY, "import", package.c_str(), "--workspace", Workspace().c_str(),
            "--backup", backup.c_str(), "--project-folder", folder.c_str(), "--quiet",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  };
  const auto wait = [&](pid_t child, const std::string& tag) {
    int raw = 0;
    waitpid(child, &raw, 0);
    Result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(root_ / (tag + ".out"));
    result.err = ReadFile(root_ / (tag + ".err"));
    return result;
  };
  const auto integrity = [&] {
    const auto checked = LqsTest::RunCommand("python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1])"
                                             ".execute(\"PRAGMA integrity_check\").fetchone()[0])' " +
                                             Quote(Workspace().string()) + " 2>&1");
    return checked.output;
  };

  struct Round {
    const char* label;
    fs::path second;           // the package the second import receives
    const char* secondFolder;  // its project folder, below the translator's side
  };
  // Each pairing is run a few times: the two may meet at any point.
  std::vector<Round> rounds;
  for (int i = 0; i < 4; ++i) {
    rounds.push_back({"two packages", otherPackage, "other-project"});
    rounds.push_back({"one package twice", Package(), "project"});
  }
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.label);
    std::error_code ignored;
    fs::remove_all(root_ / "translator", ignored);
    for (const char* tag : {"a", "b"}) fs::remove_all(root_ / (std::string("undo-") + tag), ignored);
    const fs::path secondFolder = root_ / "translator" / round.secondFolder;
    const pid_t a = start(Package(), ProjectFolder(), "a");
    const pid_t b = start(round.second, secondFolder, "b");
    const Result first = wait(a, "a");
    const Result second = wait(b, "b");
    // Neither holds the workspace longer than the other waits for it.
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    for (const auto& [package, folder] : {std::pair{Package(), ProjectFolder()}, std::pair{round.second, secondFolder}}) {
      for (const char* language : {"1031", "1036", "1040"})
        EXPECT_EQ(Tree(folder / language), Tree(fs::path(KORVEL_SAMPLE) / language)) << language;
      const Result known = Korvel({"open", package.string(), "--workspace", Workspace().string()});
      EXPECT_NE(known.out.find("; in the workspace at " + folder.string() + "\n"), std::string::npos) << known.out;
    }
    EXPECT_EQ(integrity(), "ok\n");
  }
}

// Two imports of two projects, both told to record into one backup file, at
// the same moment: one records, the other is refused by the guard and
// changes nothing, and the undo of that file puts back every file the one
// that ran overwrote. Starting a recording is exclusive per backup file
// whether or not a journal exists yet, and a finished recording that can
// still be undone is refused as an unfinished one is.
TEST_F(KorvelReceiveTest, OneBackupFileForTwoImportsAtOnceKeepsTheWinnersUndo) {
  BuildSample();
  const fs::path otherPackage = root_ / "other" / "out" / "other.lqp";
  fs::create_directories(root_ / "other");
  fs::copy(KORVEL_SAMPLE, root_ / "other" / "project", fs::copy_options::recursive);
  ASSERT_EQ(Korvel({"build", "--quiet", "--project", (root_ / "other" / "project").string(), "--out",
                    otherPackage.string()})
                .status,
            0);
  struct Side {
    const char* tag;
    fs::path package;
    fs::path folder;
  };
  const Side sides[] = {{"a", Package(), ProjectFolder()},
                        {"b", otherPackage, root_ / "translator" / "other-project"}};
  for (const Side& side : sides)
    ASSERT_EQ(Korvel({"import", side.package.string(), "--workspace", Workspace().string(),
                      "--project-folder", side.folder.string(), "--quiet"})
                  .status,
              0);
  const fs::path same = root_ / "shared-undo" / "undo.journal";

  const auto start = [&](const Side& side) {
    const pid_t child = fork();
    if (child == 0) {
      const int out = open((root_ / (std::string(side.tag) + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open((root_ / (std::string(side.tag) + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      setenv("TMPDIR", Tmp().c_str(), 1);
      execl(KORVEL_BINARY, KORVEL_BINARY, "import", side.package.c_str(), "--workspace",
            Workspace().c_str(), "--backup", same.c_str(), "--quiet", static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  };
  const auto wait = [&](pid_t child, const Side& side) {
    int raw = 0;
    waitpid(child, &raw, 0);
    Result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(root_ / (std::string(side.tag) + ".out"));
    result.err = ReadFile(root_ / (std::string(side.tag) + ".err"));
    return result;
  };
  const auto translate = [&](const fs::path& folder) {
    for (const auto& [relative, bytes] : Tree(folder)) WriteFile(folder / relative, "translated " + relative + "\n");
    return Tree(folder);
  };

  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::error_code ignored;
    fs::remove_all(same.parent_path(), ignored);
    const std::map<std::string, std::string> translated[] = {translate(sides[0].folder),
                                                              translate(sides[1].folder)};
    const std::size_t records = History("r['name']").size();
    const pid_t a = start(sides[0]);
    const pid_t b = start(sides[1]);
    const Result results[] = {wait(a, sides[0]), wait(b, sides[1])};
    const int winners = (results[0].status == 0) + (results[1].status == 0);
    const int winner = results[0].status == 0 ? 0 : 1;
    const int loser = 1 - winner;
    const Result undo = Korvel({"undo", "--backup", same.string()});
    std::size_t stayed = 0;
    for (const auto& [relative, bytes] : translated[winner])
      if (ReadFile(sides[winner].folder / relative) != bytes) ++stayed;
    std::printf("round %d: %s won (%d of 2 imports ran), %zu overwritten files stayed overwritten after undo\n",
                round, sides[winner].tag, winners, stayed);
    EXPECT_EQ(winners, 1) << results[0].err << results[1].err;
    EXPECT_NE(results[loser].status, 0);
    EXPECT_NE(results[loser].err.find("error 58: "), std::string::npos) << results[loser].err;
    EXPECT_NE(results[loser].err.find("(source: LqsGuard.Guard.Start)"), std::string::npos)
        << results[loser].err;
    EXPECT_EQ(Tree(sides[loser].folder), translated[loser]);
    EXPECT_EQ(History("r['name']").size(), records + 1) << "the refused import left a record";
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(stayed, 0u);
  }
}

}  // namespace
