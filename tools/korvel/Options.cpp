/*
 * Turns the words after the program name into one CommandLine, or throws a UsageError carrying the
 * text of the mistake and the command it belongs to. ParseCommandLine looks at the first word and
 * hands the rest to the parser of that command; the parser collects options in a loop and checks
 * how they combine once the loop is over, since options may come in any order. A help request
 * inside a command becomes Command::Help with that command as its topic. UsageText maps such a
 * topic to its text, and UsageHint shortens that text for use after an error. DidYouMean adds a
 * suggestion to errors about unknown words.
 */
#include "tools/korvel/Options.h"
#include "tools/korvel/VerifyCommand.h"
#include "tools/korvel/WorkspaceCommand.h"

#include <algorithm>
#include <cstddef>
#include <map>

#include "lqsdb/Workspace.h"
#include "src/external/FileTypes.h"

namespace Korvel {

namespace {

// Also what UsageText falls back to for an empty topic or one that no command claims.
constexpr const char* kOverview =
    "usage: korvel <command> [options]\n"
    "\n"
    "Commands:\n"
    "  build   build a request package from a folder of documents\n"
    "  list    list the entries, containers and files of a package file\n"
    "  verify  read and check every member of a package file and its containers\n"
    "  open    show what a received package holds\n"
    "  import  import a received package into a workspace and extract its files\n"
    "  undo    put back the files that an import overwrote: the newest import of a\n"
    "          workspace not undone yet, or one undo record; --list shows them\n"
    "  return  answer an imported request with a return package\n"
    "  workspace  set up a workspace (init) or copy one between a file and a\n"
    "          PostgreSQL server (copy)\n"
    "  types   show the built-in table of file types (--markdown: as a table in\n"
    "          Markdown)\n"
    "  help    show this text, or the options of a command (korvel help build)\n"
    "\n"
    "--workspace takes a database file or a PostgreSQL connection text (a\n"
    "postgresql:// URI or keywords such as \"service=team\"); see korvel help\n"
    "workspace.\n"
    "Every command takes --json: one JSON document on standard output instead of\n"
    "text. \"--\" ends the options; what follows it is an argument.\n"
    "korvel version (-V, --version) prints the library version. -q (--quiet) and\n"
    "-v (--verbose) make build, import, undo and return say less or more.\n"
    "Exit status: 0 success, 1 failure, 2 usage error, 3 an import that left out\n"
    "network files it had no place for, 130 interrupted (SIGINT), 143 terminated\n"
    "(SIGTERM), 141 standard output a pipe nobody reads any more (SIGPIPE).\n"
    "See korvel(1).\n";

// The first line must remain a complete synopsis: UsageHint cuts the text after its first line
// break and shows just that line.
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
    "  --include-types <list>    only documents of these file types, by id or name,\n"
    "                            e.g. 7,11 or \"xml,plain text\" (korvel types)\n"
    "  --exclude <glob>          leave out documents and folders that match; a glob\n"
    "                            without \"/\" matches any one name (\"*.bak\", \".git\"),\n"
    "                            one with \"/\" the path below the language folder\n"
    "                            (\"help/*.html\"); may be given more than once\n"
    "  --sender-name <text>      the sender's name written into the package\n"
    "  --sender-email <text>     the sender's e-mail address\n"
    "  --follow-links            also pack files and folders that symbolic links\n"
    "                            name outside the project folder (by default such\n"
    "                            a link fails the build)\n"
    "  --dry-run                 show what would be packed and where (each\n"
    "                            container, its files, the package file) after\n"
    "                            the same checks, and write nothing: no package,\n"
    "                            no manifest copy, no change to the workspace\n"
    "  --quiet, -q               no progress display and no summary (with\n"
    "                            --dry-run: only the summary)\n"
    "  --verbose, -v             also a line for each container as it is packed\n"
    "  --json                    the summary as one JSON document\n"
    "  --help                    show this text\n"
    "\n"
    "--out - writes the package to standard output, which must not be a terminal:\n"
    "it is built in korvel's private temporary folder, copied out and removed;\n"
    "progress and messages go to standard error. It needs --workspace, since there\n"
    "is no package file to put the workspace beside, and excludes --json. The\n"
    "package name defaults to the project folder's name, and without --contents\n"
    "no copy of the manifest is kept.\n";

constexpr const char* kListUsage =
    "usage: korvel list [--json] <package file>\n"
    "\n"
    "Lists the entries of a package file, then the containers and files that its\n"
    "manifest names. <package file> may be \"-\": the package is read from standard\n"
    "input (spooled to korvel's private temporary folder, removed afterwards).\n";

constexpr const char* kTypesUsage =
    "usage: korvel types [--markdown | --json]\n"
    "\n"
    "Shows the built-in table of file types: the id, the name and the file-name\n"
    "patterns of each. --include-types takes the ids or the names.\n";

// Searching backwards from position 0 can match at position 0 alone, so the rest of the text is
// not scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsServerLocation(const std::string& text) {
  return LqsPackage2::LqsDb::Workspace::IsServerLocation(text);
}

// Candidates for DidYouMean, not the dispatch table: a new command needs its branch in
// ParseCommandLine as well.
std::vector<std::string> CommandNames() {
  return {"build",  "list",  "verify", "open",    "import",   "undo",
          "return", "types", "help",   "version", "workspace"};
}

// ".", ".." and paths ending in "/." or "/..": the name of a folder.
bool NamesFolder(const std::string& path) {
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path is the last part.
  // "a/.." gives "..", while "a/" gives an empty part, which the caller tests for separately.
  const std::string last = path.substr(path.rfind('/') + 1);
  return last == "." || last == "..";
}

// Handles switches and --exclude by hand and looks up the options that take one value in a table.
// Values are first stored as given; required options, defaults and conflicts are settled after the
// loop.
CommandLine ParseBuild(const std::vector<std::string>& args, std::size_t first) {
  CommandLine line;
  line.command = Command::Build;
  BuildOptions& b = line.build;
  // Kept as text until the loop is done, because the field in BuildOptions is a number and the
  // error message quotes what was typed.
  std::string sourceLanguage;
  // Where the value of each option goes. The pointers lead into `line` and `sourceLanguage`, so
  // both must stay in place while words are read.
  const std::map<std::string, std::string*> valued = {{"--project", &b.project},
                                                      {"--out", &b.out},
                                                      {"--workspace", &b.workspace},
                                                      {"--name", &b.name},
                                                      {"--contents", &b.contents},
                                                      {"--source-language", &sourceLanguage},
                                                      {"--include-types", &b.includeTypes},
                                                      {"--sender-name", &b.senderName},
                                                      {"--sender-email", &b.senderEmail}};
  // Tells an option given with an empty value from one not given at all; looking up an absent name
  // yields false.
  std::map<std::string, bool> seen;
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // build takes no arguments of its own: anything after "--" is one too many.
      if (i + 1 < args.size())
        throw UsageError("unexpected argument \"" + args[i + 1] + "\"", "build");
      break;
    }
    // Ends parsing on the spot: later words are not looked at and the required options are not
    // asked for, but a mistake in an earlier word has already been thrown.
    if (arg == "--help" || arg == "-h") {
      line.command = Command::Help;
      line.helpTopic = "build";
      return line;
    }
    if (arg == "--json") {
      line.json = true;
      continue;
    }
    // Kept out of the table because it may be repeated, whereas a table option given a second time
    // is refused.
    if (arg == "--exclude" || StartsWith(arg, "--exclude=")) {
      std::string glob;
      if (arg == "--exclude") {
        if (i + 1 >= args.size()) throw UsageError("--exclude needs a value", "build");
        // The next word is the glob whatever it looks like, even if it starts with "-"; advancing
        // i keeps it from being read as an option too.
        glob = args[++i];
      } else {
        glob = arg.substr(std::string("--exclude=").size());
      }
      if (glob.empty()) throw UsageError("--exclude must not be empty", "build");
      b.excludes.push_back(glob);
      continue;
    }
    // Switches match as whole words, so "--quiet=yes" passes by here, is not found in the table
    // either and ends as an unknown option.
    if (IsQuiet(arg)) {
      b.quiet = true;
      continue;
    }
    if (IsVerbose(arg)) {
      b.verbose = true;
      continue;
    }
    if (arg == "--follow-links") {
      b.followLinks = true;
      continue;
    }
    if (arg == "--dry-run") {
      b.dryRun = true;
      continue;
    }
    std::string option = arg;
    // Empty optional: no "=" was given and the next word is the value. "--name=" sets it to an
    // empty string instead, which counts as a value.
    std::optional<std::string> value;
    // Splits at the first "=", so "--name=a=b" gives option "--name" and value "a=b". Words
    // without a leading "--" stay whole.
    if (const std::size_t eq = arg.find('='); StartsWith(arg, "--") && eq != std::string::npos) {
      option = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const auto found = valued.find(option);
    if (found == valued.end()) {
      // A word starting with "-" is reported as an option, with the nearest known name; other
      // words are stray arguments, since build takes its folder through --project.
      if (StartsWith(arg, "-")) {
        std::vector<std::string> known = {"--exclude", "--quiet", "--verbose", "--follow-links",
                                          "--dry-run", "--json", "--help"};
        for (const auto& entry : valued) known.push_back(entry.first);
        throw UsageError("unknown option " + option + DidYouMean(option, known), "build");
      }
      throw UsageError("unexpected argument \"" + arg + "\"", "build");
    }
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError(option + " needs a value", "build");
      // Takes the next word unexamined, which is how "--out -" gets its "-".
      value = args[++i];
    }
    // A repeated option is an error rather than the last one winning, so a value cannot be
    // replaced unnoticed.
    if (seen[option]) throw UsageError(option + " is given twice", "build");
    seen[option] = true;
    *found->second = *value;
  }
  if (b.quiet && b.verbose) throw UsageError("--quiet and --verbose exclude each other", "build");
  // Catches a missing option and an empty value ("--project=") alike.
  if (b.project.empty()) throw UsageError("--project <folder> is required", "build");
  if (b.out.empty()) throw UsageError("--out <package file> is required", "build");
  // An empty name stands for the default, so an empty value typed by the user is refused instead
  // of quietly selecting it. The same goes for --workspace and --contents below.
  if (seen["--name"] && b.name.empty()) throw UsageError("--name must not be empty", "build");
  if (seen["--workspace"] && b.workspace.empty())
    throw UsageError("--workspace must not be empty", "build");
  if (seen["--contents"] && b.contents.empty())
    throw UsageError("--contents must not be empty", "build");
  // When the option is absent the 1033 set in BuildOptions stays. An explicit empty value enters
  // here and fails in ParseLanguageId.
  if (!sourceLanguage.empty() || seen["--source-language"]) {
    const auto id = ParseLanguageId(sourceLanguage);
    if (!id)
      throw UsageError(
          "--source-language needs a numeric language id, not \"" + sourceLanguage + "\"", "build");
    b.sourceLanguage = *id;
  }
  // Replaces the list as typed by plain ids, so later code need not know type names. The test on
  // `seen` matters: an absent option leaves the list empty, meaning no restriction, while
  // IncludeTypeIds throws for an empty list.
  if (seen["--include-types"]) b.includeTypes = IncludeTypeIds(b.includeTypes);
  // Exactly "-" means standard output; "./-" is still a file of that name.
  if (b.out == "-") {
    b.toStandardOutput = true;
    if (line.json)
      throw UsageError("--out - and --json both want standard output; give --out a file",
                       "build");
    if (b.workspace.empty())
      throw UsageError(
          "--out - needs --workspace <file>: there is no package file to put it beside", "build");
  }
  // A name ending in "/" asks for a file inside a folder without naming it.
  for (const auto& [option, value] :
       {std::pair{"--out", &b.out}, std::pair{"--workspace", &b.workspace},
        std::pair{"--contents", &b.contents}}) {
    // The test for empty comes first because back() needs at least one character, and an empty
    // value here means the default. A server connection text is no path, so its ending says
    // nothing about a folder.
    if (!value->empty() && !IsServerLocation(*value) &&
        (value->back() == '/' || NamesFolder(*value)))
      throw UsageError(std::string(option) + " " + *value + " names a folder, not a file", "build");
  }
  return line;
}

}  // namespace

