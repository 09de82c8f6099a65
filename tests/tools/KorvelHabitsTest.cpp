// korvel's command-line habits: "-" for standard input, -v beside -q,
// "did you mean", korvel version, a closed pipe, host paths shown as typed,
// progress lines off a terminal. --dry-run and --out - have their own file.

#include <fcntl.h>

#include <csignal>
#include <regex>
#include <set>

#include "tests/tools/KorvelFixture.h"

namespace KorvelTesting {
namespace {

// Runs the built program as a child process and checks its exit status and the text it writes,
// mostly with arguments as a user would type them. Two ways lead to it: the fixture's Build and
// Korvel go through a shell with absolute paths, while Spawn executes the binary directly, inside
// root_, with a chosen standard input or a broken output pipe. Both write to the same output files
// in root_, so a result is copied into strings before the next run overwrites them. Tests that
// read a package must build it first, since each test starts from a fresh root_. Completion is
// checked apart from this, by sourcing the script in bash.
class KorvelHabitsTest : public KorvelFixture {
 protected:
  // How korvel ended, as the shell sees it: the exit status, or 128 + the
  // signal that ended it.
  struct Ended {
    // Unlike the fixture's Collect, which reports -1 for a signal, this tells which signal it was:
    // SIGPIPE is 13 on Linux, so a korvel ended by it gives 141.
    int status = -1;
    std::string out;
    std::string err;
  };

