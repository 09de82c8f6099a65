#include "tools/korvel/Options.h"

#include <algorithm>
#include <cstddef>
#include <map>

#include "src/external/FileTypes.h"

namespace Korvel {

namespace {

constexpr const char* kOverview =
    "usage: korvel <command> [options]\n"
    "\n"
    "Commands:\n"
    "  build   build a request package from a folder of documents\n"
    "  list    list the entries, containers and files of a package file\n"
    "  open    show what a received package holds\n"
    "  import  import a received package into a workspace and extract its files\n"
    "  undo    put back the files that an import overwrote\n"
    "  return  answer an imported request with a return package\n"
    "  help    show this text, or the options of a command (korvel help build)\n"
    "\n"
    "korvel --version prints the library version.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

constexpr const char* kBuildUsage =
    "usage: korvel build --project <folder> --out <package file> [options]\n"
    "\n"
    "Builds a request package from <folder>, which holds one subfolder per target\n"
    "language, named by its numeric language id (1031, 1036, ...). Every file below\n"
    "a language folder, at any depth, becomes a document of that language under its\n"
    "path relative to the language folder.\n"
    "\n"
    "Options:\n"
    "  --project <folder>        the project folder (required)\n"
    "  --out <file>              the package file to write (required); an existing\n"
    "                            file is replaced only by a complete new one\n"
    "  --workspace <file>        the workspace database to create or open\n"
    "                            (default: <out folder>/<out name>.lqsdb)\n"
    "  --name <text>             the package name (default: the out file's name\n"
    "                            without its extension)\n"
    "  --contents <file>         where the copy of the manifest goes\n"
    "                            (default: <out folder>/<out name>.Contents.xml)\n"
    "  --source-language <id>    the project's source language (default 1033)\n"
    "  --include-types <list>    only documents of these file types, e.g. 7,11\n"
    "  --sender-name <text>      the sender's name written into the package\n"
    "  --sender-email <text>     the sender's e-mail address\n"
    "  --follow-links            also pack files and folders that symbolic links\n"
    "                            name outside the project folder (by default such\n"
    "                            a link fails the build)\n"
    "  --quiet                   no progress display and no summary\n"
    "  --help                    show this text\n";

constexpr const char* kListUsage =
    "usage: korvel list <package file>\n"
    "\n"
    "Lists the entries of a package file, then the containers and files that its\n"
    "manifest names.\n";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// ".", ".." and paths ending in "/." or "/..": the name of a folder.
bool NamesFolder(const std::string& path) {
  const std::string last = path.substr(path.rfind('/') + 1);
  return last == "." || last == "..";
}

CommandLine ParseBuild(const std::vector<std::string>& args, std::size_t first) {
  CommandLine line;
  line.command = Command::Build;
  BuildOptions& b = line.build;
  std::string sourceLanguage;
  const std::map<std::string, std::string*> valued = {{"--project", &b.project},
                                                      {"--out", &b.out},
                                                      {"--workspace", &b.workspace},
                                                      {"--name", &b.name},
                                                      {"--contents", &b.contents},
                                                      {"--source-language", &sourceLanguage},
                                                      {"--include-types", &b.includeTypes},
                                                      {"--sender-name", &b.senderName},
                                                      {"--sender-email", &b.senderEmail}};
  std::map<std::string, bool> seen;
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      line.command = Command::Help;
      line.helpTopic = "build";
      return line;
    }
    if (arg == "--quiet" || arg == "-q") {
      b.quiet = true;
      continue;
    }
    if (arg == "--follow-links") {
      b.followLinks = true;
      continue;
    }
    std::string option = arg;
    std::optional<std::string> value;
    if (const std::size_t eq = arg.find('='); StartsWith(arg, "--") && eq != std::string::npos) {
      option = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const auto found = valued.find(option);
    if (found == valued.end()) {
      if (StartsWith(arg, "-")) throw UsageError("unknown option " + option, "build");
      throw UsageError("unexpected argument \"" + arg + "\"", "build");
    }
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError(option + " needs a value", "build");
      value = args[++i];
    }
    if (seen[option]) throw UsageError(option + " is given twice", "build");
    seen[option] = true;
    *found->second = *value;
  }
  if (b.project.empty()) throw UsageError("--project <folder> is required", "build");
  if (b.out.empty()) throw UsageError("--out <package file> is required", "build");
  if (seen["--name"] && b.name.empty()) throw UsageError("--name must not be empty", "build");
  if (seen["--workspace"] && b.workspace.empty())
    throw UsageError("--workspace must not be empty", "build");
  if (seen["--contents"] && b.contents.empty())
    throw UsageError("--contents must not be empty", "build");
  if (!sourceLanguage.empty() || seen["--source-language"]) {
    const auto id = ParseLanguageId(sourceLanguage);
    if (!id)
      throw UsageError(
          "--source-language needs a numeric language id, not \"" + sourceLanguage + "\"", "build");
    b.sourceLanguage = *id;
  }
  if (seen["--include-types"] && !IsIncludeList(b.includeTypes))
    throw UsageError("--include-types needs file-type ids separated by commas (e.g. 7,11), not \"" +
                         b.includeTypes + "\"",
                     "build");
  if (seen["--include-types"]) {
    if (const auto unknown = UnknownFileType(b.includeTypes))
      throw UsageError("--include-types: " + *unknown + " is not the id of a file type", "build");
  }
  // A name ending in "/" asks for a file inside a folder without naming it.
  for (const auto& [option, value] :
       {std::pair{"--out", &b.out}, std::pair{"--workspace", &b.workspace},
        std::pair{"--contents", &b.contents}}) {
    if (!value->empty() && (value->back() == '/' || NamesFolder(*value)))
      throw UsageError(std::string(option) + " " + *value + " names a folder, not a file", "build");
  }
  return line;
}

