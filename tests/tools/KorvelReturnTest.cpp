// Runs the whole exchange through korvel: the manager builds a request, the
// translator imports it, changes documents and a translation memory and
// answers with korvel return; the manager imports the return, gets the
// translator's files byte for byte, and undoes that import.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/RunCommand.h"
#include "tests/tools/KorvelFixture.h"

namespace fs = std::filesystem;
using LqsTest::Quote;

namespace {

using KorvelTesting::ReadFile;
using KorvelTesting::Result;
using KorvelTesting::Tree;

// Plays both sides of the exchange by running the korvel binary in one temporary folder per test,
// and judges it by exit status, captured output, files on disk and rows in the SQLite workspaces.
// CommandLine sends the output of a run to two fixed files under root_, and Collect reads them
// into a Result, so one run has to be collected before the next one starts. RequestImported brings
// both sides to the point where a return can be built. The tests then compare Tree and Records
// snapshots taken before and after a step.
void AppendTo(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// The text after `label` up to the end of its word.
std::string WordAfter(const std::string& text, const std::string& label) {
  // With the label "package id " and the text "package id {ab}, answering", the result is "{ab}".
  // A missing label gives an empty string, which callers can assert on. If no delimiter follows,
  // the count wraps to a huge number and substr stops at the end of the text.
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return {};
  const std::size_t start = at + label.size();
  return text.substr(start, text.find_first_of(" ,\n", start) - start);
}

class KorvelReturnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and root_ can
    // take the path only after the call.
    std::string pattern = (fs::temp_directory_path() / "korvel-return-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // TMPDIR of each korvel run points here. The folder has to exist beforehand, also because the
    // tests call fs::is_empty on it, which throws for a missing path.
    fs::create_directories(root_ / "tmp");
  }
  void TearDown() override {
    // The overload with an error code keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path ManagerProject() const { return root_ / "manager" / "project"; }
  // The build in RequestImported names no workspace, so korvel puts one beside the package under
  // the package's base name: request.lqp gives request.lqsdb.
  fs::path ManagerWorkspace() const { return root_ / "manager" / "out" / "request.lqsdb"; }
  fs::path Request() const { return root_ / "manager" / "out" / "request.lqp"; }
  fs::path TranslatorWorkspace() const { return root_ / "translator" / "work.lqsdb"; }
  fs::path TranslatorProject() const { return root_ / "translator" / "project"; }
  fs::path Return() const { return root_ / "translator" / "out" / "return.lqp"; }

  // Builds one shell line for both Korvel and Start. The exec makes korvel take over the shell's
  // process, so the pid from fork receives the signals directly and the wait status is korvel's
  // own. The sanitizer options are in double quotes so that the shell expands what the environment
  // already holds and the settings added here come last.
  std::string CommandLine(const std::vector<std::string>& args) {
    // In a sanitizer build a finding must not pass for the failure status 1.
    std::string command = "TMPDIR=" + Quote((root_ / "tmp").string()) +
                          " ASAN_OPTIONS=\"$ASAN_OPTIONS:exitcode=99\""
                          " UBSAN_OPTIONS=\"$UBSAN_OPTIONS:halt_on_error=1:exitcode=99\" exec " +
                          Quote(KORVEL_BINARY);
    for (const std::string& arg : args) command += " " + Quote(arg);
    return command + " >" + Quote((root_ / "stdout").string()) + " 2>" +
           Quote((root_ / "stderr").string()) + " </dev/null";
  }
  Result Korvel(const std::vector<std::string>& args) {
    return Collect(std::system(CommandLine(args).c_str()));
  }
  // Starts korvel without waiting for it; the process id is korvel's own.
  pid_t Start(const std::vector<std::string>& args) {
    const std::string command = CommandLine(args);
    const pid_t child = fork();
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      // Reached only if the shell could not be started. _exit leaves without running the exit
      // handlers or flushing the stream buffers copied from the test process.
      _exit(127);
    }
    return child;
  }
  // Blocks until the child ends and reaps it. Until then its pid cannot be reused, so a signal has
  // to be sent before this call.
  Result Wait(pid_t child) {
    int raw = 0;
    waitpid(child, &raw, 0);
    return Collect(raw);
  }
  Result Collect(int raw) {
    Result result;
    // A process killed by a signal has no exit status and becomes -1. A korvel that catches the
    // signal and exits by itself therefore stays distinguishable from one that was simply killed.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(root_ / "stdout");
    result.err = ReadFile(root_ / "stderr");
    return result;
  }

  // "kind|request id" of every package record of a workspace, in order.
  std::string Records(const fs::path& workspace) {
    // Reads the database through Python's sqlite3 module, independently of korvel. In the tests
    // below a built request shows as kind 1, an imported request as 2, a built return as 3 and an
    // imported return as 4; kinds 1 and 2 have an empty request id.
    const std::string script =
        "import sqlite3, sys\n"
        "db = sqlite3.connect(sys.argv[1])\n"
        "for kind, request in db.execute("
        "'SELECT kind, request_id FROM package_record ORDER BY id'):\n"
        "    print(f'{kind}|{request}')\n";
    return LqsTest::RunCommand("python3 -c " + Quote(script) + " " + Quote(workspace.string()))
        .output;
  }

  // The manager builds the request from a copy of the sample (or from the
  // project already there); the translator imports it into a project of
  // their own. Returns the request's id.
  std::string RequestImported() {
    fs::create_directories(ManagerProject().parent_path());
    // A test that needs other documents fills the manager's project before calling this, and the
    // sample is then left out.
    if (!fs::exists(ManagerProject()))
      fs::copy(KORVEL_SAMPLE, ManagerProject(), fs::copy_options::recursive);
    const Result built =
        Korvel({"build", "--quiet", "--project", ManagerProject().string(), "--out",
                Request().string(), "--name", "Round trip", "--sender-name", "Manager"});
    // The ASSERT macros need a function that returns void, so failures here are recorded without
    // stopping. Callers assert that the returned id is not empty before going on.
    EXPECT_EQ(built.status, 0) << built.err;
    const Result imported =
        Korvel({"import", "--quiet", Request().string(), "--workspace",
                TranslatorWorkspace().string(), "--project-folder", TranslatorProject().string(),
                "--backup", (root_ / "translator" / "undo" / "undo.journal").string()});
    EXPECT_EQ(imported.status, 0) << imported.err;
    const Result opened =
        Korvel({"open", Request().string(), "--workspace", TranslatorWorkspace().string()});
    // The id is taken from what "open" prints, as in "(Request), id {...}". If korvel prints no
    // such text, the result is empty.
    return WordAfter(opened.out, "(Request), id ");
  }

  fs::path root_;
};

TEST_F(KorvelReturnTest, UsageErrorsExitWithTwoAndWriteNothing) {
  const std::string workspace = (root_ / "w.lqsdb").string();
  const std::string out = (root_ / "r.lqp").string();
  // Each case pairs a command line with the exact message expected for it. The workspace does not
  // exist and "x" names no request, yet the status is 2 and not 1: the arguments are judged before
  // anything is looked up.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"return"}, "--workspace <file> is required"},
      {{"return", "--workspace", workspace, "--out", out},
       "--request <package id or package file> is required"},
      {{"return", "--workspace", workspace, "--request", "x"}, "--out <file> is required"},
      {{"return", "--workspace", workspace, "--request", "x", "--out", out + "/"},
       "--out " + out + "/ names a folder, not a file"},
      {{"return", "--workspace", workspace, "--request", "x", "--out", out, "--out", out},
       "--out is given twice"},
      {{"return", "--workspace", workspace, "--request", "x", "--out", out, "--include-types", "1"},
       "unknown option --include-types"},
      {{"return", "--workspace", workspace, "--request", "x", "--out", out, "--recreate=yes"},
       "unknown option --recreate"},
      {{"return", "extra", "--workspace", workspace, "--request", "x", "--out", out},
       "unexpected argument \"extra\""},
      {{"return", "--workspace", workspace, "--request", "", "--out", out},
       "--request must not be empty"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Result result = Korvel(args);
    EXPECT_EQ(result.status, 2) << result.err;
    // Starting at "korvel: " and ending with the newline, the search covers the whole message, so
    // extra text after it would fail the test.
    EXPECT_NE(result.err.find("korvel: " + message + "\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Run \"korvel help return\""), std::string::npos) << result.err;
  }
  EXPECT_EQ(Korvel({"help", "return"}).status, 0);
  EXPECT_FALSE(fs::exists(workspace));
  EXPECT_FALSE(fs::exists(out));
}

// What cannot be answered fails with 1, says why, and writes no package and
// no record.
TEST_F(KorvelReturnTest, RequestsThatCannotBeAnsweredAreRefused) {
  const std::string requestId = RequestImported();
  ASSERT_FALSE(requestId.empty());
  // Taken once before the loop and compared once after it, so a record added by one of the refused
  // calls shows up at the end.
  const std::string records = Records(TranslatorWorkspace());
  const std::string out = Return().string();
  const std::string translator = TranslatorWorkspace().string();
  const std::string manager = ManagerWorkspace().string();
  const std::string missing = (root_ / "none.lqsdb").string();
  // The third case passes the package file, yet its message has to name requestId, so korvel must
  // have read the id from the file. The fourth asks for --recreate while no return exists yet, so
  // it has to run before the successful return further down.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--workspace", missing, "--request", requestId},
       "error 53: File not found: " + missing + " (no workspace there) (source: korvel.Return)"},
      {{"--workspace", translator, "--request", "{00000000-0000-0000-0000-000000000000}"},
       "error 5: Invalid procedure call or argument: the workspace holds no imported request "
       "with the package id {00000000-0000-0000-0000-000000000000}; import the request package "
       "first (korvel import) (source: korvel.Return)"},
      {{"--workspace", manager, "--request", Request().string()},
       "error 5: Invalid procedure call or argument: the package " + requestId +
           " is a request this workspace made; a return answers a request the workspace "
           "imported (source: korvel.Return)"},
      {{"--workspace", translator, "--request", requestId, "--recreate"},
       "error 5: Invalid procedure call or argument: no return was built for the request " +
           requestId +
           " before, so there is none to build again; leave out --recreate "
           "(source: korvel.Return)"},
      {{"--workspace", translator, "--request", (root_ / "gone.lqp").string()},
       "error 53: File not found: " + (root_ / "gone.lqp").string() +
           " (no request package file there) (source: korvel.Return)"},
  };
  for (const auto& [extra, message] : cases) {
    SCOPED_TRACE(message);
    std::vector<std::string> args = {"return", "--out", out};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result result = Korvel(args);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("korvel: " + message + "\n"), std::string::npos) << result.err;
    // Checked in each round, because a package left by one case would otherwise be blamed on a
    // later one.
    EXPECT_FALSE(fs::exists(Return()));
  }
  EXPECT_EQ(Records(TranslatorWorkspace()), records);
  EXPECT_FALSE(fs::exists(missing));

  // A return package is no request to answer; nor is it imported into a
  // workspace that lacks the project it answers.
  ASSERT_EQ(
      Korvel({"return", "--quiet", "--workspace", translator, "--request", requestId, "--out", out})
          .status,
      0);
  // The return just built is itself passed as the request. It is a readable package of the wrong
  // type, which is a different refusal from the missing file above.
  const Result again = Korvel({"return", "--workspace", translator, "--request", out, "--out",
                               (root_ / "again.lqp").string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find(out + " is no request package (its type is Return)"), std::string::npos)
      << again.err;
  // A workspace path that has not been used before, with a project folder given. Even so the
  // import must not create the project, since a return needs one the workspace already knows.
  const fs::path stranger = root_ / "stranger";
  const Result foreign = Korvel({"import", out, "--workspace", (stranger / "work.lqsdb").string(),
                                 "--project-folder", (stranger / "project").string()});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_NE(foreign.err.find("error 5: Invalid procedure call or argument: the workspace does not "
                             "have the project \"project\" that this return package answers"),
            std::string::npos)
      << foreign.err;
  EXPECT_FALSE(fs::exists(stranger / "project"));
}

