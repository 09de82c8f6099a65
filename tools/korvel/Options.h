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
  std::string senderName;
  std::string senderEmail;
  bool quiet = false;
  bool followLinks = false;  // also pack what links to outside the project name
};

struct ListOptions {
  std::string package;
};

enum class Command { Help, Version, Build, List, Open, Import, Undo, Return };

struct CommandLine {
  Command command = Command::Help;
  std::string helpTopic;  // a command name, or empty for the overview
  BuildOptions build;
  ListOptions list;
  OpenOptions open;
  ImportOptions import;
  UndoOptions undo;
  ReturnOptions returns;
};

// Parses argv[1..]. Throws UsageError naming what is wrong.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// A language id as a folder name or option gives it: decimal digits only,
// 1 to 2147483647. nullopt for anything else.
std::optional<std::int32_t> ParseLanguageId(const std::string& text);

// True for an include list of the form 3,12,40 (no blanks, no empty items).
bool IsIncludeList(const std::string& text);

// The first item of a well-formed include list that is not the id of a type
// in the file-type table; nullopt when every item is one.
std::optional<std::string> UnknownFileType(const std::string& list);

const char* UsageText(const std::string& topic);

// The short reminder after a usage error: the synopsis and where to read more.
std::string UsageHint(const std::string& topic);

}  // namespace Korvel
