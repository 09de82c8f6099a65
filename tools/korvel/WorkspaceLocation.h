#pragma once
// Where a workspace is: a database file on this machine, or a PostgreSQL
// server named by a connection text (a postgresql:// URI or the client
// library's keyword form). A server's text goes to the library as it was
// typed and is shown everywhere without its password; a file is named by its
// absolute host path, as before.

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lqsdb/Workspace.h"

namespace Korvel {

class WorkspaceLocation {
 public:
  WorkspaceLocation() = default;
  // `given` as typed on the command line; a file path is made absolute.
  explicit WorkspaceLocation(const std::string& given);

  bool Empty() const { return given_.empty(); }
  bool IsServer() const { return server_; }
  // A file workspace's absolute host path; empty for a server.
  const std::filesystem::path& File() const { return file_; }
  // What messages, progress, JSON and undo records name: the file's path,
  // or the server's connection text without its password.
  const std::string& Shown() const { return shown_; }
  // Shown() as a hint names it on a command line ("korvel undo --workspace
  // ..."): a server's text in single quotes, since it holds blanks.
  std::string Typable() const;
  // The text Workspace::Open takes: the connection text as typed, or the
  // file's Windows path (76 naming it when it is on no mapped drive).
  std::string OpenText(const char* source) const;

  // The folder of the workspace's undo history. A file keeps it beside
  // itself ("<file>.undo"). A server has no folder of its own on this
  // machine, and the undo records are about this machine's files:
  // "${XDG_STATE_HOME:-~/.local/state}/korvel/undo/<name>", the name made
  // of the server, port, database and user (HistoryName), so that a URI and
  // the keyword form of one database, with or without sslmode and the
  // like, share one history.
  std::filesystem::path History(const char* source) const;

 private:
  std::string given_;
  bool server_ = false;
  std::filesystem::path file_;
  std::string shown_;
};

// The folder name of a server's undo history: the keywords that say which
// database it is (service, host, hostaddr, port, dbname, user) of its
// display text, letters, digits, ".", "-" and "_" kept and anything else
// "_", then a hash of those keywords so that two texts that differ only in
// the replaced characters never share a history.
std::string HistoryName(const std::string& displayLocation);

// Opens the workspace. With `mustExist` a missing file fails with 53
// instead of being created; a server's database must always be there (the
// library says so when it is not).
LqsPackage2::LqsDb::WorkspacePtr OpenWorkspace(const WorkspaceLocation& location, bool mustExist,
                                               const char* source);

// The byte ranges [begin, end) of `text` that hold a password, when it is a
// connection text: the password of a URI's user part, a "password"
// parameter of its query, or the value of the keyword "password".
std::vector<std::pair<std::size_t, std::size_t>> PasswordSpans(const std::string& text);

// Overwrites with "*" every password in korvel's own arguments (argv[1..]),
// a whole argument or the value of "--option=value", so that the process
// list and /proc/<pid>/cmdline no longer show it. Call it once the
// arguments are copied, before anything else can read them.
void HidePasswordsInArguments(int argc, char** argv);

}  // namespace Korvel
