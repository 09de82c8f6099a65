// Runs the korvel program on a copy of the sample project and checks what it
// writes, how it reports bad input, and that it leaves nothing behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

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

// The names in the table of `unzip -l`, in their order.
std::vector<std::string> UnzipNames(const std::string& listing) {
  std::vector<std::string> names;
  std::istringstream lines(listing);
  std::string line;
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (line.rfind("---------", 0) == 0) {
      if (inTable) break;
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    std::istringstream fields(line);
    std::string size, date, time, name;
    fields >> size >> date >> time;
    std::getline(fields >> std::ws, name);
    names.push_back(name);
  }
  return names;
}

class KorvelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvel-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    project_ = root_ / "request-project";
    fs::copy(KORVEL_SAMPLE, project_, fs::copy_options::recursive);
    fs::create_directories(root_ / "tmp");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_ / "out" / "request.lqp", fs::perms::owner_write, fs::perm_options::add,
                    ignored);
    fs::remove_all(root_, ignored);
  }

  // Runs a command line with the test's own temporary folder, so that
  // anything left in it afterwards is the program's leftover.
  Result Run(const std::string& program, const std::vector<std::string>& args) {
    // In a sanitizer build a finding must not pass for the failure status 1.
    std::string command = "TMPDIR=" + Quote((root_ / "tmp").string()) +
                          " ASAN_OPTIONS=\"$ASAN_OPTIONS:exitcode=99\""
                          " UBSAN_OPTIONS=\"$UBSAN_OPTIONS:halt_on_error=1:exitcode=99\" " +
                          Quote(program);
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
  Result Korvel(const std::vector<std::string>& args) { return Run(KORVEL_BINARY, args); }

  Result Build(std::initializer_list<std::string> extra = {}) {
    std::vector<std::string> args = {"build", "--project", project_.string(), "--out",
                                     Package().string()};
    args.insert(args.end(), extra);
    return Korvel(args);
  }

  fs::path Package() const { return root_ / "out" / "request.lqp"; }

  // The member names of one container archive of the package, sorted.
  std::vector<std::string> ContainerMembers(const std::string& entry) {
    const fs::path folder = root_ / "inner";
    EXPECT_EQ(Run("unzip", {"-q", "-o", Package().string(), entry, "-d", folder.string()}).status,
              0);
    std::vector<std::string> names =
        UnzipNames(Run("unzip", {"-l", (folder / entry).string()}).out);
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path project_;
};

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
  EXPECT_TRUE(fs::exists(root_ / "out" / "request.lqsdb"));

  // Nothing is left in the temporary folder.
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));

  const Result listed = Korvel({"list", Package().string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const std::string& entry : kEntries)
    EXPECT_NE(listed.out.find(entry), std::string::npos) << entry;
  EXPECT_NE(listed.out.find("Container 2: language 1036, Normal, PackageData2.lqpc, 5 files"),
            std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("help\\changes.txt"), std::string::npos) << listed.out;
}

TEST_F(KorvelTest, IncludeTypesKeepOnlyDocumentsOfThoseTypes) {
  const Result built = Build({"--include-types", "13"});  // HTML
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.out.find(": 6 of 14 documents in 3 containers"), std::string::npos) << built.out;
  for (const char* entry : {"PackageData1.lqpc", "PackageData2.lqpc", "PackageData3.lqpc"})
    EXPECT_EQ(ContainerMembers(entry),
              (std::vector<std::string>{"help/start.html", "help/units.html"}))
        << entry;
}

TEST_F(KorvelTest, RebuildReplacesThePackageAndReusesTheWorkspace) {
  const Result first = Build();
  ASSERT_EQ(first.status, 0) << first.err;
  // Not on a terminal: the progress comes as plain lines.
  EXPECT_NE(first.err.find("korvel: added 14 documents (2.6 KB) in 3 containers\n"),
            std::string::npos)
      << first.err;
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
  EXPECT_FALSE(fs::exists(project_ / "1031" / "x.lqp"));
}

TEST_F(KorvelTest, ReadOnlyPackageFailsWithSeventyAndStaysAsItWas) {
  WriteFile(Package(), "the previous package");
  fs::permissions(Package(),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const Result result = Build();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("error 70: Permission denied"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(Package().string()), std::string::npos) << result.err;
  EXPECT_EQ(ReadFile(Package()), "the previous package");
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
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
         for (const char* language : {"1031", "1036", "1040"}) fs::remove_all(p / language);
         fs::create_directory(p / "1031");
       },
       "error 53: File not found: "},
      {"language folder that is the source language",
       [](const fs::path& p) { fs::rename(p / "1040", p / "1033"); },
       "is the project's source language"},
  };
  for (const Case& c : cases) {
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

TEST_F(KorvelTest, ListFailuresExitWithOne) {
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