TEST_F(KorvelReturnTest, TheReturnBringsTheTranslatorsFilesToTheManagerAndUndoPutsTheOldOnesBack) {
  const std::string requestId = RequestImported();
  ASSERT_FALSE(requestId.empty());
  // The manager's files as they were sent. The import below overwrites them, so this snapshot is
  // what the undo is measured against.
  const auto sent = Tree(ManagerProject());

  // The translator translates documents of two languages and adds to a
  // translation memory and a termbase.
  for (const char* file : {"1031/readme.txt", "1031/help/start.html", "1036/strings.xml",
                           "1031/memory/sample.tmx", "1036/terms/glossary.tbx"})
    AppendTo(TranslatorProject() / file, std::string("<!-- translated: ") + file + " -->\n");
  const auto translated = Tree(TranslatorProject());
  // Without a real difference between the two trees, the comparisons after the import and after
  // the undo could pass although korvel did nothing.
  ASSERT_NE(translated, sent);

  // Answered by the request package file; the id the summary names is the
  // reply's.
  const Result built =
      Korvel({"return", "--workspace", TranslatorWorkspace().string(), "--request",
              Request().string(), "--out", Return().string(), "--sender-name", "Translator"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.err.find("korvel: created the return: 14 documents, 2 translation memories, "
                           "2 termbases in "),
            std::string::npos)
      << built.err;
  // Kept to check that --recreate reuses this id instead of making a new reply.
  const std::string replyId = WordAfter(built.out, "package id ");
  // The 19 files are 14 documents, 2 translation memories, 2 termbases and the companion file of
  // one memory, which the summary line above does not count.
  EXPECT_NE(built.out.find("answering " + requestId + ": 19 files"), std::string::npos)
      << built.out;
  EXPECT_EQ(Records(TranslatorWorkspace()), "2|\n3|" + requestId + "\n");

  // Built again into the same reply, found by the request's id this time.
  const Result rebuilt = Korvel({"return", "--workspace", TranslatorWorkspace().string(),
                                 "--request", requestId, "--out", Return().string(), "--recreate"});
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_EQ(WordAfter(rebuilt.out, "package id "), replyId) << rebuilt.out;
  // Still one record of kind 3: building again updates the existing reply rather than adding a
  // second one.
  EXPECT_EQ(Records(TranslatorWorkspace()), "2|\n3|" + requestId + "\n");

  // The manager sees which request it answers, before and after importing it.
  const Result opened =
      Korvel({"open", Return().string(), "--workspace", ManagerWorkspace().string()});
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_NE(opened.out.find("(Return), id " + replyId), std::string::npos) << opened.out;
  // The second build gave no --sender-name, so the name has to survive from the first.
  EXPECT_NE(opened.out.find("Sender: \"Translator\""), std::string::npos) << opened.out;
  EXPECT_NE(opened.out.find("Answers: the request \"Round trip\" (" + requestId +
                            "), in the workspace\n"),
            std::string::npos)
      << opened.out;
  EXPECT_NE(opened.out.find("Imported before: no\n"), std::string::npos) << opened.out;

  const fs::path backup = root_ / "manager" / "undo" / "undo.journal";
  // No --project-folder is given here, because the manager's workspace already knows the project
  // and where it lies.
  const Result imported = Korvel({"import", Return().string(), "--workspace",
                                  ManagerWorkspace().string(), "--backup", backup.string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  // Five files were changed by the translator, but all 19 are written and count as replaced.
  EXPECT_NE(imported.out.find("into the known project \"project\" in " + ManagerProject().string() +
                              ": 19 files written (19 replaced)"),
            std::string::npos)
      << imported.out;
  EXPECT_NE(imported.out.find("korvel: the return answers the request \"Round trip\" (" +
                              requestId + ")\n"),
            std::string::npos)
      << imported.out;
  // Every file arrives as the translator left it: documents, translation
  // memory (with its companion) and termbase.
  EXPECT_EQ(Tree(ManagerProject()), translated);
  EXPECT_EQ(Records(ManagerWorkspace()), "1|\n4|" + requestId + "\n");
  EXPECT_NE(Korvel({"open", Return().string(), "--workspace", ManagerWorkspace().string()})
                .out.find("Imported before: yes\n"),
            std::string::npos);

  // Undo is given nothing but the journal; it has to find the project folder from that.
  const Result undone = Korvel({"undo", "--backup", backup.string()});
  ASSERT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(Tree(ManagerProject()), sent);
  // Covers the temporary files of all korvel runs in this test, since they share this folder.
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

// An interrupted return leaves the return package file (or its absence)
// and the workspace as they were: no reply without its package.
TEST_F(KorvelReturnTest, AnInterruptedReturnLeavesThePackageAndTheWorkspaceAsTheyWere) {
  // The fixed seed gives the same bytes in each run of the test. 120 files of 256 KiB make 30 MiB
  // of data that hardly compresses, so a return lasts long enough to be interrupted.
  std::mt19937 random(11);
  std::string bytes(256 * 1024, '\0');
  for (int i = 0; i < 120; ++i) {
    for (char& c : bytes) c = static_cast<char>(random());
    // Even numbers go to 1031 and odd ones to 1036, so doc0.bin and doc1.bin land in different
    // languages, with 60 files each.
    const fs::path file =
        ManagerProject() / (i % 2 == 0 ? "1031" : "1036") / ("doc" + std::to_string(i) + ".bin");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  ASSERT_FALSE(RequestImported().empty());
  const std::vector<std::string> args = {
      "return", "--workspace",    TranslatorWorkspace().string(), "--request", Request().string(),
      "--out",  Return().string()};
  const fs::path contents = Return().parent_path() / "return.Contents.xml";
  // One undisturbed run is timed so that the delays below scale with the speed of the machine.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Korvel(args).status, 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // The first interrupted run thus starts with no package. If a later run finishes before its
  // signal, its package stays, and the following rounds check that an existing one is preserved.
  fs::remove(Return());
  fs::remove(contents);
  // Directory order is unspecified, so the names are sorted to make two listings comparable.
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(Return().parent_path()))
      found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };

  int interrupted = 0;
  for (const int signal : {SIGTERM, SIGINT}) {
    for (const int tenths : {1, 3, 5, 7, 9}) {
      // Whole milliseconds: if the timed run took 800 ms, 3 tenths give a delay of 240 ms.
      const auto delay = took * tenths / 10;
      SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(delay.count()) + " ms");
      const bool existed = fs::exists(Return());
      const std::string package = ReadFile(Return());
      const std::string manifest = ReadFile(contents);
      const std::string records = Records(TranslatorWorkspace());
      const std::vector<std::string> before = names();
      const pid_t korvel = Start(args);
      // A signal sent before korvel handles signals would end it by the
      // default action; delays count from its temporary area, made just after.
      for (int i = 0; i < 2000 && fs::is_empty(root_ / "tmp"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(delay);
      kill(korvel, signal);
      const Result result = Wait(korvel);
      // Must hold whether korvel finished or was interrupted. The next round also relies on it,
      // because its wait loop takes a non-empty folder as the sign that korvel has started.
      EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
      if (result.status == 0) continue;  // done before the signal came
      ++interrupted;
      // korvel has to catch the signal, clean up and exit by itself: 143 for SIGTERM (15), 130 for
      // SIGINT (2).
      EXPECT_EQ(result.status, 128 + signal) << result.err;
      EXPECT_EQ(fs::exists(Return()), existed);
      // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
      EXPECT_TRUE(ReadFile(Return()) == package);
      EXPECT_TRUE(ReadFile(contents) == manifest);
      EXPECT_EQ(Records(TranslatorWorkspace()), records);
      // Catches a partly written file left beside the package under another name.
      EXPECT_EQ(names(), before);
    }
  }
  // If every run ended with status 0, the checks in the loop were skipped and the test would have
  // proved nothing.
  EXPECT_GT(interrupted, 0) << "every return was over before its signal";
}

}  // namespace
