// korvel: builds a request package from a folder of documents, one subfolder
// per target language, through a workspace of its own; lists package files;
// opens and imports received packages and undoes their imports; answers an
// imported request with a return package.
//
//   korvel build --project <folder> --out <package file> [options]
//   korvel list <package file>
//   korvel verify <package file>
//   korvel open <package file> [--workspace <file>] | --contents <file>
//   korvel import <package file> --workspace <file> [options]
//   korvel undo --workspace <file> | --backup <file> | --list --workspace <file>
//   korvel return --workspace <file> --request <id or file> --out <file> [--recreate]
//   korvel workspace init <workspace> | copy <from> <to>
//   korvel help [command]
//
// Exit status: 0 success, 1 failure (a message with the error's number,
// description and source on standard error), 2 usage error, 3 an import
// that left out network files it had no place for, 128 + the signal's
// number when interrupted (130 for SIGINT, 143 for SIGTERM).

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/prompt/Prompt.h"
#include "src/package/Package.h"
#include "src/support/modPackageErrors.h"
#include "tools/korvel/BuildCommand.h"
#include "tools/korvel/Console.h"
#include "tools/korvel/HostPaths.h"
#include "tools/korvel/Process.h"
#include "tools/korvel/DryRun.h"
#include "tools/korvel/ImportCommand.h"
#include "tools/korvel/Json.h"
#include "tools/korvel/ListCommand.h"
#include "tools/korvel/VerifyCommand.h"
#include "tools/korvel/OpenCommand.h"
#include "tools/korvel/Options.h"
#include "tools/korvel/ReturnCommand.h"
#include "tools/korvel/TypesCommand.h"
#include "tools/korvel/UndoCommand.h"
#include "tools/korvel/WorkspaceCommand.h"
#include "tools/korvel/WorkspaceLocation.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;
// The status of a process that SIGPIPE ended, as the shell shows it.
constexpr int kClosedPipe = 128 + SIGPIPE;

// Whether standard output is a pipe or socket whose reader has gone: the
// status of a write that failed with EPIPE, found again after the fact.
bool ReaderGone() {
  pollfd out{STDOUT_FILENO, 0, 0};
  return poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

// What a run that wrote all it had ends with: its status, or failure when
// standard output could not take it, or kClosedPipe when nobody reads it
// any more (korvel list | head): a reader that stops early is no error.
int Flushed(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  if (errno == EPIPE || ReaderGone()) return kClosedPipe;
  return status == 0 ? kFailure : status;
}

// Package errors carry their code above 0x80040000: the code, or nullopt
// for another error.
std::optional<std::int64_t> PackageCode(std::int32_t number) {
  const std::int64_t code =
      static_cast<std::int64_t>(number) - LqsPackage2::modPackageErrors::kObjectErrorBase;
  if (number < 0 && code >= 0 && code <= 0xFFFF) return code;
  return std::nullopt;
}

// "error 70: Permission denied: ... (source: ...)"; a package error is
// shown as its code.
std::string ErrorText(const LqsPackage2::AutomationError& error) {
  std::string number = std::to_string(error.Number());
  if (const auto code = PackageCode(error.Number())) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08" PRIX32, static_cast<std::uint32_t>(error.Number()));
    number = std::to_string(*code) + " (" + hex + ")";
  }
  std::string text = "error " + number + ": " + error.Description();
  text +=
      " (source: " + (error.Source().empty() ? std::string("LqsPackage2") : error.Source()) + ")";
  return text;
}

const char* CommandName(Korvel::Command command) {
  switch (command) {
    case Korvel::Command::Help:
      return "help";
    case Korvel::Command::Version:
      return "version";
    case Korvel::Command::Types:
      return "types";
    case Korvel::Command::Build:
      return "build";
    case Korvel::Command::List:
      return "list";
    case Korvel::Command::Open:
      return "open";
    case Korvel::Command::Import:
      return "import";
    case Korvel::Command::Undo:
      return "undo";
    case Korvel::Command::Return:
      return "return";
    case Korvel::Command::Verify:
      return "verify";
    case Korvel::Command::Workspace:
      return "workspace";
  }
  return "";
}

