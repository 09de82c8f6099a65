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
#include <sstream>
#include <string>
#include <vector>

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
  // Nor is an undo record left where the imports would have put theirs.
  for (const char* record : {"notes.undo", "truncated.undo"})
    EXPECT_FALSE(fs::exists(Workspace().parent_path() / record)) << record;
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
  const Result twice = Korvel({"undo", "--backup", Backup().string()});
  EXPECT_EQ(twice.status, 0) << twice.err;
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
  // Nothing was extracted, so no undo record is left behind.
  EXPECT_FALSE(fs::exists(Backup().parent_path()));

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
  const Result after = Korvel({"open", hostile.string(), "--workspace", Workspace().string()});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("Imported before: no\n"), std::string::npos) << after.out;
  EXPECT_TRUE(fs::is_empty(Tmp()));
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
  // undoes only once none of them runs any more.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const int killAfter : {1, 5, 10, 15, 19}) {
    SCOPED_TRACE("killed after " + std::to_string(killAfter) + " replaced files");
    for (int i = 0; i < kFiles; ++i) WriteFile(target(i), TranslatorText(i));
    const fs::path backup = root_ / ("undo-" + std::to_string(killAfter)) / "undo.journal";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      setenv("TMPDIR", Tmp().c_str(), 1);
      execl(KORVEL_BINARY, KORVEL_BINARY, "import", Package().c_str(), "--workspace",
            Workspace().c_str(), "--backup", backup.c_str(), "--quiet",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Watch the files and kill the import as soon as enough are replaced.
    int replaced = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (replaced < killAfter && std::chrono::steady_clock::now() < deadline) {
      replaced = 0;
      for (int i = 0; i < kFiles; ++i) {
        struct stat info {};
        if (stat(target(i).c_str(), &info) == 0 &&
            static_cast<std::uintmax_t>(info.st_size) == packageSize[i])
          ++replaced;
      }
    }
    kill(-child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before it was killed";
    ASSERT_GE(replaced, killAfter);

    const Result undo = Korvel({"undo", "--backup", backup.string()});
    ASSERT_EQ(undo.status, 0) << undo.err;
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(ReadFile(target(i)), TranslatorText(i)) << target(i);
  }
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

}  // namespace
