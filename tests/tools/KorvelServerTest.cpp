// korvel against a workspace on a PostgreSQL server: import, build and undo
// through a connection text, the password kept out of everything korvel
// shows and out of its process title, and workspace copy between a file and
// a server. The server is the throwaway one the CTest fixture starts
// (scripts/pg-server). Where no server can run here the server cases skip,
// saying why.

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/common/PgServer.h"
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
    for (const std::string& database : databases_) LqsTest::PgDropDatabase(database);
    unsetenv("XDG_STATE_HOME");
    KorvelFixture::TearDown();
  }

  // A new empty database on the server; its connection text.
  std::string NewDatabase() {
    databases_.push_back(LqsTest::PgCreateDatabase());
    return databases_.back();
  }

  fs::path Folder() const { return root_ / "translator" / "project"; }

  std::vector<std::string> databases_;
};

#define REQUIRE_SERVER()                                                      \
  if (const std::string missing = LqsTest::PgServerMissing(); !missing.empty()) \
  GTEST_SKIP() << "no PostgreSQL server: " << missing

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

// The URI form of a keyword connection text of the test server
// ("host=/tmp/x port=5432 user=lqs dbname=d"), its socket folder
// percent-encoded.
std::string UriOf(const std::string& keywords) {
  std::map<std::string, std::string> values;
  std::istringstream words(keywords);
  for (std::string word; words >> word;)
    values[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
  std::string host;
  for (const char c : values["host"]) host += c == '/' ? std::string("%2F") : std::string(1, c);
  return "postgresql://" + values["user"] + "@" + host + ":" + values["port"] + "/" +
         values["dbname"];
}

void ExpectNoPassword(const Result& ended) {
  EXPECT_EQ((ended.out + ended.err).find(kPassword), std::string::npos) << ended.out << ended.err;
}

TEST_F(KorvelServerTest, ImportBuildAndUndoGoThroughAServerWorkspace) {
  REQUIRE_SERVER();
  // The server trusts its socket, so a password in the text is sent to no
  // one, but korvel must keep it out of sight all the same.
  const std::string managerDatabase = NewDatabase();
  const std::string manager = managerDatabase + " password=" + kPassword;
  const std::string translator = NewDatabase();
  const Result init = Korvel({"workspace", "init", manager});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_NE(init.out.find("holds the workspace schema, version"), std::string::npos) << init.out;
  ExpectNoPassword(init);

  const Result built = Build({"--workspace", manager, "--json", "--quiet"});
  ASSERT_EQ(built.status, 0) << built.err;
  ExpectNoPassword(built);
  EXPECT_NE(built.out.find("dbname=" + LqsTest::PgDatabaseName(managerDatabase)), std::string::npos)
      << built.out;
  EXPECT_FALSE(fs::exists(root_ / "out" / "request.lqsdb"));  // nothing beside the package

  const std::vector<std::string> import = {"import", Package().string(), "--workspace",
                                           translator + " password=" + kPassword,
                                           "--project-folder", Folder().string()};
  const Result first = Korvel(import);
  ASSERT_EQ(first.status, 0) << first.err;
  ExpectNoPassword(first);
  const fs::path readme = Folder() / "1031" / "readme.txt";
  const std::string received = ReadFile(readme);
  ASSERT_FALSE(received.empty());
  WriteFile(readme, received + "translated\n");
  // The package again, over the translated file; its copy goes into the
  // history on this machine.
  const Result second = Korvel(import);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(ReadFile(readme), received);
  EXPECT_TRUE(fs::is_directory(root_ / "state" / "korvel" / "undo"));

  // The URI of the same database finds the same history, whatever options
  // it adds.
  const Result list =
      Korvel({"undo", "--list", "--workspace", UriOf(translator) + "?sslmode=disable", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("\"count\":2"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find((root_ / "state" / "korvel" / "undo").string()), std::string::npos)
      << list.out;
  const Result undone = Korvel({"undo", "--workspace", UriOf(translator)});
  ASSERT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(ReadFile(readme), received + "translated\n");

  // The translator's workspace on the server answers the request.
  const Result reply = Korvel({"return", "--workspace", translator, "--request", Package().string(),
                               "--out", (root_ / "reply.lqp").string(), "--quiet"});
  EXPECT_EQ(reply.status, 0) << reply.err;
  const Result back = Korvel({"import", (root_ / "reply.lqp").string(), "--workspace", manager,
                              "--quiet"});
  EXPECT_EQ(back.status, 0) << back.err;
  ExpectNoPassword(back);
}

TEST_F(KorvelServerTest, CopyCarriesAWorkspaceToAServerAndBack) {
  REQUIRE_SERVER();
  ASSERT_EQ(Build().status, 0);
  const fs::path source = root_ / "out" / "request.lqsdb";
  const fs::path work = root_ / "translator" / "work.lqsdb";
  ASSERT_EQ(Korvel({"import", Package().string(), "--workspace", work.string(),
                    "--project-folder", Folder().string(), "--quiet"})
                .status,
            0);
  const std::string server = NewDatabase();
  const fs::path back = root_ / "back" / "work.lqsdb";
  const Result there = Korvel({"workspace", "copy", work.string(), server, "--json"});
  ASSERT_EQ(there.status, 0) << there.err;
  const Result again = Korvel({"workspace", "copy", UriOf(server), back.string(), "--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string counts = "\"counts\":{\"projects\":1,\"records\":1,\"files\":5}";
  EXPECT_NE(there.out.find(counts), std::string::npos) << there.out;
  EXPECT_NE(again.out.find(counts), std::string::npos) << again.out;
  // What came back is the translator's workspace: it knows the request.
  const Result reply = Korvel({"return", "--workspace", back.string(), "--request",
                               Package().string(), "--out", (root_ / "reply.lqp").string(),
                               "--quiet"});
  EXPECT_EQ(reply.status, 0) << reply.err;
  // A database that holds a project takes no second copy.
  const Result refused = Korvel({"workspace", "copy", source.string(), server});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("error 5:"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace KorvelTesting