// The JSON document of a run that failed: what went wrong, in the fields
// of the error (a usage error has a message instead).
void WriteJsonUsageError(const std::string& command, const Korvel::UsageError& error) {
  Korvel::Json document = Korvel::Json::MakeObject();
  if (!command.empty()) document.Set("command", command);
  Korvel::Json& failure = document.Set("error", Korvel::Json::MakeObject());
  failure.Set("kind", "usage");
  failure.Set("message", error.what());
  document.Set("status", kUsage);
  Korvel::WriteJson(document);
}

void WriteJsonFailure(const std::string& command, std::optional<std::int32_t> number,
                      const std::string& source, const std::string& description) {
  Korvel::Json document = Korvel::Json::MakeObject();
  document.Set("command", command);
  Korvel::Json& failure = document.Set("error", Korvel::Json::MakeObject());
  failure.Set("kind", "failure");
  failure.Set("number", number ? Korvel::Json(*number) : Korvel::Json());
  if (const auto code = number ? PackageCode(*number) : std::nullopt)
    failure.Set("code", static_cast<long long>(*code));
  failure.Set("source", source);
  failure.Set("description", description);
  document.Set("status", kFailure);
  Korvel::WriteJson(document);
}

// A package given as "-": standard input copied into the private temporary
// folder, which goes with everything in it when the run ends. Returns the
// copy's path.
std::string SpoolStandardInput(const Korvel::TempArea& tempArea) {
  if (isatty(STDIN_FILENO) == 1)
    throw Korvel::UsageError("\"-\" reads the package from standard input, which is a terminal");
  const std::filesystem::path copy = tempArea.Path() / "standard-input.lqp";
  std::FILE* out = std::fopen(copy.c_str(), "wb");
  if (out == nullptr)
    throw std::system_error(errno, std::generic_category(), "cannot spool standard input");
  char buffer[1 << 16];
  std::size_t n = 0;
  bool failed = false;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
    if (std::fwrite(buffer, 1, n, out) != n) failed = true;
  failed = failed || std::ferror(stdin) != 0;
  if (std::fclose(out) != 0 || failed)
    throw std::system_error(errno, std::generic_category(), "cannot spool standard input");
  Korvel::RememberTyped(copy.string(), "(standard input)");
  return copy.string();
}

// --out -: the package is built in the private temporary folder, under a
// name of korvel's own, and named "(standard output)" in messages; it is
// called after the project folder unless --name says otherwise, and the
// manifest copy, unless --contents places it, goes with the folder.
void StageStandardOutput(Korvel::BuildOptions& build, const Korvel::TempArea& tempArea) {
  if (build.name.empty()) {
    std::error_code error;
    std::filesystem::path project = std::filesystem::absolute(build.project, error).lexically_normal();
    if (!project.has_filename()) project = project.parent_path();
    build.name = project.filename().empty() ? "package" : project.filename().string();
  }
  build.out = (tempArea.Path() / "standard-output.lqp").string();
  Korvel::RememberTyped(build.out, "(standard output)");
}

