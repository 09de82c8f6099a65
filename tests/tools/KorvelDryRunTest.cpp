// korvel build --dry-run and import --dry-run write nothing and say what
// the real command then does; build --out - hands the package to standard
// output and refuses a terminal there.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <sstream>

#include "tests/tools/KorvelFixture.h"

namespace KorvelTesting {
namespace {

class KorvelDryRunTest : public KorvelFixture {
 protected:
  fs::path Translator() const { return root_ / "translator"; }
  fs::path TranslatorWorkspace() const { return Translator() / "work.lqsdb"; }
  fs::path TranslatorProject() const { return Translator() / "project"; }

  // The value of each Python expression over korvel's JSON document `d`,
  // as JSON text.
  std::vector<std::string> Query(const Result& result, const std::vector<std::string>& expressions) {
    const fs::path file = root_ / "document.json";
    WriteFile(file, result.out);
    std::vector<std::string> args = {KORVEL_JSON_QUERY, file.string()};
    args.insert(args.end(), expressions.begin(), expressions.end());
    const Result query = Run("python3", args);
    EXPECT_EQ(query.status, 0) << query.err << "\nkorvel wrote:\n" << result.out;
    std::vector<std::string> values;
    std::istringstream lines(query.out);
    for (std::string line; std::getline(lines, line);) values.push_back(line);
    values.resize(expressions.size());
    return values;
  }

  // Everything below the test's folder but korvel's own output files: each
  // folder, and each file with its bytes, permissions and modification
  // time, so that a rewrite with the same bytes shows too.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      const std::string name = entry.path().lexically_relative(root_).string();
      if (name == "stdout" || name == "stderr" || name == "document.json") continue;
      struct stat info {};
      lstat(entry.path().c_str(), &info);
      std::string facts = std::to_string(info.st_mode);
      if (S_ISREG(info.st_mode))
        facts += " " + std::to_string(info.st_mtim.tv_sec) + "." +
                 std::to_string(info.st_mtim.tv_nsec) + " " + ReadFile(entry.path());
      entries[name] = facts;
    }
    return entries;
  }

