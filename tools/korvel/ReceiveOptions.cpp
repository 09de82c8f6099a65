/*
 * Turns the command lines of the open, import, undo and return commands into a filled CommandLine,
 * and holds the usage text of these four. ParseReceiveCommand picks a parser by the first word;
 * the parser hands Split the options its command takes, gets the sorted words back, copies them
 * into its part of the CommandLine and then checks which of them are required or exclude each
 * other. A request for help leaves before those checks. A bad command line leaves as a UsageError
 * that carries the command's name as its topic. The code keeps no state between calls.
 */
#include "tools/korvel/ReceiveOptions.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>

#include "lqsdb/Workspace.h"
#include "tools/korvel/Options.h"

namespace Korvel {

namespace {

// Split refuses what its caller does not list, so an option added to or taken from a usage text
// needs the same change in the sets that the command's parser passes to Split.
constexpr const char* kOpenUsage =
    "usage: korvel open <package file> [--workspace <file>]\n"
    "       korvel open --contents <manifest file>\n"
    "\n"
    "Shows what a received package holds: its type, sender and project, its\n"
    "languages and the languages the workspace's project does not have yet, its\n"
    "containers and their files, and whether the workspace already imported it.\n"
    "Nothing is written.\n"
    "\n"
    "Options:\n"
    "  --workspace <file>   the translator's workspace to compare with (it must\n"
    "                       exist); without it the project counts as unknown\n"
    "  --contents <file>    read only this manifest (Contents.xml), no package file\n"
    "  --json               one JSON document on standard output\n"
    "  --help               show this text\n"
    "\n"
    "<package file> may be \"-\": the package is read from standard input.\n";

// That --project-folder is required for a new project depends on what the workspace holds, so
// ParseImport cannot check it and passes an empty folder on when the option is absent.
constexpr const char* kImportUsage =
    "usage: korvel import <package file> --workspace <file> [options]\n"
    "\n"
    "Opens a received package, binds the workspace's project of the package (or\n"
    "creates it at --project-folder when the workspace does not know it), imports\n"
    "the package data and extracts every container into the project's language\n"
    "folders. Every import keeps an undo record of its own in the workspace's undo\n"
    "history (<workspace file>.undo/, or for a server's workspace\n"
    "$XDG_STATE_HOME/korvel/undo/<name>/; one folder per import), which names the\n"
    "files the import writes before it writes one; every file the extraction\n"
    "overwrites is first copied into it, so that \"korvel undo\" can put it back,\n"
    "also after a crash. A return package goes into the project of the request it\n"
    "answers, which the workspace must hold. A file of a network container goes to\n"
    "the local path that the project's network mappings give it; one that no\n"
    "mapping names is not fetched, and the import then ends with exit status 3.\n"
    "A failed import that committed nothing leaves no workspace file, folder or\n"
    "undo record that it made.\n"
    "\n"
    "Options:\n"
    "  --workspace <file>        the workspace database (required; a file is\n"
    "                            created when missing), or a PostgreSQL\n"
    "                            connection text (korvel help workspace)\n"
    "  --project-folder <folder> where the project goes when it is new to the\n"
    "                            workspace (required then); for a known project it\n"
    "                            must be the project's folder, if given\n"
    "  --backup <file>           where the import's undo journal goes, the copies\n"
    "                            beside it (default: in the import's record of the\n"
    "                            history). A journal that can still be undone, or\n"
    "                            that a crash left unfinished, is never replaced:\n"
    "                            undo or delete it first\n"
    "  --follow-links            write through a language folder that is a symbolic\n"
    "                            link leading out of the project folder (by default\n"
    "                            such a link fails the import before anything is\n"
    "                            written; a link below a language folder that leads\n"
    "                            out of it always does)\n"
    "  --allow-unplaced          network files that no mapping of the project names\n"
    "                            are left out with a warning, and the import ends\n"
    "                            with status 0 instead of 3\n"
    "  --dry-run                 open and check the package as an import does (a\n"
    "                            package an import refuses is refused the same\n"
    "                            way), then list the files it would write and\n"
    "                            which of them it would overwrite; nothing is\n"
    "                            written: no files, no undo record, no change to\n"
    "                            the workspace, which is not created when missing.\n"
    "                            The exit status is the one the import would have\n"
    "  --quiet, -q               no progress display and no summary (with\n"
    "                            --dry-run: only the summary)\n"
    "  --verbose, -v             also a line for each file as it is written\n"
    "  --json                    one JSON document on standard output\n"
    "  --help                    show this text\n";

constexpr const char* kUndoUsage =
    "usage: korvel undo --workspace <file>\n"
    "       korvel undo --backup <file> [--workspace <file>]\n"
    "       korvel undo --list --workspace <file>\n"
    "\n"
    "Puts back every file that an import overwrote, newest first, from its undo\n"
    "record alone (it works in a new process, also after the import crashed), and\n"
    "removes the temporary files that an import cut short left beside the files it\n"
    "was writing. --workspace undoes the newest import of the workspace that is not\n"
    "undone yet; run it again for the one before. An older import is undone only\n"
    "once the newer ones that wrote the same files are: korvel names them. A second\n"
    "undo of a record finds nothing left to restore and says so; it never writes\n"
    "old contents over later changes.\n"
    "\n"
    "Options:\n"
    "  --workspace <file>  the workspace whose undo history is meant\n"
    "  --backup <file>     the undo journal of one import, as \"korvel import\"\n"
    "                      named it; with --workspace too, its history is looked\n"
    "                      at for newer imports even when the journal lies\n"
    "                      elsewhere\n"
    "  --list              list the history instead, newest first: the package, the\n"
    "                      time, the project folder, how many files an undo would\n"
    "                      restore and whether it was undone\n"
    "  --quiet, -q         no summary\n"
    "  --verbose, -v       also the progress of the restore\n"
    "  --json              one JSON document on standard output\n"
    "  --help              show this text\n";

// Without the sender options ParseReturn leaves both sender fields empty; that is how the default
// described here is asked for.
constexpr const char* kReturnUsage =
    "usage: korvel return --workspace <file> --request <package id or package file>\n"
    "                     --out <file> [options]\n"
    "\n"
    "Answers a request package imported into the workspace: creates the return\n"
    "package for it, with the request's documents as the project's language\n"
    "folders hold them now and its translation memories and termbases, and builds\n"
    "it. The workspace records the reply.\n"
    "\n"
    "Options:\n"
    "  --workspace <file>   the translator's workspace (required; it must exist)\n"
    "  --request <id|file>  the request to answer: its package id, or the request\n"
    "                       package file itself (required)\n"
    "  --out <file>         the return package file to write (required); a copy of\n"
    "                       its manifest goes beside it as <out name>.Contents.xml\n"
    "  --sender-name <text>, --sender-email <text>\n"
    "                       the sender written into the return (stored as the\n"
    "                       workspace's user; by default the user it has)\n"
    "  --recreate           build the return again into the reply made before\n"
    "                       (its package id stays), instead of a new reply\n"
    "  --quiet, -q          no progress display and no summary\n"
    "  --verbose, -v        also a line for each container as it is packed\n"
    "  --json               one JSON document on standard output\n"
    "  --help               show this text\n";

// Starting rfind at position 0 lets it match at the very beginning alone, so the rest of the text
// is not searched.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The words of one command line: valued options (given once each, as
// "--name value" or "--name=value"), switches and positional arguments.
struct Words {
  // Keyed by the full option name with its dashes, such as "--out". Split stores no empty value
  // here, which Value relies on.
  std::map<std::string, std::string> values;
  // Long names: -q and -v are stored as "--quiet" and "--verbose", so the parsers look up one
  // spelling.
  std::set<std::string> switches;
  std::vector<std::string> positional;
  // When set, Split stopped at the help option: the other members hold just what came before it
  // and must not be checked for completeness.
  bool help = false;
  bool json = false;
};

// Sorts the words after the command name by what the command accepts: `valued` names the options
// that take a value, `switches` those that do not, while --json and --help are known for every
// command. For "return --out=a.pkg -q" the result has values {"--out": "a.pkg"} and switches
// {"--quiet"}. Which options must be present is left to the caller; unknown, repeated or empty
// valued options throw here.
Words Split(const std::vector<std::string>& args, const std::string& topic,
            const std::set<std::string>& valued, const std::set<std::string>& switches) {
  Words words;
  bool optionsEnded = false;
  // Word 0 is the command itself, so the options begin at 1.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is a positional word, because it names standard input as the package. After "--"
    // everything is positional, which lets a file name begin with a dash: "open -- -a.pkg" gives
    // the package "-a.pkg".
    if (optionsEnded || !StartsWith(arg, "-") || arg == "-") {
      words.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Returning at once lets help be shown although required options are missing or later words
    // are wrong. A mistake that stands before the help option has already thrown.
    if (arg == "--help" || arg == "-h") {
      words.help = true;
      return words;
    }
    if (arg == "--json") {
      words.json = true;
      continue;
    }
    if (IsQuiet(arg) || IsVerbose(arg)) {
      const std::string name = IsQuiet(arg) ? "--quiet" : "--verbose";
      // "--quiet" in the command's set stands for both options, so a command lists just that one.
      // ParseOpen passes an empty set, and thus "open -v" is refused as unknown.
      if (switches.count("--quiet") == 0) throw UsageError("unknown option " + arg, topic);
      words.switches.insert(name);
      // Tested after the insertion, so the order does not matter: "-q -v" and "-v -q" both throw
      // at the second word. Repeating the same one is harmless, since the set keeps it once.
      if (words.switches.count("--quiet") != 0 && words.switches.count("--verbose") != 0)
        throw UsageError("--quiet and --verbose exclude each other", topic);
      continue;
    }
    // The whole word must match, so a switch takes no value: "--dry-run=yes" is not found here and
    // ends below as an unknown option.
    if (switches.count(arg) != 0) {
      words.switches.insert(arg);
      continue;
    }
    std::string option = arg;
    std::optional<std::string> value;
    // The cut is at the first "=", so a value may contain more of them: "--workspace=host=a
    // dbname=b" gives the option "--workspace" and the value "host=a dbname=b", as a PostgreSQL
    // connection text needs. A word with a single dash is not cut.
    if (const std::size_t eq = arg.find('='); StartsWith(arg, "--") && eq != std::string::npos) {
      option = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // Comes before the value is fetched, so that a mistyped last option is reported as unknown and
    // not as lacking a value. The list of known names is built just for the suggestion; --verbose
    // is added by hand because the commands' sets name only --quiet.
    if (valued.count(option) == 0) {
      std::vector<std::string> known(valued.begin(), valued.end());
      known.insert(known.end(), switches.begin(), switches.end());
      known.insert(known.end(), {"--json", "--help"});
      if (switches.count("--quiet") != 0) known.push_back("--verbose");
      throw UsageError("unknown option " + option + DidYouMean(option, known), topic);
    }
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError(option + " needs a value", topic);
      // Moves the index past the value so that the loop does not read it again as an option. The
      // next word is taken as it stands, also when it begins with a dash.
      value = args[++i];
    }
    // Refuses both "--out=" and an empty next word. The parsers depend on this: to them an empty
    // string means that the option was not given.
    if (value->empty()) throw UsageError(option + " must not be empty", topic);
    // emplace leaves an existing entry alone and reports false, so "--out a --out=b" throws
    // instead of one value silently winning.
    if (!words.values.emplace(option, *value).second)
      throw UsageError(option + " is given twice", topic);
  }
  return words;
}

// Gives an empty string for an option that is absent; Split lets no empty value through, so the
// two cases cannot be confused.
std::string Value(const Words& words, const char* option) {
  const auto found = words.values.find(option);
  return found == words.values.end() ? std::string() : found->second;
}

// Builds the result for a help request; the command's own options stay at their defaults, since
// none of them has been checked.
CommandLine Help(const std::string& topic, const Words& words) {
  CommandLine line;
  line.json = words.json;
  line.command = Command::Help;
  line.helpTopic = topic;
  return line;
}

// Three forms pass: a package, a package with --workspace, or --contents alone. The package is an
// optional word here, so its absence is judged together with --contents.
CommandLine ParseOpen(const std::vector<std::string>& args) {
  const Words words = Split(args, "open", {"--workspace", "--contents"}, {});
  if (words.help) return Help("open", words);
  CommandLine line;
  line.json = words.json;
  line.command = Command::Open;
  OpenOptions& o = line.open;
  o.workspace = Value(words, "--workspace");
  o.contents = Value(words, "--contents");
  if (words.positional.size() > 1) throw UsageError("open takes one package file", "open");
  if (!words.positional.empty()) o.package = words.positional[0];
  if (o.package.empty() && o.contents.empty())
    throw UsageError("open needs a package file or --contents <manifest file>", "open");
  if (!o.package.empty() && !o.contents.empty())
    throw UsageError("open takes either a package file or --contents, not both", "open");
  // At this point --contents being set means that no package was given, as the check before has
  // refused the two together.
  if (!o.contents.empty() && !o.workspace.empty())
    throw UsageError("--workspace needs a package file: a manifest alone carries no package data",
                     "open");
  return line;
}

// The package is checked before the workspace, so a bare "import" is told about the missing
// package first. The count checks must stay ahead of the read of positional[0], which needs one
// word to exist.
CommandLine ParseImport(const std::vector<std::string>& args) {
  const Words words = Split(args, "import", {"--workspace", "--project-folder", "--backup"},
                            {"--quiet", "--follow-links", "--allow-unplaced", "--dry-run"});
  if (words.help) return Help("import", words);
  CommandLine line;
  line.json = words.json;
  line.command = Command::Import;
  ImportOptions& o = line.import;
  if (words.positional.size() > 1) throw UsageError("import takes one package file", "import");
  if (words.positional.empty()) throw UsageError("import needs a package file", "import");
  o.package = words.positional[0];
  o.workspace = Value(words, "--workspace");
  o.projectFolder = Value(words, "--project-folder");
  o.backup = Value(words, "--backup");
  o.followLinks = words.switches.count("--follow-links") != 0;
  o.allowUnplaced = words.switches.count("--allow-unplaced") != 0;
  o.dryRun = words.switches.count("--dry-run") != 0;
  o.quiet = words.switches.count("--quiet") != 0;
  o.verbose = words.switches.count("--verbose") != 0;
  if (o.workspace.empty()) throw UsageError("--workspace <file> is required", "import");
  return line;
}

// Takes no positional words. Without --list either option is enough and both may be given; with
// --list the workspace is required and --backup is refused.
CommandLine ParseUndo(const std::vector<std::string>& args) {
  const Words words = Split(args, "undo", {"--backup", "--workspace"}, {"--quiet", "--list"});
  if (words.help) return Help("undo", words);
  CommandLine line;
  line.json = words.json;
  line.command = Command::Undo;
  if (!words.positional.empty())
    throw UsageError("unexpected argument \"" + words.positional[0] + "\"", "undo");
  UndoOptions& o = line.undo;
  o.backup = Value(words, "--backup");
  o.workspace = Value(words, "--workspace");
  o.list = words.switches.count("--list") != 0;
  o.quiet = words.switches.count("--quiet") != 0;
  o.verbose = words.switches.count("--verbose") != 0;
  // Asked before the check for a missing workspace, so "--list --backup x" is told that --backup
  // does not belong there.
  if (o.list && !o.backup.empty())
    throw UsageError("--list lists a workspace's history: give --workspace, not --backup", "undo");
  if (o.list && o.workspace.empty()) throw UsageError("--list needs --workspace <file>", "undo");
  if (o.backup.empty() && o.workspace.empty())
    throw UsageError("--workspace <file> or --backup <file> is required", "undo");
  return line;
}

// Workspace, request and output file are all required; the sender and --recreate are optional. The
// request is passed on as text, without deciding here whether it is a package id or a file.
CommandLine ParseReturn(const std::vector<std::string>& args) {
  const Words words =
      Split(args, "return",
            {"--workspace", "--request", "--out", "--sender-name", "--sender-email"},
            {"--quiet", "--recreate"});
  if (words.help) return Help("return", words);
  CommandLine line;
  line.json = words.json;
  line.command = Command::Return;
  ReturnOptions& o = line.returns;
  if (!words.positional.empty())
    throw UsageError("unexpected argument \"" + words.positional[0] + "\"", "return");
  o.workspace = Value(words, "--workspace");
  o.request = Value(words, "--request");
  o.out = Value(words, "--out");
  o.senderName = Value(words, "--sender-name");
  o.senderEmail = Value(words, "--sender-email");
  o.recreate = words.switches.count("--recreate") != 0;
  o.quiet = words.switches.count("--quiet") != 0;
  o.verbose = words.switches.count("--verbose") != 0;
  if (o.workspace.empty()) throw UsageError("--workspace <file> is required", "return");
  if (o.request.empty())
    throw UsageError("--request <package id or package file> is required", "return");
  if (o.out.empty()) throw UsageError("--out <file> is required", "return");
  // Both values are known to be non-empty by now, which back() requires; keep this loop below the
  // checks for missing options. "--out replies/" is refused as a folder, while a server location
  // may end in "/". Just the text is looked at, not the disk, so an existing folder written
  // without the slash passes here. The pairs hold pointers, so the strings are not copied.
  for (const auto& [option, value] :
       {std::pair{"--out", &o.out}, std::pair{"--workspace", &o.workspace}})
    if (value->back() == '/' && !LqsPackage2::LqsDb::Workspace::IsServerLocation(*value))
      throw UsageError(std::string(option) + " " + *value + " names a folder, not a file",
                       "return");
  return line;
}

}  // namespace

// Must name the same commands as ParseReceiveCommand and ReceiveUsageText; a new command has to be
// added in all three places.
bool IsReceiveCommand(const std::string& command) {
  return command == "open" || command == "import" || command == "undo" || command == "return";
}

// Expects a non-empty list whose first word IsReceiveCommand accepts. It does not check this
// itself: a word that is not open, import or return is parsed as undo.
CommandLine ParseReceiveCommand(const std::vector<std::string>& args) {
  if (args[0] == "open") return ParseOpen(args);
  if (args[0] == "import") return ParseImport(args);
  if (args[0] == "return") return ParseReturn(args);
  return ParseUndo(args);
}

// Gives nullptr for a topic that is not one of these commands, so the caller must test the result
// before printing it. The texts are string literals, so the pointer stays valid and must not be
// freed.
const char* ReceiveUsageText(const std::string& topic) {
  if (topic == "open") return kOpenUsage;
  if (topic == "import") return kImportUsage;
  if (topic == "undo") return kUndoUsage;
  if (topic == "return") return kReturnUsage;
  return nullptr;
}

}  // namespace Korvel
