// korvel: builds a request package from a folder of documents, one subfolder
// per target language, through a workspace of its own; lists package files;
// opens and imports received packages and undoes their imports; answers an
// imported request with a return package.
//
//   korvel build --project <folder> --out <package file> [options]
//   korvel list <package file>
//   korvel open <package file> [--workspace <file>] | --contents <file>
//   korvel import <package file> --workspace <file> [options]
//   korvel undo --backup <file>
//   korvel return --workspace <file> --request <id or file> --out <file> [--recreate]
//   korvel help [command]
//
// Exit status: 0 success, 1 failure (a message with the error's number,
// description and source on standard error), 2 usage error, 128 + the
// signal's number when interrupted (130 for SIGINT, 143 for SIGTERM).

#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/prompt/Prompt.h"
#include "src/package/Package.h"
#include "src/support/modPackageErrors.h"
#include "tools/korvel/BuildCommand.h"
#include "tools/korvel/Console.h"
#include "tools/korvel/ImportCommand.h"
#include "tools/korvel/ListCommand.h"
#include "tools/korvel/OpenCommand.h"
#include "tools/korvel/Options.h"
#include "tools/korvel/ReturnCommand.h"
#include "tools/korvel/UndoCommand.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

// "error 70: Permission denied: ... (source: ...)". Package errors carry
// their code above 0x80040000; they are shown as that code.
std::string ErrorText(const LqsPackage2::AutomationError& error) {
  const std::int64_t base = LqsPackage2::modPackageErrors::kObjectErrorBase;
  const std::int64_t code = static_cast<std::int64_t>(error.Number()) - base;
  std::string number = std::to_string(error.Number());
  if (error.Number() < 0 && code >= 0 && code <= 0xFFFF) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08" PRIX32, static_cast<std::uint32_t>(error.Number()));
    number = std::to_string(code) + " (" + hex + ")";
  }
  std::string text = "error " + number + ": " + error.Description();
  text +=
      " (source: " + (error.Source().empty() ? std::string("LqsPackage2") : error.Source()) + ")";
  return text;
}

// The command itself, in the supervised process.
int Work(const Korvel::CommandLine& line, Korvel::Console& console,
         const Korvel::TempArea& tempArea, Korvel::BuildUndo* undo) {
  int status = kFailure;
  try {
    Korvel::Background background;
    if (isatty(STDIN_FILENO) == 1) {
      LqsPackage2::SetPromptHandler([&console, ask = LqsPackage2::TerminalPromptHandler()](
                                        const std::string& message, const std::string& title) {
        return console.Paused([&] { return ask(message, title); });
      });
    }
    if (line.command == Korvel::Command::Build)
      Korvel::RunBuild(line.build, console, background, tempArea, *undo);
    else if (line.command == Korvel::Command::Open)
      Korvel::RunOpen(line.open, tempArea);
    else if (line.command == Korvel::Command::Import)
      Korvel::RunImport(line.import, console);
    else if (line.command == Korvel::Command::Undo)
      Korvel::RunUndo(line.undo, console);
    else if (line.command == Korvel::Command::Return)
      Korvel::RunReturn(line.returns, console, background, tempArea, *undo);
    else
      Korvel::RunList(line.list);
    status = 0;
  } catch (const Korvel::UsageError& error) {
    console.Error(Korvel::Shown(std::string(error.what())) + "\n" +
                  Korvel::UsageHint(error.Topic()));
    status = kUsage;
  } catch (const LqsPackage2::AutomationError& error) {
    // A description may quote a name as it is; the terminal must not act on it.
    console.Error(Korvel::Shown(ErrorText(error)));
  } catch (const std::exception& error) {
    console.Error(Korvel::Shown(std::string(error.what())));
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return status == 0 ? kFailure : status;
  return status;
}

int Run(const std::vector<std::string>& args) {
  Korvel::CommandLine line;
  try {
    line = Korvel::ParseCommandLine(args);
  } catch (const Korvel::UsageError& error) {
    std::fprintf(stderr, "korvel: %s\n%s", Korvel::Shown(std::string(error.what())).c_str(),
                 Korvel::UsageHint(error.Topic()).c_str());
    return kUsage;
  }
  switch (line.command) {
    case Korvel::Command::Help:
      std::fputs(Korvel::UsageText(line.helpTopic), stdout);
      return 0;
    case Korvel::Command::Version:
      std::printf("korvel %s\n", LqsPackage2::Package::Create()->PackageDllVersion().c_str());
      return 0;
    case Korvel::Command::Build:
    case Korvel::Command::List:
    case Korvel::Command::Open:
    case Korvel::Command::Import:
    case Korvel::Command::Undo:
    case Korvel::Command::Return:
      break;
  }

  Korvel::Console console((line.command == Korvel::Command::Build && line.build.quiet) ||
                          (line.command == Korvel::Command::Import && line.import.quiet) ||
                          (line.command == Korvel::Command::Undo && line.undo.quiet) ||
                          (line.command == Korvel::Command::Return && line.returns.quiet));
  try {
    Korvel::TempArea tempArea;
    std::optional<Korvel::BuildUndo> undo;
    if (line.command == Korvel::Command::Build) undo.emplace(Korvel::ResolvePaths(line.build));
    if (line.command == Korvel::Command::Return)
      undo.emplace(Korvel::ResolvePaths(line.returns));
    const int status =
        Korvel::Supervised([&] { return Work(line, console, tempArea, undo ? &*undo : nullptr); });
    if (undo) undo->Finish(status);
    return status;
  } catch (const std::exception& error) {
    console.Error(error.what());
  }
  return kFailure;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe (korvel list | head) must not kill the process before it
  // has removed its temporary folder; the failed write is seen below.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = Run(args);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return status == 0 ? kFailure : status;
  return status;
}
