// The guide's smaller examples, one function each: the table of path roots,
// the prompt hook, the error numbers, and a project database of the host's
// own plugged in behind the library's interfaces.
//
//   host_hooks <empty host folder to work in>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <LqsPackage2/AutomationError.h>
#include <LqsPackage2/Enumerations.h>
#include <LqsPackage2/LqsDb.h>
#include <LqsPackage2/Package.h>
#include <LqsPackage2/PackageErrors.h>
#include <LqsPackage2/PathMapping.h>
#include <LqsPackage2/Prompt.h>
#include <LqsPackage2/Workspace.h>
#include <LqsPackage2/modGeneral.h>

using namespace LqsPackage2;
namespace fs = std::filesystem;

namespace {

bool Check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "host_hooks: %s\n", what);
  return ok;
}

// [paths]
bool Paths(const fs::path& root) {
  // By default Z: is the host's /: every host path has a Windows text.
  bool ok = Check(PathMapping::FromHost("/srv/proj/a.txt") == "Z:\\srv\\proj\\a.txt", "FromHost");
  ok &= Check(PathMapping::ToHost("Z:\\srv\\proj\\a.txt") == "/srv/proj/a.txt", "ToHost");

  // A drive or share of the host's choosing, e.g. what a peer's manifest
  // names. The table is the process's, so save and restore it around a change.
  const auto saved = PathMapping::Snapshot();
  PathMapping::Map("P:", root.string());
  PathMapping::Map("\\\\fileserver\\projects", (root / "share").string());
  ok &= Check(PathMapping::ToHost("p:\\de\\readme.txt") == (root / "de/readme.txt").string(),
              "a mapped drive");
  ok &= Check(PathMapping::ToHost("\\\\FILESERVER\\Projects\\x") == (root / "share/x").string(),
              "a mapped share");
  // The longest mapped folder wins when a host path is turned back.
  ok &= Check(PathMapping::FromHost((root / "share/x").string()) == "\\\\fileserver\\projects\\x",
              "FromHost picks the longest root");
  // Unmapped roots do not exist; ".." cannot climb above a root.
  ok &= Check(!PathMapping::ToHost("Q:\\x"), "an unmapped drive");
  ok &= Check(!PathMapping::ToHost("P:\\..\\etc\\passwd"), "a climb above the root");
  PathMapping::Restore(saved);
  return ok;
}
// [paths]

// [prompts]
bool Prompts() {
  // Without a handler every question answers Abort, so nothing is skipped
  // silently. A host installs one per thread.
  bool ok = Check(AskAbortRetryIgnore("Cannot lock x.doc", "LqsPackage2") == PromptAnswer::Abort,
                  "no handler answers Abort");
  int asked = 0;
  SetPromptHandler([&asked](const std::string& message, const std::string& title) {
    ++asked;
    std::printf("[%s] %s -> Ignore\n", title.c_str(), message.c_str());
    return PromptAnswer::Ignore;
  });
  ok &= Check(AskAbortRetryIgnore("Cannot lock x.doc", "LqsPackage2") == PromptAnswer::Ignore,
              "the handler's answer");
  SetPromptHandler({});  // removes it
  return ok && Check(asked == 1, "the handler was asked once");
}
// [prompts]

// [errors]
// A package error's number is its code plus 0x80040000, read as a signed
// 32-bit number: PackageErrorNumber gives it for a code.
bool Errors() {
  auto package = Package::Create();
  try {
    package->BuildPackage("Z:\\tmp\\x.lqp", "Z:\\tmp\\x.xml");  // use state 0: refused
    return Check(false, "BuildPackage in use state 0 was not refused");
  } catch (const AutomationError& e) {
    const qsPackageError code = qsPackageErrorInvalidOperationForUse;
    std::printf("error %d (package error %d): %s\n", e.Number(), code, e.Description().c_str());
    return Check(e.Number() == PackageErrorNumber(code), "the package error code") &&
           Check(e.Description() == PackageErrorsApp().PackageErrorDescription(code),
                 "the description is the code's message");
  }
}
// [errors]

// [database]
// The library reaches the project database only through the interfaces of
// <LqsPackage2/LqsDb.h>. A host with a database of its own implements them;
// here a UserData of the host's names the sender and hands every other call
// on to the built-in workspace.
class HostUser : public LqsDb::UserData {
 public:
  explicit HostUser(LqsDb::UserDataPtr inner) : inner_(std::move(inner)) {}
  std::string UserName() const override { return "Pat (from the host's directory)"; }
  std::string UserEmail() const override { return "pat@example.org"; }
  LqsDb::ProjectPtr OpenProject(const std::string& id) override { return inner_->OpenProject(id); }
  LqsDb::ProjectPtr CreateProject(const std::string& folder, const std::string& dataFile) override {
    return inner_->CreateProject(folder, dataFile);
  }
  void SetLastProjectId(const std::string& id) override { inner_->SetLastProjectId(id); }
  std::string LastProjectId() const override { return inner_->LastProjectId(); }

 private:
  LqsDb::UserDataPtr inner_;
};

bool Database(const fs::path& root) {
  auto workspace = LqsDb::Workspace::Open(":memory:");
  LqsDb::ProjectSpec definition;
  definition.name = "Manuals";
  definition.folder = PathMapping::FromHost(root.string());
  definition.sourceLanguageId = 1033;
  const LqsDb::ProjectPtr project = workspace->CreateProject(definition);

  auto package = Package::Create();
  package->SetSystemDb(workspace->SystemDb());
  package->SetUserData(std::make_shared<HostUser>(workspace->UserData()));
  package->CreatePackage(project);
  return Check(package->SenderName() == "Pat (from the host's directory)", "the host's sender");
}
// [database]

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <empty folder>\n", argv[0]);
    return 2;
  }
  try {
    modGeneral::Main();
    const fs::path root = fs::absolute(argv[1]);
    const bool ok = Paths(root) & Prompts() & Errors() & Database(root);
    return ok ? 0 : 1;
  } catch (const AutomationError& e) {
    std::fprintf(stderr, "error %d: %s (%s)\n", e.Number(), e.Description().c_str(),
                 e.Source().c_str());
    return 1;
  }
}
