// korvel against a workspace on a PostgreSQL server: import, build and undo
// through a connection text, the password kept out of everything korvel
// shows and out of its process title, and workspace copy between a file and
// a server. The server is the throwaway one the CTest fixture starts
// (scripts/pg-server); its connection text is in the file that
// LQS_PG_CONNINFO_FILE names. Where no server can run here the server tests
// are skipped, saying why.

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/tools/KorvelFixture.h"

namespace KorvelTesting {
namespace {

constexpr const char* kPassword = "Tr0ub4dor-secret";

class KorvelServerTest : public KorvelFixture {
 protected:
  void SetUp() override {
    KorvelFixture::SetUp();
    // Each test's undo histories of server workspaces in its own folder.
    setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_STATE_HOME");
    KorvelFixture::TearDown();
  }

  // The server's connection text, or empty with `why` set.
  static std::string Server(std::string& why) {
    const char* file = std::getenv("LQS_PG_CONNINFO_FILE");
    if (file == nullptr) {
      why = "LQS_PG_CONNINFO_FILE is not set (run the test through ctest)";
      return {};
    }
    std::string text = ReadFile(file);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) {
      why = "no PostgreSQL server here: " + ReadFile(std::string(file) + ".unavailable");
      return {};
    }
    return text;
  }

  // A new database of its own on the server, as a keyword connection text.
  std::string NewDatabase(const std::string& server, const std::string& name) {
    const Result made = Run("psql", {server, "-qAtc", "CREATE DATABASE " + name});
    EXPECT_EQ(made.status, 0) << made.err;
    std::string text = server;
    const std::size_t at = text.find("dbname=");
    return text.substr(0, at) + "dbname=" + name;
  }