// The command itself, in the supervised process.
int Work(Korvel::CommandLine line, Korvel::Console& console, const Korvel::TempArea& tempArea,
         Korvel::BuildUndo* undo) {
  int status = kFailure;
  bool spooled = false;
  try {
    for (std::string* package : {&line.list.package, &line.open.package})
      if (*package == "-") {
        *package = SpoolStandardInput(tempArea);
        spooled = true;
      }
    Korvel::Background background;
    if (isatty(STDIN_FILENO) == 1) {
      LqsPackage2::SetPromptHandler([&console, ask = LqsPackage2::TerminalPromptHandler()](
                                        const std::string& message, const std::string& title) {
        return console.Paused([&] { return ask(message, title); });
      });
    }
    // A command that did its work may still end with a status of its own.
    int done = 0;
    if (line.command == Korvel::Command::Build)
      Korvel::RunBuild(line.build, console, background, undo);
    else if (line.command == Korvel::Command::Open)
      Korvel::RunOpen(line.open, tempArea);
    else if (line.command == Korvel::Command::Import)
      done = line.import.dryRun ? Korvel::RunImportDryRun(line.import, console, tempArea.Path())
                                : Korvel::RunImport(line.import, console);
    else if (line.command == Korvel::Command::Undo)
      Korvel::RunUndo(line.undo, console);
    else if (line.command == Korvel::Command::Return)
      Korvel::RunReturn(line.returns, console, background, tempArea, *undo);
    else if (line.command == Korvel::Command::Verify)
      done = Korvel::RunVerify(line.list);
    else if (line.command == Korvel::Command::Workspace)
      Korvel::RunWorkspace(line.workspace);
    else
      Korvel::RunList(line.list);
    status = done;
    if (Korvel::JsonOutput() && spooled)
      if (Korvel::Json* package = Korvel::Report().Find("package"))
        package->Set("path", "-");
    if (Korvel::JsonOutput()) {
      Korvel::Report().Set("status", status);
      Korvel::WriteJson(Korvel::Report());
    }
  } catch (const Korvel::UsageError& error) {
    console.Error(Korvel::Shown(std::string(error.what())) + "\n" +
                  Korvel::UsageHint(error.Topic()));
    if (Korvel::JsonOutput()) WriteJsonUsageError(CommandName(line.command), error);
    status = kUsage;
  } catch (const LqsPackage2::AutomationError& error) {
    // A description may quote a name as it is; the terminal must not act on it.
    console.Error(Korvel::Shown(ErrorText(error)));
    if (Korvel::JsonOutput())
      WriteJsonFailure(CommandName(line.command), error.Number(),
                       error.Source().empty() ? std::string("LqsPackage2") : error.Source(),
                       error.Description());
  } catch (const std::exception& error) {
    console.Error(Korvel::Shown(std::string(error.what())));
    if (Korvel::JsonOutput())
      WriteJsonFailure(CommandName(line.command), std::nullopt, "korvel", error.what());
  }
  return Flushed(status);
}

