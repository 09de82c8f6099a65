// korvel build under hostile input and faults: outputs that are not regular
// files, unreadable folders, links and special files in the project, names a
// Windows peer cannot create, failures and interrupts in mid-build.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/KorvelFixture.h"

using namespace KorvelTesting;

namespace {

// Relative to the language folder and in sorted order, because the tests compare it as a whole
// with the member list of the container archive.
const std::vector<std::string> kSample1031 = {
    "help/changes.txt",   "help/start.html", "help/units.html",   "memory/sample.tmx",
    "memory/sample.zva", "readme.txt",      "strings.xml",       "terms/glossary.tbx"};

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// Binding is what creates the socket's node in the file system, and the node stays after the
// descriptor is closed. A path too long for sun_path would be cut off by the copy, so the length
// is checked before bind; otherwise a node with a shortened name could appear elsewhere.
bool MakeSocket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool made = fd >= 0 && path.string().size() < sizeof address.sun_path &&
                    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return made;
}

// The file type of what is at a path, the link itself for a link.
mode_t TypeOf(const fs::path& path) {
  struct stat info {};
  // Zero stands for "nothing there", which differs from the type of a file that exists.
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// Adds a helper that swaps the sample project for a large one and a helper that reads row counts
// from a workspace database, so that tests can compare the state before and after a build that
// fails.
class KorvelBuildFaultsTest : public KorvelFixture {
 protected:
  // A project of many incompressible documents, so that a build takes long
  // enough to be interrupted or disturbed while it runs.
  void MakeLargeProject(int files, std::size_t size) {
    fs::remove_all(project_);
    // The fixed seed gives the same bytes on every run, so build times vary with the machine and
    // not with the data.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (int i = 0; i < files; ++i) {
      for (char& c : bytes) c = static_cast<char>(random());
      // Even numbers go to 1031 and odd ones to 1036, so 120 files make two language folders of 60
      // documents each.
      WriteFile(project_ / (i % 2 == 0 ? "1031" : "1036") / ("doc" + std::to_string(i) + ".bin"),
                bytes);
    }
  }

  // Rows of the tables a build writes to, e.g. "1|5|1".
  std::string WorkspaceRows(const fs::path& workspace) {
    // Only standard output is returned, with the newline print adds. Call it for an existing
    // workspace: sqlite3.connect creates a missing file, the query then fails for want of tables,
    // and the result is empty.
    return Run("python3",
               {"-c",
                "import sqlite3, sys\n"
                "db = sqlite3.connect(sys.argv[1])\n"
                "print('|'.join(str(db.execute('select count(*) from ' + t).fetchone()[0])"
                " for t in ('project', 'project_file', 'package_record')))",
                workspace.string()})
        .out;
  }
};