  fs::path Folder() const { return root_ / "translator" / "project"; }
};

#define REQUIRE_SERVER(conninfo)                         \
  std::string why_;                                      \
  const std::string conninfo = Server(why_);             \
  if (conninfo.empty()) GTEST_SKIP() << why_;

// A server whose database does not exist, so that every command fails at
// the workspace; the same text with the password in each place it can go.
const std::vector<std::pair<const char*, std::string>>& UnreachableTexts() {
  static const std::vector<std::pair<const char*, std::string>> texts = {
      {"URI user part", std::string("postgresql://pat:") + kPassword + "@localhost:9/team"},
      {"URI query", std::string("postgres://localhost:9/team?user=pat&password=") + kPassword},
      {"keywords", std::string("host=localhost port=9 dbname=team password=") + kPassword},
      {"quoted keyword",
       std::string("host=localhost port=9 dbname=team password='") + kPassword + " x'"},
  };
  return texts;
}

TEST_F(KorvelServerTest, APasswordInTheConnectionTextIsNeverShownWhenACommandFails) {
  ASSERT_EQ(Build().status, 0);
  for (const auto& [form, text] : UnreachableTexts()) {
    const std::vector<std::vector<std::string>> commands = {
        {"import", Package().string(), "--workspace", text, "--project-folder", Folder().string()},
        {"build", "--project", project_.string(), "--out", (root_ / "b.lqp").string(),
         "--workspace=" + text},
        {"open", Package().string(), "--workspace", text},
        {"return", "--workspace", text, "--request", Package().string(), "--out",
         (root_ / "r.lqp").string()},
        {"workspace", "init", text},
        {"workspace", "copy", (root_ / "out" / "request.lqsdb").string(), text},
        {"workspace", "copy", text, (root_ / "copy.lqsdb").string()},
        {"undo", "--workspace", text},
        {"import", "--workspace", text},  // a usage error
    };
    for (const auto& command : commands) {
      for (const bool json : {false, true}) {
        std::vector<std::string> args = command;
        if (json) args.push_back("--json");
        SCOPED_TRACE(std::string(form) + ": " + command[0] + " " + command[1] +
                     (json ? " --json" : ""));
        const Result ended = Korvel(args);
        // undo reads only this machine's history, which says there is nothing to undo.
        if (command[0] == "undo")
          EXPECT_EQ(ended.status, 0) << ended.err;
        else
          EXPECT_NE(ended.status, 0);
        EXPECT_EQ((ended.out + ended.err).find(kPassword), std::string::npos)
            << ended.out << ended.err;
        EXPECT_EQ((ended.out + ended.err).find("Tr0ub"), std::string::npos)
            << ended.out << ended.err;
      }
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "copy.lqsdb"));
}

// The process title as /proc shows it, NULs as blanks.
std::string CommandLineOf(pid_t pid) {
  std::string text = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

TEST_F(KorvelServerTest, APasswordTypedOnTheCommandLineLeavesTheProcessTitle) {
  ASSERT_EQ(Build().status, 0);
  std::vector<std::pair<const char*, std::vector<std::string>>> cases;
  for (const auto& [form, text] : UnreachableTexts())
    cases.push_back({form, {"open", "-", "--workspace", text}});
  cases.push_back({"--option=value", {"open", "-", "--workspace=" + UnreachableTexts()[0].second}});
  for (const auto& [form, args] : cases) {
    SCOPED_TRACE(form);
    // korvel waits for the package on standard input, a pipe kept open
    // until its title has been read.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t child = fork();
    if (child == 0) {
      dup2(input[0], STDIN_FILENO);
      close(input[0]);
      close(input[1]);
      std::vector<char*> argv = {const_cast<char*>(KORVEL_BINARY)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execv(KORVEL_BINARY, argv.data());
      _exit(127);
    }
    close(input[0]);
    std::string title;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      title = CommandLineOf(child);
    } while ((title.find(kPassword) != std::string::npos ||
              title.find("--workspace") == std::string::npos) &&
             std::chrono::steady_clock::now() < deadline);
    close(input[1]);
    int raw = 0;
    waitpid(child, &raw, 0);
    EXPECT_EQ(title.find(kPassword), std::string::npos) << title;
    // The rest of the text stays as typed.
    EXPECT_NE(title.find("--workspace"), std::string::npos) << title;
    EXPECT_NE(title.find("****************"), std::string::npos) << title;
    EXPECT_NE(title.find("team"), std::string::npos) << title;
  }
}

TEST_F(KorvelServerTest, CopyGoesIntoANewFileAndRefusesAWorkspaceThatHoldsProjects) {
  ASSERT_EQ(Build().status, 0);
  const fs::path source = root_ / "out" / "request.lqsdb";
  const fs::path copy = root_ / "team" / "copy.lqsdb";
  Result copied = Korvel({"workspace", "copy", source.string(), copy.string()});
  ASSERT_EQ(copied.status, 0) << copied.err;
  EXPECT_NE(copied.out.find("1 project, 1 package record"), std::string::npos) << copied.out;
  // The copy is the manager's workspace: a return of the request goes back into it.
  const fs::path work = root_ / "translator" / "work.lqsdb";
  ASSERT_EQ(Korvel({"import", Package().string(), "--workspace", work.string(),
                    "--project-folder", Folder().string(), "--quiet"})
                .status,
            0);
  const fs::path reply = root_ / "translator" / "reply.lqp";
  ASSERT_EQ(Korvel({"return", "--workspace", work.string(), "--request", Package().string(),
                    "--out", reply.string(), "--quiet"})
                .status,
            0);
  const Result imported = Korvel({"import", reply.string(), "--workspace", copy.string(), "--quiet"});
  EXPECT_EQ(imported.status, 0) << imported.err;

  // Into a workspace that holds a project: refused, and the target as it was.
  const std::string before = ReadFile(copy);
  const Result refused = Korvel({"workspace", "copy", source.string(), copy.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("error 5:"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(copy), before);
  // A source that is not there: no target file is left.
  const Result missing =
      Korvel({"workspace", "copy", (root_ / "none.lqsdb").string(), (root_ / "new.lqsdb").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("error 53:"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(root_ / "new.lqsdb"));
  // The same workspace twice is a usage error.
  EXPECT_EQ(Korvel({"workspace", "copy", source.string(), source.string()}).status, 2);
}

}  // namespace
}  // namespace KorvelTesting