int Run(const std::vector<std::string>& args) {
  Korvel::CommandLine line;
  try {
    line = Korvel::ParseCommandLine(args);
  } catch (const Korvel::UsageError& error) {
    std::fprintf(stderr, "korvel: %s\n%s",
                 Korvel::Shown(Korvel::WithoutSecrets(error.what())).c_str(),
                 Korvel::UsageHint(error.Topic()).c_str());
    // The line may be wrong before its --json is reached: any --json among
    // the options asks for the document.
    for (const std::string& arg : args) {
      if (arg == "--") break;
      if (arg == "--json") {
        WriteJsonUsageError(args[0].rfind('-', 0) == 0 ? std::string() : args[0], error);
        break;
      }
    }
    return kUsage;
  }
  Korvel::SetJsonOutput(line.json);
  // As an archiver does: a package is no text for a terminal.
  if (line.command == Korvel::Command::Build && line.build.toStandardOutput &&
      !line.build.dryRun && isatty(STDOUT_FILENO) == 1) {
    std::fprintf(stderr,
                 "korvel: refusing to write the package to standard output, which is a "
                 "terminal; redirect it to a file or a pipe\n%s",
                 Korvel::UsageHint("build").c_str());
    return kUsage;
  }
  // Messages name the paths given as they were typed.
  for (const std::string* typed :
       {&line.build.project, &line.build.out, &line.build.workspace, &line.build.contents,
        &line.list.package, &line.open.package, &line.open.contents, &line.open.workspace,
        &line.import.package, &line.import.workspace, &line.import.projectFolder,
        &line.import.backup, &line.undo.backup, &line.undo.workspace, &line.returns.workspace,
        &line.returns.request, &line.returns.out, &line.workspace.from, &line.workspace.to})
    if (*typed != "-") Korvel::RememberTyped(*typed);
  Korvel::Report().Set("command", CommandName(line.command));
  switch (line.command) {
    case Korvel::Command::Help:
      if (line.json) {
        Korvel::Report().Set("topic", line.helpTopic);
        Korvel::Report().Set("usage", Korvel::UsageText(line.helpTopic));
        Korvel::Report().Set("status", 0);
        Korvel::WriteJson(Korvel::Report());
      } else {
        std::fputs(Korvel::UsageText(line.helpTopic), stdout);
      }
      return 0;
    case Korvel::Command::Version: {
      const std::string version = LqsPackage2::Package::Create()->PackageDllVersion();
      if (line.json) {
        Korvel::Report().Set("version", version);
        Korvel::Report().Set("status", 0);
        Korvel::WriteJson(Korvel::Report());
      } else {
        std::printf("korvel %s\n", version.c_str());
      }
      return 0;
    }
    case Korvel::Command::Types:
      Korvel::RunTypes(line.markdown);
      return 0;
    case Korvel::Command::Build:
    case Korvel::Command::List:
    case Korvel::Command::Open:
    case Korvel::Command::Import:
    case Korvel::Command::Undo:
    case Korvel::Command::Return:
    case Korvel::Command::Verify:
    case Korvel::Command::Workspace:
      break;
  }

  Korvel::Console console(
      (line.command == Korvel::Command::Build && line.build.quiet) ||
          (line.command == Korvel::Command::Import && line.import.quiet) ||
          (line.command == Korvel::Command::Undo && line.undo.quiet) ||
          (line.command == Korvel::Command::Return && line.returns.quiet),
      (line.command == Korvel::Command::Build && line.build.verbose) ||
          (line.command == Korvel::Command::Import && line.import.verbose) ||
          (line.command == Korvel::Command::Undo && line.undo.verbose) ||
          (line.command == Korvel::Command::Return && line.returns.verbose));
  try {
    Korvel::TempArea tempArea;
    if (line.command == Korvel::Command::Build && line.build.toStandardOutput)
      StageStandardOutput(line.build, tempArea);
    std::optional<Korvel::BuildUndo> undo;
    // A dry run writes nothing, so there is nothing to put back.
    if (line.command == Korvel::Command::Build && !line.build.dryRun)
      undo.emplace(Korvel::ResolvePaths(line.build));
    if (line.command == Korvel::Command::Return)
      undo.emplace(Korvel::ResolvePaths(line.returns));
    const int status =
        Korvel::Supervised([&] { return Work(line, console, tempArea, undo ? &*undo : nullptr); });
    if (undo) undo->Finish(status);
    return status;
  } catch (const LqsPackage2::AutomationError& error) {
    console.Error(Korvel::Shown(ErrorText(error)));
    if (line.json)
      WriteJsonFailure(CommandName(line.command), error.Number(),
                       error.Source().empty() ? std::string("LqsPackage2") : error.Source(),
                       error.Description());
  } catch (const std::exception& error) {
    console.Error(Korvel::Shown(std::string(error.what())));
    if (line.json) WriteJsonFailure(CommandName(line.command), std::nullopt, "korvel", error.what());
  }
  return kFailure;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe (korvel list | head) must not kill the process before it
  // has removed its temporary folder; the failed write is seen below, and
  // the process then ends by SIGPIPE all the same.
  std::signal(SIGPIPE, SIG_IGN);
  // A package of 100,000 files is millions of small objects made and freed
  // together. The allocator's fast bins would keep every freed one apart,
  // and sweep them all into the free lists whenever a large block is freed
  // or asked for; without them a freed object joins its neighbours at once.
  mallopt(M_MXFAST, 0);
  // Each deflate worker would get an arena of its own, whose freed room the
  // other threads cannot use; the workers allocate little once their jobs'
  // buffers are recycled, so one arena for all costs no speed. It saves some
  // 70 MB of a 100,000-file build's resident memory against an arena per
  // worker, and 8 MB against two: the last large members' buffers then reuse
  // what the main thread freed of the container archives.
  mallopt(M_ARENA_MAX, 1);
  // Without TZ the C library looks at the local time zone file again at
  // every conversion of a time, and reading a container archive converts
  // the time of each of its members: named once here, the zone is read
  // once. The same file, so the same zone.
  setenv("TZ", ":/etc/localtime", 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  // A password typed into a connection text is korvel's to use, not the
  // process list's to show.
  Korvel::HidePasswordsInArguments(argc, argv);
  const int status = Flushed(Run(args));
  if (status == kClosedPipe) {
    // Ended as the signal would have ended it, once the temporary folder is
    // gone, so that a shell or a caller sees the same as for other tools.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  return status;
}