  // Runs korvel in root_ with standard input from `in` (a file, or empty:
  // /dev/null) and standard output to a file, or, with `closedPipe`, to a
  // pipe whose reader has gone.
  Ended Spawn(const std::vector<std::string>& args, const fs::path& in = {},
              bool closedPipe = false) {
    // These are the files that the fixture's Run also uses. O_TRUNC below empties them, so a
    // shorter output leaves no tail of an earlier one.
    const fs::path out = root_ / "stdout", err = root_ / "stderr";
    int pipeEnds[2] = {-1, -1};
    if (closedPipe) {
      EXPECT_EQ(pipe(pipeEnds), 0);
      // The read end goes before the fork, so no reader exists when korvel starts. Its first write
      // to the pipe then fails for certain, instead of racing with a close in the parent.
      close(pipeEnds[0]);
    }
    const std::string tmp = (root_ / "tmp").string(), folder = root_.string();
    const pid_t child = fork();
    if (child == 0) {
      setenv("TMPDIR", tmp.c_str(), 1);
      // Relative arguments such as "bad.lqp" or "o/x.lqp" are meant to resolve in root_. The
      // statuses 126 and 127 mark a child that never became korvel; the tests expect 0, 1, 2 or
      // 128 + SIGPIPE, so neither can pass for a result.
      if (chdir(folder.c_str()) != 0) _exit(126);
      // Opened after chdir, so a relative `in` would be looked up in root_.
      const int input = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
      const int output =
          closedPipe ? pipeEnds[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int error = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(input, 0);
      dup2(output, 1);
      dup2(error, 2);
      // As a shell starts it: SIGPIPE at its default.
      std::signal(SIGPIPE, SIG_DFL);
      // The list begins with the program's own path as argv[0] and must end with a null pointer,
      // which is how execv finds its end. The pointers refer to strings in `args`, which outlives
      // the call.
      std::vector<char*> argv = {const_cast<char*>(KORVEL_BINARY)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(KORVEL_BINARY, argv.data());
      _exit(127);
    }
    // The child holds its own copy of the write end. Without this close, each run with a closed
    // pipe would leave a descriptor open in the test process.
    if (closedPipe) close(pipeEnds[1]);
    int raw = 0;
    waitpid(child, &raw, 0);
    Ended ended;
    ended.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // With a closed pipe the stdout file isn't touched, so it may still hold the output of an
    // earlier run, such as the Build that made the package.
    ended.out = closedPipe ? std::string() : ReadFile(out);
    ended.err = ReadFile(err);
    return ended;
  }

  // Both ways of starting korvel point TMPDIR at this folder, which SetUp creates empty, so an
  // entry found here was left behind by the program.
  bool TmpIsEmpty() const { return fs::is_empty(root_ / "tmp"); }
};

// SIGPIPE must be at its default for this: an ignored signal stays ignored across execv, and
// korvel would see a write error instead. Dying of the signal and exiting with 141 look the same
// in Ended, and either satisfies the status check.
TEST_F(KorvelHabitsTest, AClosedPipeEndsQuietlyWithTheStatusOfSigpipe) {
  ASSERT_EQ(Build({"--quiet"}).status, 0);
  const std::string package = Package().string();
  const std::vector<std::string> cases[] = {
      {"list", package},         {"list", "--json", package}, {"open", package},
      {"open", "--json", package}, {"types"},                 {"help", "build"},
      {"version"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Ended ended = Spawn(args, {}, true);
    EXPECT_EQ(ended.status, 128 + SIGPIPE) << ended.err;
    EXPECT_EQ(ended.err, "");
    EXPECT_TRUE(TmpIsEmpty());
  }
}

TEST_F(KorvelHabitsTest, ADashReadsThePackageFromStandardInput) {
  ASSERT_EQ(Build({"--quiet"}).status, 0);
  WriteFile(root_ / "bad.lqp", "not a zip archive");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> same;  // the same command on the file itself
  } cases[] = {
      {{"list", "-"}, {"list", Package().string()}},
      {{"list", "--json", "-"}, {"list", "--json", Package().string()}},
      {{"open", "-"}, {"open", Package().string()}},
      {{"open", "--json", "--", "-"}, {"open", "--json", Package().string()}},
  };
  // Puts one word in place of each mention of the package, so that the two outputs can be compared
  // whole. The search restarts from the beginning after each replacement, and it ends because
  // "PACKAGE" contains none of the texts searched for; an empty `path` would loop forever.
  const auto withoutPath = [&](std::string text, const std::string& path) {
    for (std::size_t at; (at = text.find(path)) != std::string::npos;)
      text.replace(at, path.size(), "PACKAGE");
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Ended piped = Spawn(c.args, Package());
    EXPECT_EQ(piped.status, 0) << piped.err;
    const Ended direct = Spawn(c.same);
    // Relies on the table above keeping --json as the second argument wherever it is used.
    const bool json = c.args[1] == "--json";
    // In JSON the whole "path" member is replaced, because a bare "-" could also match hyphens
    // elsewhere in the document.
    EXPECT_EQ(withoutPath(piped.out, json ? "\"path\":\"-\"" : "(standard input)"),
              withoutPath(direct.out, json ? "\"path\":\"" + Package().string() + "\""
                                           : Package().string()));
    // The spooled copy is gone with the private temporary folder.
    EXPECT_TRUE(TmpIsEmpty());
  }
  // The failing case matters for cleaning up as well: the temporary folder must be empty again
  // although the input was rejected.
  const Ended bad = Spawn({"list", "-"}, root_ / "bad.lqp");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Path/File access error: (standard input) (Not a zip archive)"),
            std::string::npos)
      << bad.err;
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(KorvelHabitsTest, AMistypedCommandOrOptionGetsTheNearestName) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"biuld"}, "unknown command \"biuld\" (did you mean build?)"},
      {{"imprt"}, "unknown command \"imprt\" (did you mean import?)"},
      {{"verison"}, "unknown command \"verison\" (did you mean version?)"},
      {{"help", "retrun"}, "unknown command retrun (did you mean return?)"},
      {{"--verion"}, "unknown command \"--verion\" (did you mean --version?)"},
      {{"build", "--projet", "p"}, "unknown option --projet (did you mean --project?)"},
      {{"build", "--quite"}, "unknown option --quite (did you mean --quiet?)"},
      {{"import", "p.lqp", "--wrokspace=w"}, "unknown option --wrokspace (did you mean --workspace?)"},
      {{"undo", "--lst"}, "unknown option --lst (did you mean --list?)"},
      {{"list", "--jsno", "p.lqp"}, "unknown option --jsno (did you mean --json?)"},
      {{"types", "--markdwn"}, "unknown option --markdwn (did you mean --markdown?)"},
      // Three edits away: no guess.
      {{"frobnicate"}, "unknown command \"frobnicate\"\n"},
      {{"build", "--proxy"}, "unknown option --proxy\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A hint must follow the name directly. In the last two cases the expected text ends in a line
    // break, so a hint added after the name would make the search fail.
    const Result result = Korvel(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
}

TEST_F(KorvelHabitsTest, VersionIsACommandAsWellAsAnOption) {
  const Result option = Korvel({"--version"});
  ASSERT_EQ(option.status, 0);
  // rfind with position 0 can match only at the start, which makes it a test for a prefix.
  EXPECT_EQ(option.out.rfind("korvel ", 0), 0u) << option.out;
  for (const char* spelling : {"version", "-V"}) {
    const Result result = Korvel({spelling});
    EXPECT_EQ(result.status, 0) << spelling;
    EXPECT_EQ(result.out, option.out) << spelling;
  }
  EXPECT_EQ(Korvel({"version", "extra"}).status, 2);
}

TEST_F(KorvelHabitsTest, VerboseNamesEachContainerAndFileAndExcludesQuiet) {
  const Result built = Build({"-v"});
  ASSERT_EQ(built.status, 0) << built.err;
  for (const char* line : {"korvel: adding files: PackageData1.lqpc\n",
                           "korvel: adding files: PackageData3.lqpc\n",
                           "korvel: compressing: strings.xml\n"})
    EXPECT_NE(built.err.find(line), std::string::npos) << built.err;
  const Result imported = Korvel({"import", Package().string(), "--workspace",
                                  (root_ / "t" / "w.lqsdb").string(), "--project-folder",
                                  (root_ / "t" / "p").string(), "--verbose"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_NE(imported.err.find("korvel: extracted " + (root_ / "t" / "p" / "1040" / "help" /
                                                       "units.html").string() + "\n"),
            std::string::npos)
      << imported.err;
  // The element type is spelled out because nested bare braces would give the loop no type to
  // deduce. Both orders and both spellings are covered, and status 2 means the clash is reported
  // as a usage error, not as a failure over the files named.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"build", "-q", "-v", "--project", "p", "--out", "o.lqp"},
        std::vector<std::string>{"import", "p.lqp", "--workspace", "w", "--verbose", "--quiet"}}) {
    const Result both = Korvel(args);
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--quiet and --verbose exclude each other"), std::string::npos)
        << both.err;
  }
}

TEST_F(KorvelHabitsTest, OneLargeContainerGivesAProgressLineAtEachTenth) {
  // One language, one container: its files are counted only once it is
  // done, so the lines between come from the bytes compressed.
  fs::remove_all(project_);
  // This makes 400 files of 2000 bytes, 800,000 bytes in all, in the single language folder 1031.
  for (int i = 0; i < 400; ++i)
    WriteFile(project_ / "1031" / ("file" + std::to_string(i) + ".txt"),
              std::string(2000, static_cast<char>('a' + i % 26)));
  const Result built = Build();
  ASSERT_EQ(built.status, 0) << built.err;
  for (int tenth = 1; tenth <= 10; ++tenth) {
    // The first report within each tenth.
    const std::string percent = tenth == 10 ? "100" : std::to_string(tenth) + "[0-9]";
    // The escaped bracket ties the percentage to its first digit. For tenth 3 the pattern takes 30
    // to 39 but not 13, and for tenth 1 it takes 10 to 19 but not 100, since "%" must follow the
    // second digit.
    const std::regex line("korvel: compressing: [0-9.]+ [KMB]+ of [0-9.]+ [KMB]+ \\(" + percent +
                          "%\\)\n");
    EXPECT_TRUE(std::regex_search(built.err, line)) << tenth * 10 << "%\n" << built.err;
  }
  // Standard error goes to a file here, so progress must come as whole lines and not be redrawn
  // with carriage returns.
  EXPECT_EQ(built.err.find('\r'), std::string::npos);
}

TEST_F(KorvelHabitsTest, MessagesNameHostPathsAsTheyWereTyped) {
  WriteFile(root_ / "bad.lqp", "not a zip archive");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      // The library's error quotes the Windows text of the path given.
      {{"list", "bad.lqp"}, 1, "Path/File access error: bad.lqp (Not a zip archive)"},
      {{"open", "./bad.lqp"}, 1, "Path/File access error: ./bad.lqp (Not a zip archive)"},
      {{"build", "--project", "none", "--out", "o/x.lqp"}, 1, "Path not found: none ("},
      {{"build", "--project", "request-project", "--out", "o/x.lqp"}, 0, "built o/x.lqp ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Ended ended = Spawn(c.args);
    EXPECT_EQ(ended.status, c.status) << ended.err;
    // The streams are joined so that the check doesn't depend on which of them carries the
    // message. The name follows the colon directly, so a folder put in front of it would be
    // noticed.
    EXPECT_NE((ended.err + ended.out).find(c.message), std::string::npos) << ended.err << ended.out;
    EXPECT_EQ((ended.err + ended.out).find("Z:\\"), std::string::npos) << ended.err << ended.out;
    EXPECT_EQ((ended.err + ended.out).find(root_.string()), std::string::npos)
        << ended.err << ended.out;
  }
}

// What the completion script offers after `words` (the last one being
// completed), one word a line, sorted.
std::string Completions(const std::vector<std::string>& words) {
  // Each word is quoted for bash here, and the finished script is quoted once more for the shell
  // that popen starts.
  std::string array;
  for (const std::string& word : words) array += " " + Quote(word);
  // The index of the word being completed is the last one, 2 for korvel help re, so `words` must
  // not be empty. When nothing matches, printf still prints one empty line.
  const std::string script = "source " + Quote(KORVEL_COMPLETION) + "; COMP_WORDS=(" + array +
                             "); COMP_CWORD=" + std::to_string(words.size() - 1) +
                             "; _korvel; printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
  FILE* pipe = popen(("bash -c " + Quote(script)).c_str(), "r");
  std::string out;
  char buffer[4096];
  // Reading to the end of the output before pclose keeps bash from blocking on a full pipe.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST_F(KorvelHabitsTest, BashCompletionOffersEveryCommandAndEveryOptionOfIts) {
  EXPECT_EQ(Completions({"korvel", "im"}), "import\n");
  EXPECT_EQ(Completions({"korvel", "help", "re"}), "return\n");
  EXPECT_EQ(Completions({"korvel", "import", "x.lqp", "--w"}), "--workspace\n");
  // Every option that a command's help names, and nothing it does not.
  const std::regex option(R"((^|[ ,])(--?[a-zA-Z][a-z-]*))");
  EXPECT_EQ(Completions({"korvel", "workspace", ""}), "copy\ninit\n");
  for (const char* command :
       {"build", "list", "verify", "open", "import", "undo", "return", "types", "workspace"}) {
    SCOPED_TRACE(command);
    const std::string usage = Korvel({"help", command}).out;
    std::set<std::string> named;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
      // Only usage lines and option entries count, so an option mentioned in running text is not
      // collected.
      if (line.rfind("  -", 0) != 0 && line.rfind("usage:", 0) != 0) continue;
      // Group 2 is the name without the space or comma before it: "  -q, --quiet" gives -q and
      // --quiet, while the hyphen inside a word such as file-type gives nothing.
      for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it)
        named.insert((*it)[2]);
    }
    std::set<std::string> offered;
    std::istringstream words(Completions({"korvel", command, "-"}));
    for (std::string word; std::getline(words, word);) offered.insert(word);
    for (const std::string& name : named)
      EXPECT_EQ(offered.count(name), 1u) << name << " is not completed";
    EXPECT_EQ(offered.count("--json"), 1u);
  }
}

}  // namespace
}  // namespace KorvelTesting
