#pragma once
// The command line of korvel: subcommands, their options and the usage texts.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/korvel/ReceiveOptions.h"

namespace Korvel {

// A command line that cannot be carried out as written (exit status 2).
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& what, std::string topic = {})
      : std::runtime_error(what), topic_(std::move(topic)) {}
  // The command whose usage applies ("build", "list"), or empty.
  const std::string& Topic() const { return topic_; }

 private:
  std::string topic_;
};

struct BuildOptions {
  std::string project;    // host path of the project folder
  std::string out;        // host path of the package file
  std::string workspace;  // empty: beside the package file
  std::string name;       // empty: the package file's name without extension
  std::string contents;   // empty: beside the package file
  std::int32_t sourceLanguage = 1033;
  std::string includeTypes;  // comma-separated file-type ids; empty: no restriction
  std::vector<std::string> excludes;  // globs of documents and folders left out
  std::string senderName;
  std::string senderEmail;
  bool quiet = false;
  bool verbose = false;
  bool followLinks = false;  // also pack what links to outside the project name
  bool dryRun = false;       // show what would be packed, write nothing
  bool toStandardOutput = false;  // --out -: the package goes to standard output
};

struct ListOptions {
  std::string package;
};

struct WorkspaceOptions {
  std::string action;  // "init" or "copy"
  std::string from;    // copy: the workspace copied (a file path or a connection text)
  std::string to;      // copy: the new or empty workspace; init: the workspace set up
};

enum class Command {
  Help,
  Version,
  Types,
  Build,
  List,
  Open,
  Import,
  Undo,
  Return,
  Verify,
  Workspace
};

struct CommandLine {
  Command command = Command::Help;
  std::string helpTopic;  // a command name, or empty for the overview
  bool json = false;      // one JSON document on standard output instead of text
  bool markdown = false;  // types: the table as the README shows it
  BuildOptions build;
  ListOptions list;  // also the package that verify checks
  OpenOptions open;
  ImportOptions import;
  UndoOptions undo;
  ReturnOptions returns;
  WorkspaceOptions workspace;
};

// Parses argv[1..]. Throws UsageError naming what is wrong.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The words of a command that takes one package file and --json (list,
// verify), from args[first] on; "-" is standard input.
CommandLine ParsePackageCommand(const std::vector<std::string>& args, std::size_t first, Command command,
                                const std::string& name);

// A language id as a folder name or option gives it: decimal digits only,
// 1 to 2147483647. nullopt for anything else.
std::optional<std::int32_t> ParseLanguageId(const std::string& text);

// An --include-types list as ids: each item, separated by commas, is a
// file-type id (7) or a type's name in any letter case ("xml", "Plain
// text"); blanks around an item do not count. Returns the ids in the order
// given, without repeats ("7,15"). Throws UsageError for an empty item and
// for one that names no type of the file-type table.
std::string IncludeTypeIds(const std::string& list);

const char* UsageText(const std::string& topic);

// " (did you mean X?)" for the candidate nearest to `word` within two
// edits (insertions, deletions, substitutions), or empty when none is.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

// -q/--quiet and -v/--verbose, which every command that shows progress takes.
bool IsQuiet(const std::string& arg);
bool IsVerbose(const std::string& arg);

// The short reminder after a usage error: the synopsis and where to read more.
std::string UsageHint(const std::string& topic);

}  // namespace Korvel