  Result Import(const fs::path& package, std::vector<std::string> extra) {
    std::vector<std::string> args = {"import", package.string(), "--workspace",
                                     TranslatorWorkspace().string(), "--project-folder",
                                     TranslatorProject().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Korvel(args);
  }
};

// What the build would pack, compared with what the build that follows
// packed, for a first build and again once a workspace and an older
// package are there; each dry run leaves every file as it was and its
// temporary folder empty.
TEST_F(KorvelDryRunTest, BuildDryRunWritesNothingAndShowsWhatTheBuildPacks) {
  const std::vector<std::string> cases[] = {{}, {"--include-types", "xml"}, {}};
  // What both documents give alike: the containers with their included
  // files, the counts and the places.
  const std::vector<std::string> same = {
      "d['counts']",
      "[(c['index'], c['language'], c['archive'], [f for f in c['files'] if f['included']]) "
      "for c in d['containers']]",
      "d['package']['path']", "d['package']['name']", "d['workspace']", "d['contents']",
      "d['warnings']"};
  bool first = true;
  for (const auto& extra : cases) {
    SCOPED_TRACE(testing::PrintToString(extra));
    const auto before = Snapshot();
    std::vector<std::string> args = {"build", "--project", project_.string(), "--out",
                                     Package().string(), "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> dryArgs = args;
    dryArgs.push_back("--dry-run");
    const Result dry = Korvel(dryArgs);
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
    if (first) {
      EXPECT_FALSE(fs::exists(root_ / "out"));
    }
    EXPECT_EQ(Query(dry, {"d['dryRun']", "d['package']['id']", "d['project']['id']"}),
              (std::vector<std::string>{"true", "null", "null"}));
    const std::vector<std::string> predicted = Query(dry, same);

    const Result built = Korvel(args);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(Query(built, same), predicted);
    first = false;
  }
}

// One line a physical file and the summary; -q keeps only the summary.
TEST_F(KorvelDryRunTest, BuildDryRunListsEachFileAndQuietOnlyTheSummary) {
  const struct {
    std::vector<std::string> extra;
    std::size_t lines;
  } cases[] = {
      // 3 containers, 19 files that go in, 7 companions of the memories
      // that the project lacks, the summary.
      {{}, 3 + 19 + 7 + 1},
      {{"-q"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extra));
    std::vector<std::string> args = {"build", "--project", project_.string(), "--out",
                                     Package().string(), "--dry-run"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result dry = Korvel(args);
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(static_cast<std::size_t>(std::count(dry.out.begin(), dry.out.end(), '\n')), c.lines)
        << dry.out;
    EXPECT_NE(dry.out.find("korvel: dry run: would build " + Package().string() +
                           ": 14 documents, 19 files in 3 containers"),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.out.find("(would be created); nothing was written\n"), std::string::npos)
        << dry.out;
    if (c.lines > 1) {
      EXPECT_NE(dry.out.find("container 1 (language 1031): PackageData1.lqpc from " +
                             (project_ / "1031").string() + "\n"),
                std::string::npos)
          << dry.out;
      EXPECT_NE(dry.out.find("  pack     " + (project_ / "1036" / "strings.xml").string() + "\n"),
                std::string::npos)
          << dry.out;
    }
    EXPECT_FALSE(fs::exists(root_ / "out"));
  }
}

// Into a new workspace nothing is made at all; into one that imported the
// package before, every file that is there now is named as overwritten,
// exactly as the import that follows reports it, and neither the project
// folder, the workspace nor its undo history changes.
TEST_F(KorvelDryRunTest, ImportDryRunNamesTheFilesItWouldOverwriteAndWritesNothing) {
  ASSERT_EQ(Build({"--quiet"}).status, 0);
  const std::vector<std::string> same = {"d['files']", "d['counts']", "d['project']",
                                         "d['package']", "d['workspace']"};
  const Result fresh = Import(Package(), {"--dry-run", "--json"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_FALSE(fs::exists(Translator()));
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  EXPECT_EQ(Query(fresh, {"d['dryRun']", "d['counts']", "d['project']['new']",
                          "sorted(set(f['action'] for f in d['files']))", "d['record']"}),
            (std::vector<std::string>{
                "true",
                R"({"containers": 3, "fetched": 0, "notFetched": 0, "replaced": 0, "written": 19})",
                "true", R"(["new"])", "null"}));
  const std::vector<std::string> predictedFresh = Query(fresh, same);
  const Result first = Import(Package(), {"--json"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Query(first, same), predictedFresh);

  // One file changed, one gone: only the gone one is new again.
  WriteFile(TranslatorProject() / "1031" / "readme.txt", "the translator's own\n");
  fs::remove(TranslatorProject() / "1040" / "strings.xml");
  const auto before = Snapshot();
  const Result dry = Import(Package(), {"--dry-run", "--json"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  EXPECT_EQ(Query(dry, {"[f['path'] for f in d['files'] if f['action'] == 'new']",
                        "d['counts']['replaced']", "d['project']['new']"}),
            (std::vector<std::string>{
                "[\"" + (TranslatorProject() / "1040" / "strings.xml").string() + "\"]", "18",
                "false"}));
  const std::vector<std::string> predicted = Query(dry, same);

  const Result human = Import(Package(), {"--dry-run"});
  ASSERT_EQ(human.status, 0) << human.err;
  EXPECT_EQ(Snapshot(), before);
  EXPECT_NE(human.out.find("  overwrite " + (TranslatorProject() / "1031" / "readme.txt").string() +
                           "\n"),
            std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find("  new       " + (TranslatorProject() / "1040" / "strings.xml").string() +
                           "\n"),
            std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find("would write 19 files (18 of them overwritten) from 3 containers"),
            std::string::npos)
      << human.out;
  const Result quiet = Import(Package(), {"--dry-run", "-q"});
  EXPECT_EQ(std::count(quiet.out.begin(), quiet.out.end(), '\n'), 1) << quiet.out;

  const Result again = Import(Package(), {"--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Query(again, same), predicted);
}

// What an import refuses, a dry run refuses with the same words and the
// same status, before and without writing anything.
TEST_F(KorvelDryRunTest, ImportDryRunRefusesWhatTheImportRefuses) {
  ASSERT_EQ(Build({"--quiet"}).status, 0);
  // The second path of the second container leads out of the project.
  const fs::path hostile = root_ / "hostile.lqp";
  WriteFile(root_ / "hostile.py",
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
  ASSERT_EQ(Run("python3", {(root_ / "hostile.py").string(), Package().string(), hostile.string()})
                .status,
            0);
  WriteFile(root_ / "bad.lqp", "not a zip archive");
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {"a member leading out of the project",
       {"import", hostile.string(), "--workspace", TranslatorWorkspace().string(),
        "--project-folder", TranslatorProject().string()},
       1, "\"..\\..\\..\\escape.txt\""},
      {"no archive",
       {"import", (root_ / "bad.lqp").string(), "--workspace", TranslatorWorkspace().string(),
        "--project-folder", TranslatorProject().string()},
       1, "Not a zip archive"},
      {"a project new to the workspace without a folder",
       {"import", Package().string(), "--workspace", TranslatorWorkspace().string()},
       2, "give --project-folder <folder> to create it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> dryArgs = c.args;
    dryArgs.push_back("--dry-run");
    const auto before = Snapshot();
    const Result dry = Korvel(dryArgs);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
    const Result real = Korvel(c.args);
    EXPECT_EQ(dry.status, c.status) << dry.err;
    EXPECT_EQ(real.status, c.status) << real.err;
    EXPECT_NE(dry.err.find(c.message), std::string::npos) << dry.err;
    EXPECT_EQ(dry.err, real.err);
    EXPECT_FALSE(fs::exists(Translator()));
  }
}

// The bytes on standard output are the package: list reads them from its
// standard input, the workspace records it, and nothing stays behind.
TEST_F(KorvelDryRunTest, OutDashWritesThePackageToStandardOutput) {
  const fs::path workspace = root_ / "ws" / "work.lqsdb";
  const Result built = Korvel({"build", "--project", project_.string(), "--out", "-",
                               "--workspace", workspace.string()});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  EXPECT_NE(built.err.find("korvel: built the package for standard output ("), std::string::npos)
      << built.err;
  EXPECT_TRUE(fs::exists(workspace));
  EXPECT_FALSE(fs::exists(root_ / "out"));
  const fs::path received = root_ / "received.lqp";
  fs::copy_file(root_ / "stdout", received);
  EXPECT_EQ(built.out.substr(0, 2), "PK");

  // Read back through standard input, as a pipe would hand it on.
  const Result listed = Run("sh", {"-c", "exec \"$0\" list --json - < \"$1\"", KORVEL_BINARY,
                                   received.string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(Query(listed, {"d['package']['name']", "d['manifest']['containerCount']",
                           "d['manifest']['fileCount']"}),
            (std::vector<std::string>{"\"request-project\"", "3", "19"}));
  const Result verified = Korvel({"verify", received.string()});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

  const struct {
    std::vector<std::string> extra;
    const char* message;
  } refused[] = {
      {{}, "--out - needs --workspace <file>"},
      {{"--workspace", workspace.string(), "--json"}, "--out - and --json both want standard output"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"build", "--project", project_.string(), "--out", "-"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result result = Korvel(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

// As an archiver does, korvel writes no package to a terminal: the build is
// refused before it starts.
TEST_F(KorvelDryRunTest, OutDashRefusesATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminal here";
  const std::string terminal = ptsname(master);
  const fs::path workspace = root_ / "ws" / "work.lqsdb";
  const fs::path err = root_ / "stderr";
  const std::string tmp = (root_ / "tmp").string();
  const pid_t child = fork();
  if (child == 0) {
    setenv("TMPDIR", tmp.c_str(), 1);
    const int tty = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    const int error = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (tty < 0 || error < 0) _exit(126);
    dup2(tty, 1);
    dup2(error, 2);
    execl(KORVEL_BINARY, KORVEL_BINARY, "build", "--project", project_.c_str(), "--out", "-",
          "--workspace", workspace.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int raw = 0;
  waitpid(child, &raw, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 2);
  EXPECT_NE(ReadFile(err).find("korvel: refusing to write the package to standard output, which "
                               "is a terminal"),
            std::string::npos)
      << ReadFile(err);
  EXPECT_FALSE(fs::exists(workspace));
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

}  // namespace
}  // namespace KorvelTesting