// Shared by commands whose one argument is a package file. `name` serves both as the help topic
// and as the topic of the errors, so it must be one that UsageText knows.
CommandLine ParsePackageCommand(const std::vector<std::string>& args, std::size_t first, Command command,
                                const std::string& name) {
  CommandLine line;
  line.command = command;
  bool optionsEnded = false;
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // From here on words are taken literally: "list -- --json" names a file called "--json", and a
    // second "--" would itself be the file name.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      line.command = Command::Help;
      line.helpTopic = name;
      return line;
    }
    if (!optionsEnded && arg == "--json") {
      line.json = true;
      continue;
    }
    // A lone "-" passes, since it stands for standard input.
    if (!optionsEnded && StartsWith(arg, "-") && arg != "-")
      throw UsageError("unknown option " + arg + DidYouMean(arg, {"--json", "--help"}), name);
    // A package already stored means that this is a second one.
    if (!line.list.package.empty()) throw UsageError(name + " takes one package file", name);
    line.list.package = arg;
  }
  // Reached without an argument and also with an empty one, which leaves the field empty.
  if (line.list.package.empty()) throw UsageError(name + " needs a package file", name);
  return line;
}

namespace {

// Takes switches but no arguments, so a word after "--" is an error, as it is for build.
CommandLine ParseTypes(const std::vector<std::string>& args, std::size_t first) {
  CommandLine line;
  line.command = Command::Types;
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      if (i + 1 < args.size())
        throw UsageError("unexpected argument \"" + args[i + 1] + "\"", "types");
      break;
    }
    if (arg == "--help" || arg == "-h") {
      line.command = Command::Help;
      line.helpTopic = "types";
      return line;
    }
    if (arg == "--json")
      line.json = true;
    else if (arg == "--markdown")
      line.markdown = true;
    else if (StartsWith(arg, "-"))
      throw UsageError("unknown option " + arg + DidYouMean(arg, {"--json", "--markdown", "--help"}),
                       "types");
    else
      throw UsageError("unexpected argument \"" + arg + "\"", "types");
  }
  // Checked after the loop so that the order of the two switches does not matter.
  if (line.json && line.markdown)
    throw UsageError("types takes --markdown or --json, not both", "types");
  return line;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // Text of blanks alone becomes empty. Without this return, substr would be given npos as its
  // start and throw.
  if (first == std::string::npos) return {};
  // For " a b " the first character kept is at 1 and the last at 3, so the length is 3 and the
  // result "a b"; inner blanks stay.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Changes the letters A to Z and leaves other bytes as they are, so the result does not depend on
