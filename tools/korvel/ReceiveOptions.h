#pragma once
// The command lines of the receiving side of korvel: open, import and undo,
// and return, which answers an imported request.

#include <string>
#include <vector>

namespace Korvel {

struct CommandLine;

struct OpenOptions {
  std::string package;    // host path of the package file, or empty with contents
  std::string contents;   // host path of a manifest to read on its own
  std::string workspace;  // empty: no workspace; the project is not looked up
};

struct ImportOptions {
  std::string package;        // host path of the package file
  std::string workspace;      // host path of the workspace (created when missing)
  std::string projectFolder;  // where a project new to the workspace goes
  std::string backup;         // empty: undo.journal in the import's record of the history
  bool followLinks = false;   // write through links that lead out of the project folder
  bool allowUnplaced = false;  // network files without a mapping do not fail the import
  bool dryRun = false;  // open and check as an import does, show what it would write, write nothing
  bool quiet = false;
  bool verbose = false;
};

struct UndoOptions {
  std::string backup;     // host path of one record's journal, or empty
  std::string workspace;  // host path of the workspace whose history is meant, or empty
  bool list = false;      // list the history instead of undoing
  bool quiet = false;
  bool verbose = false;
};

struct ReturnOptions {
  std::string workspace;  // host path of the translator's workspace (must exist)
  std::string request;    // the request's package id, or the host path of its package file
  std::string out;        // host path of the return package file
  std::string senderName;   // empty: the workspace's user as it is
  std::string senderEmail;
  bool recreate = false;  // build again into the reply made before
  bool quiet = false;
  bool verbose = false;
};

// True for "open", "import", "undo" and "return".
bool IsReceiveCommand(const std::string& command);

// Parses a command line whose first word IsReceiveCommand. Throws
// UsageError naming what is wrong.
CommandLine ParseReceiveCommand(const std::vector<std::string>& args);

// The usage text of one of these commands, or nullptr for another topic.
const char* ReceiveUsageText(const std::string& topic);

}  // namespace Korvel
