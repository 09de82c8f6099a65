/*
 * Parses and runs the two workspace actions, setting up a schema and copying one workspace into
 * another. ParseWorkspace checks the words and fills WorkspaceOptions; RunWorkspace then picks
 * Init or Copy, which do the database work through LqsDb::Workspace. Both actions note whether the
 * target file was there before they touch it, so that a failure removes only what this run
 * created. The outcome goes to Report() under --json and otherwise to standard output.
 */
#include "tools/korvel/WorkspaceCommand.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "lqsdb/Store.h"
#include "lqsdb/Workspace.h"
#include "tools/korvel/Console.h"
#include "tools/korvel/Json.h"
#include "tools/korvel/ReceiveSupport.h"
#include "tools/korvel/WorkspaceLocation.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

namespace {

constexpr const char* kSource = "korvel.workspace";

constexpr const char* kWorkspaceUsage =
    "usage: korvel workspace init <workspace>\n"
    "       korvel workspace copy <from> <to>\n"
    "\n"
    "A workspace is a database file (path) or a database on a PostgreSQL server,\n"
    "named by a connection text: a URI (postgresql://pat@db.example.org/team) or\n"
    "keywords (\"host=db.example.org dbname=team user=pat\", \"service=team\"). Give\n"
    "the password through a password file (~/.pgpass, PGPASSFILE), a service file\n"
    "or PGPASSWORD rather than in the text, which others may see.\n"
    "\n"
    "  init   creates the workspace's schema in a new file or an empty database\n"
    "         (an older schema is brought up to date) and says which version it\n"
    "         is; nothing else is written\n"
    "  copy   copies every project with all it holds, and the workspace's\n"
    "         settings, into <to> (a new file or an empty database; one holding a\n"
    "         project is refused), in one transaction, then reads the copy back\n"
    "         and compares it with <from> record for record; a copy that differs\n"
    "         leaves <to> as it was. The undo history stays with <from>\n"
    "\n"
    "Options:\n"
    "  --json      the outcome as one JSON document\n"
    "  --help      show this text\n";

// A search from the end that is limited to position 0 can match only at the start, so the rest of
// the text is not scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Adds a bare "s" for every count but 1, so the word must form its plural that way: 0 gives "0
// projects", 1 gives "1 project".
std::string Plural(std::int64_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Whether a workspace file is there; a server's database always counts as
// there (korvel cannot tell an empty one from outside).
bool FileExists(const WorkspaceLocation& location) {
  std::error_code error;
  // The server test comes first, so no file is looked up for a server. The link itself is examined
  // rather than its target, so a dangling link counts as there and a failed run does not delete
  // it.
  return location.IsServer() || fs::exists(fs::symlink_status(location.File(), error));
}

// A workspace file this run created and that a failure must not leave.
void RemoveFile(const WorkspaceLocation& location) {
  // Errors are ignored because the callers are about to rethrow the failure that matters. The
  // suffixes are those SQLite gives its side files; a log or journal left behind could be taken as
  // belonging to a later database of the same name.
  std::error_code error;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    fs::remove(location.File().string() + suffix, error);
}

void Init(const WorkspaceOptions& options) {
  const WorkspaceLocation location(options.to);
  // Must be read before the workspace is opened, since opening may create the file. It is true for
  // a server, which also keeps RemoveFile away from a location without a file.
  const bool existed = FileExists(location);
  if (!location.IsServer()) {
    std::error_code error;
    // The error is dropped here: if the folder could not be made, opening the file in it fails
    // below and reports that.
    fs::create_directories(location.File().parent_path(), error);
  }
  try {
    // The file need not exist, hence false. The returned workspace is not kept, as opening it is
    // all that init needs.
    OpenWorkspace(location, false, kSource);
  } catch (...) {
    if (!existed) RemoveFile(location);
    throw;
  }
  if (JsonOutput()) {
    Report().Set("action", "init");
    Report().Set("workspace", location.Shown());
    // A server's database cannot be told to be new, so the key gets a default-built Json there in
    // place of true or false.
    Report().Set("new", location.IsServer() ? Json() : Json(!existed));
    Report().Set("schemaVersion", LqsDb::kSchemaVersion);
    return;
  }
  std::printf("korvel: %s %s holds the workspace schema, version %d\n",
              location.IsServer() ? "the database" : existed ? "the file" : "the new file",
              Shown(location.Shown()).c_str(), LqsDb::kSchemaVersion);
  std::fflush(stdout);
}

void Copy(const WorkspaceOptions& options) {
  // A steady clock, so that setting the system time during a long copy does not distort the
  // seconds reported.
  const auto started = std::chrono::steady_clock::now();
  const WorkspaceLocation from(options.from);
  const WorkspaceLocation to(options.to);
  // Compared before anything is created. weakly_canonical resolves links and dots and also accepts
  // a target that does not exist yet, so "team.db" and "./team.db" count as the same file.
  if (!from.IsServer() && !to.IsServer() && fs::weakly_canonical(from.File()) == fs::weakly_canonical(to.File()))
    throw UsageError("copy needs two different workspaces", "workspace");
  // The source has to be there already; this runs before the target's folder is made, so a
  // mistyped source leaves nothing behind.
  if (!from.IsServer()) RequireRegularFile(from.File(), "workspace", kSource);
  // Read before the copy can create the target, for the same reason as in Init: a target that was
  // there before must survive a failure.
  const bool existed = FileExists(to);
  if (!to.IsServer()) {
    std::error_code error;
    fs::create_directories(to.File().parent_path(), error);
  }
  LqsDb::CopyCounts counts;
  try {
    counts = LqsDb::Workspace::Copy(from.OpenText(kSource), to.OpenText(kSource));
  } catch (...) {
    if (!existed) RemoveFile(to);
    throw;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (JsonOutput()) {
    Report().Set("action", "copy");
    Report().Set("from", from.Shown());
    Report().Set("to", to.Shown());
    Json& numbers = Report().Set("counts", Json::MakeObject());
    numbers.Set("projects", static_cast<long long>(counts.projects));
    numbers.Set("records", static_cast<long long>(counts.records));
    numbers.Set("files", static_cast<long long>(counts.files));
    // Reached only when Workspace::Copy returned without throwing, so no separate result of the
    // comparison is kept.
    Report().Set("checked", true);
    Report().Set("seconds", seconds);
    return;
  }
  std::printf("korvel: copied %s to %s: %s, %s, %s, checked record for record, in %.1f s\n",
              Shown(from.Shown()).c_str(), Shown(to.Shown()).c_str(),
              Plural(counts.projects, "project").c_str(),
              Plural(counts.records, "package record").c_str(),
              Plural(counts.files, "project file").c_str(), seconds);
  std::fflush(stdout);
}

}  // namespace

CommandLine ParseWorkspace(const std::vector<std::string>& args, std::size_t first) {
  CommandLine line;
  line.command = Command::Workspace;
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // After the first "--" every argument is a plain word, even one that begins with "-" or a
    // second "--".
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      // Help returns at once, so missing or surplus words are not complained about. An unknown
      // option that stands before it still throws first.
      line.command = Command::Help;
      line.helpTopic = "workspace";
      return line;
    } else if (!optionsEnded && arg == "--json") {
      line.json = true;
    } else if (!optionsEnded && StartsWith(arg, "-")) {
      throw UsageError("unknown option " + arg + DidYouMean(arg, {"--json", "--help"}),
                       "workspace");
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty()) throw UsageError("workspace needs an action: init or copy", "workspace");
  WorkspaceOptions& o = line.workspace;
  o.action = words[0];
  // Counts the action word itself: "copy a b" is 3 words and "init a" is 2. Zero marks an unknown
  // action.
  const std::size_t wanted = o.action == "copy" ? 3 : o.action == "init" ? 2 : 0;
  if (wanted == 0)
    throw UsageError("unknown action " + o.action + DidYouMean(o.action, {"init", "copy"}) +
                         ": workspace takes init or copy",
                     "workspace");
  // Has to come before the words are read by index below.
  if (words.size() != wanted)
    throw UsageError(o.action == "copy" ? "workspace copy takes two workspaces: <from> <to>"
                                        : "workspace init takes one workspace",
                     "workspace");
  // Starts at 1 because an empty action was already refused as unknown.
  for (std::size_t w = 1; w < words.size(); ++w)
    if (words[w].empty()) throw UsageError("a workspace must not be empty", "workspace");
  if (o.action == "copy") {
    o.from = words[1];
    o.to = words[2];
  } else {
    // The single workspace of init goes into the target field, which is the one Init reads; from
    // stays unset.
    o.to = words[1];
  }
  return line;
}

const char* WorkspaceUsageText() { return kWorkspaceUsage; }

// Any action but "copy" runs Init, so this relies on ParseWorkspace having refused all other
// words.
void RunWorkspace(const WorkspaceOptions& options) {
  Report().Set("action", options.action);
  if (options.action == "copy")
    Copy(options);
  else
    Init(options);
}

}  // namespace Korvel