TEST_F(KorvelBuildFaultsTest, OutputsThatAreNotRegularFilesAreRefusedBeforeAnythingIsWritten) {
  const fs::path special = root_ / "special";
  struct Target {
    const char* kind;
    const char* expected;
    // A plain function pointer, so the makers in the table can be MakeSocket or lambdas without
    // captures. False means that the node could not be made and errno tells why.
    bool (*make)(const fs::path& path);
  };
  const Target targets[] = {
      {"FIFO", "(a FIFO, not a regular file",
       [](const fs::path& p) { return mkfifo(p.c_str(), 0666) == 0; }},
      {"socket", "(a socket, not a regular file", MakeSocket},
      {"folder", "(a folder, not a regular file",
       [](const fs::path& p) { return fs::create_directory(p); }},
      {"link to a FIFO", "(a link to a FIFO, not a regular file",
       [](const fs::path& p) {
         // The link holds only the file name, "node.fifo", which is resolved from the link's own
         // folder. This case therefore puts two entries into the special folder.
         return mkfifo((p.string() + ".fifo").c_str(), 0666) == 0 &&
                symlink((p.filename().string() + ".fifo").c_str(), p.c_str()) == 0;
       }},
      {"device", "(a device, not a regular file",
       [](const fs::path& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
  };
  for (const Target& target : targets) {
    for (const std::string option : {"--out", "--contents"}) {
      SCOPED_TRACE(option + " " + target.kind);
      fs::remove_all(special);
      // Cleared for each round, so that the last check shows that this very run made no output
      // folder.
      fs::remove_all(root_ / "out");
      fs::create_directories(special);
      const fs::path node = special / "node";
      if (!target.make(node)) {
        // GTEST_SKIP would leave the whole test, so a kind that cannot be made, such as a device
        // without the privilege for mknod, is only noted and the loop goes on.
        std::printf("[  SKIPPED ] cannot make a %s here (%s)\n", target.kind, std::strerror(errno));
        continue;
      }
      const mode_t type = TypeOf(node);
      const std::vector<fs::path> before = {fs::directory_iterator(special), {}};
      const Result result =
          option == "--out"
              ? Korvel({"build", "--project", project_.string(), "--out", node.string()})
              : Build({"--contents", node.string()});
      EXPECT_EQ(result.status, 1) << result.err;
      // The library's own check of its outputs, naming the path as given.
      EXPECT_NE(result.err.find("korvel: error 75: Path/File access error: " + node.string()),
                std::string::npos)
          << result.err;
      EXPECT_NE(result.err.find(target.expected), std::string::npos) << result.err;
      // TypeOf does not follow links, so replacing the link to the FIFO by a regular file would
      // show up here as well.
      EXPECT_EQ(TypeOf(node), type);
      EXPECT_EQ((std::vector<fs::path>{fs::directory_iterator(special), {}}), before);
      EXPECT_FALSE(fs::exists(root_ / "out"));
    }
  }
}

TEST_F(KorvelBuildFaultsTest, AFolderOrFileThatCannotBeReadFailsTheBuildNamingIt) {
  for (const fs::path& unreadable :
       {project_ / "1031" / "help", project_ / "1036" / "readme.txt"}) {
    SCOPED_TRACE(unreadable.string());
    const fs::perms before = fs::status(unreadable).permissions();
    fs::permissions(unreadable, fs::perms::none);
    std::string skipped;
    // Root may read in spite of the permission bits, so the build has to run without privileges
    // for the removed permissions to matter.
    const Result result = KorvelUnprivileged(
        {"build", "--project", project_.string(), "--out", Package().string()}, &skipped);
    // Restored before the skip and the checks, so that on either way out the next round and the
    // clean-up find a readable project.
    fs::permissions(unreadable, before);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("korvel: error 70: Permission denied: " + unreadable.string()),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("(source: korvel.ScanProject)"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(Package()));
  }
}

TEST_F(KorvelBuildFaultsTest, LinksInsideTheProjectAreFollowed) {
  // Both targets are relative to the folder that holds the link, 1031, and lead to sibling
  // language folders. They leave that folder but stay within the project, which is the boundary
  // that counts.
  fs::create_symlink("../1036/readme.txt", project_ / "1031" / "french.txt");
  fs::create_directory_symlink("../1040/help", project_ / "1031" / "italian");
  const Result result = Build({"--quiet"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::vector<std::string> expected = kSample1031;
  // The linked folder's files are packed under the link's name, not under that of the target.
  expected.insert(expected.end(), {"french.txt", "italian/start.html", "italian/units.html"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ContainerMembers("PackageData1.lqpc"), expected);
  // The name alone would not tell a packed link from a packed file, so the content is compared
  // with the file the link names.
  EXPECT_EQ(
      Run("unzip", {"-p", (root_ / "inner" / "PackageData1.lqpc").string(), "french.txt"}).out,
      ReadFile(project_ / "1036" / "readme.txt"));
}

TEST_F(KorvelBuildFaultsTest, LinksToOutsideTheProjectFailUnlessFollowLinksIsGiven) {
  const fs::path outside = root_ / "outside";
  WriteFile(outside / "secret.txt", "not for the package");
  struct Case {
    fs::path link;
    fs::path target;
    const char* entry;   // the container archive that gets it with --follow-links
    const char* member;  // and its name there
  };
  // A linked file, a linked folder inside a language folder, and a link that is itself a language
  // folder. The last one comes after 1031, 1036 and 1040, so its files land in the fourth
  // container.
  const Case cases[] = {
      {project_ / "1031" / "secret.txt", outside / "secret.txt", "PackageData1.lqpc", "secret.txt"},
      {project_ / "1031" / "help" / "elsewhere", outside, "PackageData1.lqpc",
       "help/elsewhere/secret.txt"},
      {project_ / "1050", outside, "PackageData4.lqpc", "secret.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.string());
    // A package from the previous round's successful build would otherwise make the check for a
    // missing package fail.
    fs::remove_all(root_ / "out");
    fs::create_symlink(c.target, c.link);
    const Result refused = Build();
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("korvel: error 75: Path/File access error: " + c.link.string() +
                               " (a link to " + c.target.string() +
                               ", outside the project folder; --follow-links packs what it names)"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(Package()));

    const Result followed = Build({"--follow-links"});
    EXPECT_EQ(followed.status, 0) << followed.err;
    const std::vector<std::string> members = ContainerMembers(c.entry);
    EXPECT_NE(std::find(members.begin(), members.end(), c.member), members.end());
    // Removes the link and not its target, so the next case has a single outside link in the
    // project and the message must name that one.
    fs::remove(c.link);
  }
}

TEST_F(KorvelBuildFaultsTest, SpecialFilesAndBrokenLinksAreSkippedWithAWarningEach) {
  const fs::path folder = project_ / "1031";
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0666), 0);
  ASSERT_TRUE(MakeSocket(folder / "socket"));
  fs::create_symlink("missing.txt", folder / "dangling");
  // A link to itself can never be resolved, whereas the one below resolves to 1031, a folder above
  // it, and following that would descend without end. Both are reported as a link loop.
  fs::create_symlink("loop", folder / "loop");
  fs::create_directory_symlink("..", folder / "help" / "up");
  fs::create_directory_symlink("../1040/help", project_ / "1036" / "inside");  // no loop
  const Result result = Build();
  ASSERT_EQ(result.status, 0) << result.err;
  const std::pair<fs::path, const char*> skipped[] = {
      {folder / "pipe", "is a FIFO"},
      {folder / "socket", "is a socket"},
      {folder / "dangling", "is a dangling link to missing.txt"},
      {folder / "loop", "is a link loop"},
      {folder / "help" / "up", "is a link loop"},
  };
  for (const auto& [path, why] : skipped) {
    const std::string line = "korvel: warning: " + path.string() + " " + why + "; it is skipped\n";
    EXPECT_EQ(Count(result.err, line), 1u) << line << result.err;
  }
  // The lines above account for five warnings. An equal total shows that there is no other, in
  // particular none for the harmless link in 1036.
  EXPECT_EQ(Count(result.err, "warning"), std::size(skipped)) << result.err;
  EXPECT_EQ(ContainerMembers("PackageData1.lqpc"), kSample1031);
}

// The language folders are read at once; what they hold is reported as if
// they were read one after the other: warnings in language order, and of
// two folders that fail, the first one's error.
TEST_F(KorvelBuildFaultsTest, LanguageFoldersReportInLanguageOrder) {
  // The pipes are made in descending order, so a report that followed the order of creation would
  // not pass.
  for (const char* language : {"1040", "1036", "1031"})
    ASSERT_EQ(mkfifo((project_ / language / "pipe").c_str(), 0666), 0);
  const Result warned = Build();
  ASSERT_EQ(warned.status, 0) << warned.err;
  std::size_t at = 0;
  for (const char* language : {"1031", "1036", "1040"}) {
    const std::size_t next = warned.err.find((project_ / language / "pipe").string() + " is a FIFO");
    ASSERT_NE(next, std::string::npos) << warned.err;
    // Each search starts from the beginning of the text, so a warning that came out of order gives
    // a position before the previous one.
    EXPECT_GE(next, at) << language << warned.err;
    at = next;
  }
  // Two folders now fail in the same build. Only 1036, the lower language, may appear in the
  // error, whichever folder was finished first.
  for (const char* language : {"1040", "1036"}) WriteFile(project_ / language / "a*b.txt", "text");
  const Result failed = Build();
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_NE(failed.err.find("error 52: Bad file name or number: " +
                            (project_ / "1036" / "a*b.txt").string()),
            std::string::npos)
      << failed.err;
  EXPECT_EQ(failed.err.find((project_ / "1040" / "a*b.txt").string()), std::string::npos) << failed.err;
}

TEST_F(KorvelBuildFaultsTest, NamesAWindowsPeerCannotCreateAreRefusedUpFront) {
  // The reserved names are matched without regard to case and on the part before the first dot, so
  // "lpt9.tar.gz" is refused as LPT9. Bytes that cannot be printed as they are appear as \x and
  // two hex digits: the escape byte becomes \x1B, while the "[2J" after it stays.
  const struct {
    std::string name;
    std::string shown;  // as the message prints it
    const char* why;
  } cases[] = {
      {"a*b.txt", "a*b.txt", "a name with \"*\""},
      {"what?.txt", "what?.txt", "a name with \"?\""},
      {"<tag>.xml", "<tag>.xml", "a name with \"<\""},
      {"x>y", "x>y", "a name with \">\""},
      {"a|b", "a|b", "a name with \"|\""},
      {"say\"hi\".txt", "say\"hi\".txt", "a name with \"\"\""},
      {"CON.txt", "CON.txt", "the reserved device name CON"},
      {"nul", "nul", "the reserved device name NUL"},
      {"Com1.x", "Com1.x", "the reserved device name COM1"},
      {"lpt9.tar.gz", "lpt9.tar.gz", "the reserved device name LPT9"},
      {"notes.", "notes.", "a name ending in a dot or a space"},
      {"notes ", "notes ", "a name ending in a dot or a space"},
      {"caf\xE9.txt", "caf\\xE9.txt", "a name that is not valid UTF-8 text"},
      {"bell\a\x1b[2J.txt", "bell\\x07\\x1B[2J.txt", "a name with a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const fs::path file = project_ / "1036" / "help" / c.name;
    WriteFile(file, "text");
    const Result result = Build();
    // Removed before the checks, so the next case has only its own bad name to trip over.
    fs::remove(file);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("korvel: error 52: Bad file name or number: " +
                              (project_ / "1036" / "help").string() + "/" + c.shown + " (" + c.why +
                              ": a Windows peer cannot create it"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(Package()));
  }
  // A folder's name counts as well, and names that only look like these pass.
  fs::create_directories(project_ / "1040" / "aux");
  // The file's own name is fine. The expected text has " (" directly after the folder's path, so
  // it is the folder that must be named and not the file in it.
  WriteFile(project_ / "1040" / "aux" / "a.txt", "text");
  EXPECT_NE(Build().err.find("error 52: Bad file name or number: " +
                             (project_ / "1040" / "aux").string() + " ("),
            std::string::npos);
  fs::remove_all(project_ / "1040" / "aux");
  // Near misses: a longer word, another digit or a two-digit port is not a device name, a leading
  // dot is allowed, and the accented letter is valid UTF-8 here, unlike the single byte \xE9
  // above.
  for (const char* name : {"CONSOLE.txt", "nul2.txt", "com10", ".hidden", "caf\xC3\xA9.txt"})
    WriteFile(project_ / "1040" / name, "text");
  const Result passed = Build({"--quiet"});
  EXPECT_EQ(passed.status, 0) << passed.err;

  // The package name is checked for valid UTF-8 like the file names, but the message tells that it
  // came from --name.
  const Result badName = Build({"--name", "caf\xE9"});
  EXPECT_EQ(badName.status, 1) << badName.err;
  EXPECT_NE(badName.err.find("korvel: error 52: Bad file name or number: caf\\xE9 (the package "
                             "name given with --name is not valid UTF-8 text)"),
            std::string::npos)
      << badName.err;
}

TEST_F(KorvelBuildFaultsTest, AFailedBuildLeavesTheWorkspaceAsItWas) {
  // The manifest copy cannot be written below a file: the build fails after
  // the project was created and the package was filled.
  WriteFile(root_ / "afile", "");
  const std::string contents = (root_ / "afile" / "c.xml").string();
  const fs::path workspace = root_ / "out" / "request.lqsdb";

  const Result first = Build({"--contents", contents});
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_NE(first.err.find("afile"), std::string::npos) << first.err;
  EXPECT_FALSE(fs::exists(workspace));  // it was not there before
  EXPECT_FALSE(fs::exists(Package()));

  ASSERT_EQ(Build().status, 0);
  const std::string rows = WorkspaceRows(workspace);
  // One project, five project files and one package record. Anything the failing run left in these
  // tables would change a count.
  ASSERT_EQ(rows, "1|5|1\n");
  const std::string package = ReadFile(Package());
  const Result again = Build({"--contents", contents});
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_EQ(WorkspaceRows(workspace), rows);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two binary archives.
  EXPECT_TRUE(ReadFile(Package()) == package);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "out"), {}), 3)
      << "the package, its manifest copy and the workspace, and nothing else";
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

TEST_F(KorvelBuildFaultsTest, AnInterruptedBuildEndsWithTheSignalsStatusAndLeavesAllAsItWas) {
  MakeLargeProject(120, 256 * 1024);
  const fs::path out = root_ / "out";
  const fs::path contents = out / "request.Contents.xml";
  const fs::path workspace = out / "request.lqsdb";
  const std::vector<std::string> build = {"build", "--project", project_.string(), "--out",
                                          Package().string()};
  // The folder must exist, as the iterator throws otherwise. Where the names only serve a failure
  // message, that holds, since the check fails only for a folder that is there and not empty.
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(out)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };

  // A signal sent before korvel runs would reach the shell that starts it,
  // or korvel before it handles signals; each delay counts from the moment
  // korvel has made its temporary area, which it does just before.
  const auto waitForWork = [&] {
    // Waits ten seconds at most, 2000 rounds of 5 ms, and then goes on regardless. It relies on
    // the temporary area being empty when korvel is started.
    for (int i = 0; i < 2000 && fs::is_empty(root_ / "tmp"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };

  // The first build, timed, so that the signals below come early, halfway
  // and late in a build.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Korvel(build).status, 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  fs::remove_all(out);

  // Before any package was built, an interrupted build leaves nothing.
  const pid_t first = Start(build);
  waitForWork();
  std::this_thread::sleep_for(took / 3);
  kill(first, SIGTERM);
  const Result early = Wait(first);
  // Status 0 means the build was over before the signal, and then its output is rightly there.
  // Otherwise the status is 128 plus the signal number, 143 for SIGTERM.
  if (early.status != 0) {
    EXPECT_EQ(early.status, 143) << early.err;
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << testing::PrintToString(names());
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  }

  // Later, an interrupted rebuild leaves the package, its manifest copy and
  // the workspace as the build before left them.
  ASSERT_EQ(Korvel(build).status, 0);
  int interrupted = 0;
  for (const int signal : {SIGTERM, SIGINT}) {
    // Tenths of the measured time, closer together towards the end: with a build of 900 ms, 7
    // gives 630 ms. Late signals aim at the phase in which the outputs are put in place.
    for (const int tenths : {1, 3, 5, 7, 8, 9, 10}) {
      const auto delay = took * tenths / 10;
      SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(delay.count()) + " ms");
      // Taken anew in each round, because a build that outruns its signal replaces the package and
      // may change the workspace.
      const std::string package = ReadFile(Package());
      const std::string manifest = ReadFile(contents);
      const std::string rows = WorkspaceRows(workspace);
      const std::vector<std::string> before = names();
      const pid_t korvel = Start(build);
      waitForWork();
      std::this_thread::sleep_for(delay);
      kill(korvel, signal);
      const Result result = Wait(korvel);
      EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
      // Emptied even if the check above failed, since leftovers would end the next wait at once
      // and the signal could come too early.
      fs::remove_all(root_ / "tmp");
      fs::create_directories(root_ / "tmp");
      if (result.status == 0) continue;  // done before the signal came
      ++interrupted;
      EXPECT_EQ(result.status, 128 + signal) << result.err;
      EXPECT_NE(result.err.find("korvel: interrupted"), std::string::npos) << result.err;
      EXPECT_TRUE(ReadFile(Package()) == package);
      EXPECT_TRUE(ReadFile(contents) == manifest);
      EXPECT_EQ(WorkspaceRows(workspace), rows);
      EXPECT_EQ(names(), before);
    }
  }
  // Without one real interruption the checks in the loop would have been passed over, and the test
  // would prove nothing.
  EXPECT_GT(interrupted, 0) << "every build was over before its signal";
}

TEST_F(KorvelBuildFaultsTest, TheSummaryCountsWhatThePackageHoldsWhenADocumentVanishes) {
  // Creates the workspace file that the other connection locks below.
  ASSERT_EQ(Build({"--quiet"}).status, 0);
  // Another connection holds the workspace, so the build waits for it after
  // scanning the project; meanwhile a document goes.
  // The holder says when it holds the lock, so a slow start on a busy
  // machine cannot let the build through first.
  const fs::path workspace = root_ / "out" / "request.lqsdb";
  const fs::path holding = root_ / "holding";
  const pid_t holder = fork();
  if (holder == 0) {
    // With isolation_level=None the script controls its own transaction, and BEGIN IMMEDIATE takes
    // the write lock at once. The marker file is made only after that, and the lock is then held
    // for four seconds.
    execlp("python3", "python3", "-c",
           "import sqlite3, sys, time\n"
           "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
           "db.execute('BEGIN IMMEDIATE')\n"
           "open(sys.argv[2], 'w').close()\n"
           "time.sleep(4)\n"
           "db.execute('COMMIT')",
           workspace.c_str(), holding.c_str(), static_cast<char*>(nullptr));
    // Reached only if python3 could not be started. It ends the child at once, without running the
    // exit handlers inherited from the test program.
    _exit(127);
  }
  for (int i = 0; i < 600 && !fs::exists(holding); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(holding));
  const pid_t korvel =
      Start({"build", "--project", project_.string(), "--out", Package().string()});
  // Long enough for the scan and well below the four seconds of the lock, so the document goes
  // while the build is still waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  fs::remove(project_ / "1036" / "readme.txt");
  const Result result = Wait(korvel);
  // Collects the holder, which would otherwise remain as a zombie process.
  waitpid(holder, nullptr, 0);
  ASSERT_EQ(result.status, 0) << result.err;

  // The manifest is UTF-16, in which the ASCII search text would never match, hence the
  // conversion.
  const std::string manifest =
      Run("sh",
          {"-c", "unzip -p \"$0\" Contents.xml | iconv -f UTF-16 -t UTF-8", Package().string()})
          .out;
  // 13 documents and 5 files of translation memories and termbases.
  EXPECT_EQ(Count(manifest, "<RealFile Include=\"True\""), 18u) << manifest;
  // The total of 14 is from the scan, and 13 is what was packed after the document had gone.
  EXPECT_NE(result.out.find("): 13 of 14 documents, 2 translation memories, 2 termbases in 3 "
                            "containers"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(ContainerMembers("PackageData2.lqpc"),
            (std::vector<std::string>{"help/changes.txt", "help/start.html", "help/units.html",
                                      "memory/sample.tmx", "strings.xml", "terms/glossary.tbx"}));
}

}  // namespace

namespace {

// An output whose folder name holds a "\" cannot be given a Windows path
// text: the build is refused naming it, and no folder is made for it.
TEST_F(KorvelBuildFaultsTest, AnOutputNameThatCannotBeMappedMakesNoFolder) {
  // On Linux a backslash is an ordinary character in a name, but in a Windows path it separates
  // folders, so "o\bs" would turn into two levels.
  const fs::path out = root_ / "o\\bs" / "x.lqp";
  const Result result = Korvel({"build", "--project", project_.string(), "--out", out.string()});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("error 52: Bad file name or number: \"" + out.string() +
                            "\" cannot be mapped: it holds \"\\\""),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(root_ / "o\\bs"));
}

}  // namespace
