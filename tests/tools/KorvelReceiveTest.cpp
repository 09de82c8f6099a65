// Runs korvel's receiving side (open, import, undo) the way a translator
// would: a package built on the manager's side is opened and imported into
// a workspace and project folder of the translator's own, imported again
// over changed files, and undone, also after the import was killed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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

namespace fs = std::filesystem;
using LqsTest::Quote;

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every regular file below a folder, by its path relative to it, with its
// bytes.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().lexically_relative(folder).string()] = ReadFile(entry.path());
  return files;
}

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
                                 Package().string(), "--name", "Receive test",
                                 "--sender-name", "Manager", "--sender-email", "pm@example.org"});
    ASSERT_EQ(built.status, 0) << built.err;
  }
  void BuildSample() {
    fs::copy(KORVEL_SAMPLE, Manager() / "project", fs::copy_options::recursive);
    BuildFrom(Manager() / "project");
  }

  Result Import(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"import", Package().string(), "--workspace",
                                     Workspace().string(), "--backup", Backup().string()};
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
      {{"undo", "--backup", Backup().string()}, "error 53: File not found: "},
  };
  for (const auto& c : cases) {
    const Result result = Korvel(c.args);
    EXPECT_EQ(result.status, 1) << c.args[1] << result.err;
    EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("(source: "), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(ProjectFolder())) << c.args[1];
  }
  EXPECT_TRUE(fs::is_empty(Tmp()));
}

}  // namespace