// the locale and multi-byte UTF-8 characters stay whole.
std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// Walks the list comma by comma, finds each item in the built-in table and joins the ids found.
// The first bad item ends it with an error quoting that item or, for an empty item, the whole
// list.
std::string IncludeTypeIds(const std::string& list) {
  const auto& types = LqsPackage2::FileTypes::FileTypeTable::BuiltInTypes();
  std::vector<std::int32_t> ids;
  std::size_t start = 0;
  // The "<=" lets a trailing comma count: after "7," start is 2, equal to the size, and one more
  // round finds an empty item and throws. An empty list fails the same way. For "7" start becomes
  // 2, past the size of 1, and the loop ends.
  while (start <= list.size()) {
    // After the last comma find gives npos; min turns it into the end of the list, which also
    // keeps comma + 1 from wrapping to 0.
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string item = Trimmed(list.substr(start, comma - start));
    if (item.empty())
      throw UsageError("--include-types needs file-type ids or names separated by commas "
                       "(e.g. 7,11 or xml,html), not \"" +
                           list + "\"",
                       "build");
    // The id is compared as text, so "07" does not match id 7. The first type in table order that
    // fits by id or name is taken.
    const auto found = std::find_if(types.begin(), types.end(), [&](const auto& type) {
      return std::to_string(type->Id()) == item || AsciiLower(type->Name()) == AsciiLower(item);
    });
    if (found == types.end())
      throw UsageError("--include-types: \"" + item +
                           "\" is neither the id nor the name of a file type (korvel types "
                           "lists them)",
                       "build");
    // Compares ids, not words, so a type given once by id and once by name is kept once. A linear
    // search keeps the order typed, which a set would lose.
    if (std::find(ids.begin(), ids.end(), (*found)->Id()) == ids.end())
      ids.push_back((*found)->Id());
    start = comma + 1;
  }
  std::string text;
  // The comma goes before every id but the first: 7 and 15 give "7,15".
  for (const std::int32_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  if (args.empty()) throw UsageError("no command given");
  const std::string& command = args[0];
  // A fresh CommandLine already means Help with an empty topic, the general text. Words after this
  // one are not examined.
  if (command == "--help" || command == "-h") return line;
  if (command == "--version" || command == "-V" || command == "version") {
    line.command = Command::Version;
    for (std::size_t i = 1; i < args.size(); ++i) {
      // Nothing but --json may follow; other words are errors without a topic, so UsageHint
      // answers them with the general text.
      if (args[i] != "--json") throw UsageError("unexpected argument \"" + args[i] + "\"");
      line.json = true;
    }
    return line;
  }
  if (command == "help") {
    std::vector<std::string> words;
    for (std::size_t i = 1; i < args.size(); ++i) {
      // --json may stand before or after the command name, so the other words are gathered first
      // and counted afterwards.
      if (args[i] == "--json")
        line.json = true;
      else
        words.push_back(args[i]);
    }
    if (words.size() > 1) throw UsageError("help takes at most one command name");
    if (words.size() == 1) {
      // Refuses unknown words here because UsageText would not: it answers a topic it does not
      // know with the general text.
      if (words[0] != "build" && words[0] != "list" && words[0] != "verify" && words[0] != "types" &&
          words[0] != "workspace" && !IsReceiveCommand(words[0]))
        throw UsageError("unknown command " + words[0] + DidYouMean(words[0], CommandNames()));
      line.helpTopic = words[0];
    }
    return line;
  }
  // The 1 skips the command word. ParseReceiveCommand below gets the whole list, command word
  // included.
  if (command == "build") return ParseBuild(args, 1);
  if (command == "list") return ParsePackageCommand(args, 1, Command::List, "list");
  if (command == "verify") return ParseVerify(args, 1);
  if (command == "types") return ParseTypes(args, 1);
  if (command == "workspace") return ParseWorkspace(args, 1);
  if (IsReceiveCommand(command)) return ParseReceiveCommand(args);
  // A word starting with "-" was meant as an option, so it is compared with the two that may stand
  // in place of a command; other words are compared with the command names.
  throw UsageError("unknown command \"" + command + "\"" +
                   DidYouMean(command, StartsWith(command, "-")
                                           ? std::vector<std::string>{"--help", "--version"}
                                           : CommandNames()));
}

// Whole words only: combined letters such as "-qv" match neither this nor IsVerbose.
bool IsQuiet(const std::string& arg) { return arg == "--quiet" || arg == "-q"; }
bool IsVerbose(const std::string& arg) { return arg == "--verbose" || arg == "-v"; }

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
  // The edit distance, row by row.
  const auto distance = [](const std::string& a, const std::string& b) {
    // row[j] is the distance between the part of `a` read so far and the first j characters of
    // `b`. It starts with nothing of `a` read, where j insertions are needed.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      // Keeps the previous row's value one column to the left, which is overwritten in place;
      // row[0] becomes i, the cost of deleting i characters.
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        // Saved before the next line overwrites it: it is the diagonal value for the next column.
        const std::size_t above = row[j];
        // The cheapest of deleting a character of `a`, inserting one of `b`, or pairing the two,
        // which is free when they are equal. "lst" and "list" are 1 apart; two swapped letters, as
        // in "biuld", cost 2.
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    return row[b.size()];
  };
  std::string best;
  // One more than the largest distance accepted, so the strict comparison below admits 1 and 2.
  std::size_t bestDistance = 3;
  for (const std::string& candidate : candidates) {
    // A switch given a value ("--recreate=yes") is no misspelling.
    const std::size_t d = distance(word, candidate);
    // Being strict, it keeps the earlier of two equally near candidates, so the order of the list
    // decides ties.
    if (d > 0 && d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  return best.empty() ? std::string() : " (did you mean " + best + "?)";
}

std::optional<std::int32_t> ParseLanguageId(const std::string& text) {
  // Ten digits are enough for 2147483647, and the limit keeps the sum below far from overflowing
  // 64 bits. Leading zeros are allowed within it: "01031" is 1031 too, so two different folder
  // names can mean the same language, which ScanProject checks for.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Adds one decimal digit at a time: "1031" goes through 1, 10, 103 and 1031.
    value = value * 10 + (c - '0');
  }
  // Refuses zero and what a 32-bit id cannot hold, so the cast below loses nothing.
  if (value < 1 || value > 2147483647) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string UsageHint(const std::string& topic) {
  const std::string text = UsageText(topic);
  // Without a command there is no single synopsis to show, so the general text is given whole.
  if (topic.empty()) return text;
  // Keeps the first line with its line break, the synopsis, and adds where to read the rest.
  return text.substr(0, text.find('\n') + 1) + "Run \"korvel help " + topic +
         "\" for the options.\n";
}

const char* UsageText(const std::string& topic) {
  if (topic == "build") return kBuildUsage;
  if (topic == "list") return kListUsage;
  if (topic == "verify") return VerifyUsageText();
  if (topic == "types") return kTypesUsage;
  if (topic == "workspace") return WorkspaceUsageText();
  // A null pointer means that the topic is not one of the receiving commands, and the general text
  // is used instead.
  if (const char* text = ReceiveUsageText(topic)) return text;
  return kOverview;
}

}  // namespace Korvel