CommandLine ParseList(const std::vector<std::string>& args, std::size_t first) {
  CommandLine line;
  line.command = Command::List;
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      line.command = Command::Help;
      line.helpTopic = "list";
      return line;
    }
    if (StartsWith(arg, "-") && arg != "-") throw UsageError("unknown option " + arg, "list");
    if (!line.list.package.empty()) throw UsageError("list takes one package file", "list");
    line.list.package = arg;
  }
  if (line.list.package.empty()) throw UsageError("list needs a package file", "list");
  return line;
}

}  // namespace

std::optional<std::string> UnknownFileType(const std::string& list) {
  const auto& types = LqsPackage2::FileTypes::FileTypeTable::BuiltInTypes();
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, comma - start);
    const bool known = std::any_of(types.begin(), types.end(), [&](const auto& type) {
      return std::to_string(type->Id()) == item;
    });
    if (!known) return item;
    start = comma + 1;
  }
  return std::nullopt;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  if (args.empty()) throw UsageError("no command given");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") return line;
  if (command == "--version") {
    line.command = Command::Version;
    return line;
  }
  if (command == "help") {
    if (args.size() > 2) throw UsageError("help takes at most one command name");
    if (args.size() == 2) {
      if (args[1] != "build" && args[1] != "list" && !IsReceiveCommand(args[1]))
        throw UsageError("unknown command " + args[1]);
      line.helpTopic = args[1];
    }
    return line;
  }
  if (command == "build") return ParseBuild(args, 1);
  if (command == "list") return ParseList(args, 1);
  if (IsReceiveCommand(command)) return ParseReceiveCommand(args);
  throw UsageError("unknown command \"" + command + "\"");
}

std::optional<std::int32_t> ParseLanguageId(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 2147483647) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool IsIncludeList(const std::string& text) {
  if (text.empty()) return false;
  bool digitBefore = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else if (c == ',' && digitBefore) {
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

std::string UsageHint(const std::string& topic) {
  const std::string text = UsageText(topic);
  if (topic.empty()) return text;
  return text.substr(0, text.find('\n') + 1) + "Run \"korvel help " + topic +
         "\" for the options.\n";
}

const char* UsageText(const std::string& topic) {
  if (topic == "build") return kBuildUsage;
  if (topic == "list") return kListUsage;
  if (const char* text = ReceiveUsageText(topic)) return text;
  return kOverview;
}

}  // namespace Korvel
