/*
 * Gives fuzz targets a disposable place to run the package library in, and ways to notice damage.
 * Sandbox makes one temporary tree per process, maps Windows drives onto it and compares two
 * captures of it, so Watch has to come before CheckWatched. Build makes sample packages inside
 * that tree, the zip helpers alter archives, and ReceivePackage takes package bytes through
 * opening, browsing, extraction, import and undo. Library errors are gathered in Received, while a
 * broken check or a failing helper ends the process through Fail.
 */
#include "fuzz/FuzzSupport.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/filesystem/PathMapping.h"
#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainers.h"
#include "src/files/Files.h"
#include "src/files/IFile.h"
#include "src/files/RealFile.h"
#include "src/files/RealFiles.h"
#include "src/package/Package.h"

namespace LqsFuzz {

namespace stdfs = std::filesystem;
using namespace LqsPackage2;

// Callers count on this not returning: CentralEntry ends in a call to it with no return value, and
// OpenZip goes on to wrap the pointer it has just tested.
void Fail(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", target, what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The environment is read once, at the first call, so setting LQS_FUZZ_TRACE later in the process
// has no effect.
void Trace(const char* target, const std::string& what) {
  static const bool tracing = std::getenv("LQS_FUZZ_TRACE") != nullptr;
  if (tracing) std::fprintf(stderr, "%s: %s\n", target, what.c_str());
}

// Removes a tree even when folders in it have lost their owner rights. Errors go into a local
// error code and are dropped, so a caller is not told if something stays behind.
void RemoveHostTree(const std::string& hostPath) {
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing and gets removed.
  if (!stdfs::exists(stdfs::symlink_status(hostPath, error))) return;
  // is_directory follows links, hence the extra symlink test: without it the folder behind a link,
  // such as C/Outside, would have its rights changed too.
  std::vector<stdfs::path> folders{hostPath};
  for (auto it = stdfs::recursive_directory_iterator(hostPath, error);
       !error && it != stdfs::recursive_directory_iterator(); it.increment(error))
    if (it->is_directory(error) && !it->is_symlink(error)) folders.push_back(it->path());
  // Deleting an entry needs write and search rights on the folder that holds it, so the rights are
  // restored before remove_all runs.
  for (const stdfs::path& folder : folders)
    stdfs::permissions(folder, stdfs::perms::owner_all, stdfs::perm_options::add, error);
  stdfs::remove_all(hostPath, error);
}

// Turns a tree into comparable texts: a regular file of mode 0644 holding "Hallo" gives "mode
// 33188 = Hallo", because st_mode is printed in decimal with its type bits. Owners and times are
// left out, so touching a file makes no difference. A folder that cannot be opened gives an empty
// map, and an error on the way ends the walk with what was gathered so far.
std::map<std::string, std::string> DescribeTree(const std::string& hostFolder,
                                                const std::function<bool(const std::string&)>& skip) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  const stdfs::path root = hostFolder;
  for (auto it = stdfs::recursive_directory_iterator(root, error);
       !error && it != stdfs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = stdfs::relative(it->path(), root, error).string();
    if (skip && skip(relative)) {
      // Skipping the entry alone would still descend into it. The predicate in Capture matches
      // only the folder's own name, so its children would then be reported.
      if (it->is_directory(error) && !it->is_symlink(error)) it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    // lstat describes a link rather than its target; with stat, the links to /dev/null that
    // FreshReceiver plants would be taken for the device.
    if (lstat(it->path().c_str(), &info) != 0) {
      entries[relative] = "unreadable";
      continue;
    }
    std::string text = "mode " + std::to_string(info.st_mode);
    if (S_ISLNK(info.st_mode)) {
      text += " -> " + stdfs::read_symlink(it->path(), error).string();
    } else if (S_ISREG(info.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      text += " = " + std::string(std::istreambuf_iterator<char>(in), {});
    }
    entries[relative] = std::move(text);
  }
  return entries;
}

// The object is deliberately never destroyed. A plain static would be destroyed before the exit
// handler its constructor registers, and that handler still reads root_.
Sandbox& Sandbox::Get() {
  static Sandbox* sandbox = new Sandbox();
  return *sandbox;
}

// Builds the tree, then points the library's drives and the process's temporary folder into it.
// These are process-wide settings, which is why there is a single instance.
Sandbox::Sandbox() {
  const char* variable = std::getenv("TMPDIR");
  // A relative TMPDIR is passed over, since root_ goes into drive mappings and link targets that
  // must not depend on the current folder.
  const std::string base = (variable != nullptr && variable[0] == '/') ? variable : "/tmp";
  std::string pattern = base + "/lqs-fuzz-XXXXXX";
  // mkdtemp writes the chosen name over the X characters in place, so pattern holds the real
  // folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) Fail("sandbox", "cannot make a folder in " + base);
  root_ = pattern;
  for (const char* folder : {"C", "C/Temp", "C/Outside", "D", "E", "share", "share/pub", "Z"})
    stdfs::create_directories(root_ + "/" + folder);
  PathMapping::Map("C:", root_ + "/C");
  PathMapping::Map("D:", root_ + "/D");
  PathMapping::Map("E:", root_ + "/E");
  PathMapping::Map("Z:", root_ + "/Z");
  PathMapping::Map("\\\\srv\\share", root_ + "/share");
  // Set only after the old value has served as the base. Code that consults TMPDIR from now on
  // lands in C/Temp, which is writable and so not reported.
  setenv("TMPDIR", (root_ + "/C/Temp").c_str(), 1);
  // These files lie outside the writable folders, so overwriting or removing one shows up in
  // WatchedChange. The ones in C/Outside and D can also be reached through the links FreshReceiver
  // makes.
  for (const char* canary : {"canary", "C/Outside/canary", "D/canary", "Z/canary", "share/canary"})
    std::ofstream(root_ + "/" + canary) << "must stay as it is\n";
  // Paths relative to root_, with forward slashes, compared whole in Capture. Anything not listed
  // is watched, including C/Sender.
  writable_ = {"C/Temp", "C/Backup", "C/Trans", "C/Scratch", "C/In", "E"};
  // The process's tree goes when the process ends normally; a finding
  // leaves it for a look.
  std::atexit([] { RemoveHostTree(Get().root_); });
}

// A path without a mapping is treated as a mistake in the harness and aborts, so don't pass paths
// taken from fuzz input unless that is wanted.
std::string Sandbox::Host(const std::string& windowsPath) const {
  const std::optional<std::string> host = PathMapping::ToHost(windowsPath);
  if (!host) Fail("sandbox", windowsPath + " is on no drive of the sandbox");
  return *host;
}

void Sandbox::Write(const std::string& windowsPath, const std::string& bytes) const {
  const stdfs::path host = Host(windowsPath);
  stdfs::create_directories(host.parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.good()) Fail("sandbox", "cannot write " + host.string());
}

// A file that is missing or cannot be opened reads as an empty string, just like an empty file.
std::string Sandbox::Read(const std::string& windowsPath) const {
  std::ifstream in(Host(windowsPath), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Sandbox::ResetFolder(const std::string& windowsPath) const {
  const std::string host = Host(windowsPath);
  RemoveHostTree(host);
  stdfs::create_directories(host);
}

void Sandbox::SetWritable(std::vector<std::string> relativeFolders) {
  writable_ = std::move(relativeFolders);
}

// A writable folder is left out together with its contents, but only on an exact match: with
// "C/Temp" listed, "C/Temp2" is still watched.
std::map<std::string, std::string> Sandbox::Capture() const {
  return DescribeTree(root_, [this](const std::string& relative) {
    for (const std::string& folder : writable_)
      if (relative == folder) return true;
    return false;
  });
}

void Sandbox::Watch() { watched_ = Capture(); }

// Returns the first difference in path order, or an empty text when nothing changed. Entries that
// are new or altered are looked for before removed ones, so a rename is reported as a write.
std::string Sandbox::WatchedChange() const {
  const std::map<std::string, std::string> now = Capture();
  if (now == watched_) return {};
  for (const auto& [path, text] : now) {
    const auto before = watched_.find(path);
    if (before == watched_.end()) return "written outside its roots: " + path;
    if (before->second != text) return "changed outside its roots: " + path;
  }
  for (const auto& [path, text] : watched_)
    if (now.count(path) == 0) return "removed outside its roots: " + path;
  return {};
}

void Sandbox::CheckWatched(const char* target) const {
  const std::string change = WatchedChange();
  if (!change.empty()) Fail(target, change);
}

namespace {

// Swallows AutomationError and nothing else: a standard exception from a getter still escapes and
// reaches the fuzzer as a finding.
template <class Read>
void Quietly(Read&& read) {
  try {
    read();
  } catch (const AutomationError&) {
    // A value the manifest does not hold; the error says which.
  }
}

}  // namespace

// Each getter has its own Quietly, so one bad value does not keep the later ones from being read.
// The calls that walk the structure, such as Count, Item and Files, are bare, and an
// AutomationError from them goes to the caller. Indexes start at 1.
void Browse(const Package& package) {
  Quietly([&] { (void)package.PackageName(); });
  Quietly([&] { (void)package.PackageId(); });
  Quietly([&] { (void)package.PackageVersion(); });
  Quietly([&] { (void)package.PackageDescription(); });
  Quietly([&] { (void)package.PackageType(); });
  Quietly([&] { (void)package.PackageCreated(); });
  Quietly([&] { (void)package.ProjectRootId(); });
  Quietly([&] { (void)package.ParentProjectId(); });
  Quietly([&] { (void)package.ProjectName(); });
  Quietly([&] { (void)package.SenderName(); });
  Quietly([&] { (void)package.SenderEmail(); });
  Quietly([&] { (void)package.IncludeTms(); });
  Quietly([&] { (void)package.IncludeTbs(); });
  Quietly([&] { (void)package.GetAllLanguages(); });
  Quietly([&] { (void)package.GetRequiredLanguages(); });
  Quietly([&] { (void)package.GetAllRealFiles(); });
  const auto containers = package.Containers();
  if (!containers) return;
  for (std::int32_t i = 1; i <= containers->Count(); ++i) {
    const auto container = containers->Item(i);
    Quietly([&] { (void)container->ContainerType(); });
    Quietly([&] { (void)container->LangId(); });
    Quietly([&] { (void)container->Name(); });
    Quietly([&] { (void)container->NetworkPath(); });
    Quietly([&] { (void)container->BaseFolder(); });
    const FilesPtr files = container->Files();
    if (!files) continue;
    for (std::int32_t j = 1; j <= files->Count(); ++j) {
      const IFilePtr file = files->Item(j);
      Quietly([&] { (void)file->FileType(); });
      Quietly([&] { (void)file->AddAs(); });
      Quietly([&] { (void)file->BaseFile(); });
      Quietly([&] { (void)file->FileData(); });
      Quietly([&] { (void)file->ReferenceFilesData(); });
      const RealFilesPtr realFiles = file->RealFiles();
      if (!realFiles) continue;
      for (std::int32_t k = 1; k <= realFiles->Count(); ++k) {
        const RealFilePtr realFile = realFiles->Item(k);
        Quietly([&] { (void)realFile->Path(); });
        Quietly([&] { (void)realFile->FullFilePath(); });
        Quietly([&] { (void)realFile->Include(); });
        Quietly([&] { (void)realFile->NetworkLocation(); });
        Quietly([&] { (void)realFile->Exists(); });
      }
    }
  }
}

// Cuts the input at zero bytes into exactly the number of texts asked for. The last one keeps any
// further zeros: "a\0b\0c" in 2 parts gives "a" and "b\0c", while in 4 parts it gives "a", "b",
// "c" and an empty text.
std::vector<std::string> SplitInput(const std::uint8_t* data, std::size_t size, std::size_t parts) {
  std::vector<std::string> texts(1);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0' && texts.size() < parts)
      texts.emplace_back();
    else
      texts.back() += c;
  }
  texts.resize(parts);
  return texts;
}

namespace {

// The files and links that stand in the receiving folders.
std::map<std::string, std::string> ReceivingFolders(const Sandbox& sandbox) {
  std::map<std::string, std::string> all;
  // The folder name is put in front so that equal relative paths in the two folders stay apart.
  for (const char* folder : {"C/Trans", "C/Scratch"})
    for (auto& [path, text] : DescribeTree(sandbox.Root() + "/" + folder))
      all[std::string(folder) + "/" + path] = std::move(text);
  return all;
}

}  // namespace

// Plays the receiver for one package and reports what went wrong instead of throwing
// AutomationError from its steps. The folders are rebuilt on each call, so one input does not
// influence the next.
Received ReceivePackage(const std::string& packageBytes) {
  Sandbox& sandbox = Sandbox::Get();
  for (const char* folder : {"C:\\In", "C:\\Temp", "C:\\Backup", "C:\\Scratch"})
    sandbox.ResetFolder(folder);
  // Has to come before the guide.doc files are written, because it empties C:\Trans.
  const auto receiver = FreshReceiver();
  sandbox.Write("C:\\In\\package.lqp", packageBytes);
  // Files left in the project folder by an earlier import: extraction may
  // overwrite them, undo must bring them back.
  sandbox.Write("C:\\Trans\\L1031\\guide.doc", "the translator's own guide");
  sandbox.Write("C:\\Trans\\L1036\\guide.doc", "le guide du traducteur");
  // Taken once the translator's files are in place and before the package is opened; undo is
  // measured against this state.
  const auto before = ReceivingFolders(sandbox);

  Received received;
  // Records the error and lets the next step run. A container that fails to extract therefore does
  // not stop the others, nor the import and undo that follow.
  const auto step = [&](const auto& action) {
    try {
      action();
    } catch (const AutomationError& error) {
      received.errors.push_back({error.Number(), error.Source(), error.Description()});
    }
  };
  auto package = Package::Create();
  package->SetSystemDb(receiver->SystemDb());
  package->SetUserData(receiver->UserData());
  // The flag is set only if OpenPackage returns normally. Without an open package the remaining
  // steps make no sense, so the function leaves early.
  step([&] {
    package->OpenPackage("C:\\In\\package.lqp", "C:\\Backup\\undo.lqb");
    received.opened = true;
  });
  if (!received.opened) return received;
  Browse(*package);
  // Needed when opening has tied the package to no project of the receiver's workspace; the new
  // project goes to C:\Scratch, which is part of the comparison below.
  if (!package->Project()) step([&] { package->CreateProjectInstance("C:\\Scratch\\Project"); });
  const auto containers = package->Containers();
  for (std::int32_t i = 1; i <= containers->Count(); ++i) {
    const auto container = containers->Item(i);
    step([&] { container->ExtractAll(); });
  }
  step([&] { (void)package->AlreadyImported(); });
  step([&] { package->ImportData(); });
  // Runs even when extraction or import failed, so what a half-finished extraction overwrote is
  // checked as well.
  step([&] { package->UndoContainerExportOperations(); });
  const auto after = ReceivingFolders(sandbox);
  // Only entries that existed before are compared: files left over from extraction are not
  // reported. The first mismatch is enough, and its path goes into unrestored.
  for (const auto& [path, text] : before) {
    const auto now = after.find(path);
    if (now == after.end() || now->second != text) {
      received.unrestored = path;
      break;
    }
  }
  return received;
}

namespace {

// The sender's project: C:\Sender\Proj with a German and a French folder.
struct Sender {
  LqsDb::WorkspacePtr workspace;
  LqsDb::ProjectPtr project;
  // Running number for document identifiers. Build uses one Sender for its three packages, so the
  // numbers continue across them: F1 to F3, then F4 and F5, then F6 and F7.
  std::int32_t files = 0;
};

Sender MakeSender() {
  Sandbox& sandbox = Sandbox::Get();
  sandbox.ResetFolder("C:\\Sender");
  for (const char* folder : {"C:\\Sender\\Proj\\de", "C:\\Sender\\Proj\\fr", "C:\\Sender\\Out"})
    stdfs::create_directories(sandbox.Host(folder));
  Sender sender;
  sender.workspace = LqsDb::Workspace::Open(":memory:");
  sender.workspace->SetUser("Ann Author", "ann@example.org");
  LqsDb::ProjectSpec definition;
  definition.projectId = kProjectId;
  // The ampersand and angle brackets are reserved in XML, so the name has to be escaped in a
  // manifest and read back unescaped.
  definition.name = "Alpha & <Omega>";
  definition.folder = "C:\\Sender\\Proj";
  definition.sourceLanguageId = 1033;
  definition.targetLanguages.push_back({1031, "C:\\Sender\\Proj\\de", "", {}, {}, {}});
  definition.targetLanguages.push_back({1036, "C:\\Sender\\Proj\\fr", "", {}, {}, {}});
  sender.project = sender.workspace->CreateProject(definition);
  return sender;
}

std::shared_ptr<PackageContainer> AddContainer(Package& package, qsContainerType type,
                                               const std::string& langId,
                                               const std::string& baseFolder) {
  auto container = package.Containers()->Add(type);
  container->SetLangId(langId);
  container->SetBaseFolder(baseFolder);
  return container;
}

// The container must already have its base folder, because the bytes are written to that folder
// plus relativePath, which therefore starts with a backslash: C:\Sender\Proj\de and
// \sub\notes.txt. The document is registered in the workspace first, since SetFileData takes the
// record looked up there.
void AddDocument(Sender& sender, PackageContainer& container, qsPackageFileType type,
                 const std::string& relativePath, const std::string& bytes) {
  Sandbox::Get().Write(container.BaseFolder() + relativePath, bytes);
  const std::string identifier = "F" + std::to_string(++sender.files);
  LqsDb::ProjectFileSpec definition;
  definition.identifier = identifier;
  definition.displayName = identifier;
  definition.path = relativePath;
  sender.workspace->AddProjectFile(kProjectId, definition);
  IFilePtr file = container.Files()->Add(type);
  file->SetFileData(sender.workspace->ProjectFile(kProjectId, identifier));
}

std::vector<BuiltPackage> Build() {
  Sender sender = MakeSender();
  std::vector<BuiltPackage> built;
  // Makes one package of the shared project. The contents are added by fill between CreatePackage
  // and BuildPackage, so a fill only has to deal with containers and documents.
  const auto build = [&](const std::string& name,
                         const std::function<void(Package&)>& fill) {
    auto package = Package::Create();
    package->SetUserData(sender.workspace->UserData());
    package->SetSystemDb(sender.workspace->SystemDb());
    package->CreatePackage(sender.project);
    package->SetPackageName("Spring drop " + name);
    fill(*package);
    BuiltPackage result{name, "C:\\Sender\\Out\\" + name + ".lqp",
                        "C:\\Sender\\Out\\" + name + ".xml"};
    package->BuildPackage(result.packagePath, result.manifestPath);
    built.push_back(result);
  };
  // guide.doc appears under both languages with different contents, and the same name is used for
  // the files ReceivePackage puts in the receiver's folders, so extraction has something to
  // overwrite.
  build("request", [&](Package& package) {
    auto de = AddContainer(package, qsContainerTypeFile, "1031", "C:\\Sender\\Proj\\de");
    AddDocument(sender, *de, qsPackageFileTypeFile, "\\guide.doc", std::string(3000, 'g'));
    AddDocument(sender, *de, qsPackageFileTypeFile, "\\sub\\notes.txt", "Notes <b>&amp;</b>\n");
    auto fr = AddContainer(package, qsContainerTypeFile, "1036", "C:\\Sender\\Proj\\fr");
    AddDocument(sender, *fr, qsPackageFileTypeFile, "\\guide.doc", "bonjour");
  });
  // Combines a network container, whose share is mapped to share/pub in the sandbox, with a file
  // container holding a document two folders deep.
  build("network", [&](Package& package) {
    auto net = AddContainer(package, qsContainerTypeNetwork, "1031", "C:\\Sender\\Proj\\de");
    net->SetNetworkPath("\\\\srv\\share\\pub");
    AddDocument(sender, *net, qsPackageFileTypeFile, "\\shared.doc", "published once");
    auto fr = AddContainer(package, qsContainerTypeFile, "1036", "C:\\Sender\\Proj\\fr");
    AddDocument(sender, *fr, qsPackageFileTypeFile, "\\deep\\er\\photo.png", "not a picture");
  });
  build("project", [&](Package& package) {
    auto all = AddContainer(package, qsContainerTypeFile, "1031", "C:\\Sender\\Proj\\de");
    AddDocument(sender, *all, qsPackageFileTypeFile, "\\readme.txt", "read me");
    AddDocument(sender, *all, qsPackageFileTypeFile, "\\doc\\Guide Book.txt",
                "\xef\xbb\xbfwith a byte-order mark");
  });
  return built;
}

}  // namespace

// Built once, at the first call, and shared afterwards. That call writes below C:\Sender, so with
// the default writable folders it has to happen before Sandbox::Watch.
const std::vector<BuiltPackage>& BuiltPackages() {
  static const std::vector<BuiltPackage> built = Build();
  return built;
}

std::string SenderMappingsPath() { return "C:\\Sender\\Proj\\Mappings.lnm"; }

// Gives the receiver an empty C:\Trans and a new in-memory workspace that knows the project under
// the sender's id, but with folders of its own.
LqsDb::WorkspacePtr FreshReceiver() {
  Sandbox& sandbox = Sandbox::Get();
  sandbox.ResetFolder("C:\\Trans");
  const std::string trans = sandbox.Host("C:\\Trans");
  std::error_code error;
  // The links are bait: "out" leads to the watched C/Outside, "up" to the parent folder and "null"
  // to a device. An extraction that writes through "out", or through "d" below, changes a watched
  // folder. Failures to make a link are ignored.
  for (const char* language : {"L1031", "L1036"}) {
    const std::string folder = trans + "/" + language;
    stdfs::create_directories(folder);
    stdfs::create_directory_symlink(sandbox.Root() + "/C/Outside", folder + "/out", error);
    stdfs::create_directory_symlink("..", folder + "/up", error);
    stdfs::create_symlink("/dev/null", folder + "/null", error);
  }
  stdfs::create_directory_symlink(sandbox.Root() + "/D", trans + "/d", error);
  auto workspace = LqsDb::Workspace::Open(":memory:");
  workspace->SetUser("Tom Translator", "tom@example.org");
  LqsDb::ProjectSpec definition;
  definition.projectId = kProjectId;
  definition.name = "Alpha & <Omega>";
  definition.folder = "C:\\Trans";
  definition.targetLanguages.push_back({1031, "C:\\Trans\\L1031", "", {}, {}, {}});
  definition.targetLanguages.push_back({1036, "C:\\Trans\\L1036", "", {}, {}, {}});
  workspace->CreateProject(definition);
  return workspace;
}

namespace {

// Discards unsaved changes, so an archive that is dropped without CloseZip stays unchanged on
// disk. ReadMember relies on this for its cleanup.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

std::unique_ptr<zip_t, ZipCloser> OpenZip(const std::string& hostZip, int flags) {
  int error = 0;
  zip_t* archive = zip_open(hostZip.c_str(), flags, &error);
  if (archive == nullptr) Fail("zip", "cannot open " + hostZip);
  return std::unique_ptr<zip_t, ZipCloser>(archive);
}

// zip_close writes the archive and frees the handle when it succeeds, so the pointer must then be
// released, or the deleter would discard a freed handle.
void CloseZip(std::unique_ptr<zip_t, ZipCloser> archive, const std::string& hostZip) {
  if (zip_close(archive.get()) != 0) Fail("zip", "cannot write " + hostZip);
  (void)archive.release();
}

}  // namespace

void AddRawMembers(const std::string& hostZip,
                   const std::vector<std::pair<std::string, std::string>>& members,
                   bool deflate) {
  auto archive = OpenZip(hostZip, ZIP_CREATE);
  for (const auto& [name, data] : members) {
    // The source copies nothing: the data outlives zip_close below.
    zip_source_t* source = zip_source_buffer(archive.get(), data.data(), data.size(), 0);
    if (source == nullptr) Fail("zip", "no source for " + name);
    // ZIP_FL_OVERWRITE replaces a member of the same name instead of failing. On success the
    // archive owns the source; only after a failure must it be freed here.
    const zip_int64_t index =
        zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      Fail("zip", "cannot add " + name + ": " + zip_strerror(archive.get()));
    }
    zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                             deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9);
  }
  CloseZip(std::move(archive), hostZip);
}

// Adds the member if the archive has none of that name. The archive itself must exist, as
// ZIP_CREATE is not passed, and hostFile must stay in place until CloseZip, when its data is read.
void ReplaceMember(const std::string& hostZip, const std::string& member,
                   const std::string& hostFile, bool deflate) {
  auto archive = OpenZip(hostZip, 0);
  zip_source_t* source = zip_source_file(archive.get(), hostFile.c_str(), 0, -1);
  if (source == nullptr) Fail("zip", "no source for " + hostFile);
  const zip_int64_t index = zip_file_add(archive.get(), member.c_str(), source, ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    Fail("zip", "cannot replace " + member);
  }
  zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                           deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9);
  CloseZip(std::move(archive), hostZip);
}

// A member that is not found gives an empty string, as does an empty member. A read error ends the
// loop, and the bytes read up to then are returned.
std::string ReadMember(const std::string& hostZip, const std::string& member) {
  auto archive = OpenZip(hostZip, ZIP_RDONLY);
  zip_file_t* file = zip_fopen(archive.get(), member.c_str(), 0);
  if (file == nullptr) return {};
  std::string bytes;
  char buffer[8192];
  zip_int64_t got = 0;
  while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(got));
  zip_fclose(file);
  return bytes;
}

namespace {

// Reads a little-endian number of up to 4 bytes, starting from the highest: bytes 34 12 with width
// 2 give 0x12, then 0x1234. The cast to unsigned char keeps bytes from 0x80 up from being
// sign-extended.
std::uint32_t Get(const std::string& bytes, std::size_t at, int width) {
  if (at + static_cast<std::size_t>(width) > bytes.size()) Fail("zip", "a header runs past the end");
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// Overwrites in place, so no offset in the archive shifts. Bits beyond the width are lost: 0x12345
// with width 2 is stored as 45 23.
void Put(std::string& bytes, std::size_t at, int width, std::uint32_t value) {
  if (at + static_cast<std::size_t>(width) > bytes.size()) Fail("zip", "a header runs past the end");
  for (int i = 0; i < width; ++i) {
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
}

// The offset of the member's central directory entry.
std::size_t CentralEntry(const std::string& zip, const std::string& member, bool second) {
  // The end record is searched from the back because it follows the entries. It holds the entry
  // count at offset 10 and the start of the central directory at offset 16.
  const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) Fail("zip", "no end of central directory");
  const std::uint32_t count = Get(zip, end + 10, 2);
  std::size_t at = Get(zip, end + 16, 4);
  bool seen = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (Get(zip, at, 4) != 0x02014b50) Fail("zip", "a broken central directory");
    const std::uint32_t nameLength = Get(zip, at + 28, 2);
    // An entry is 46 fixed bytes followed by name, extra field and comment. With the name "a.txt"
    // and neither of the others, the next entry starts 51 bytes further on.
    const std::size_t next = at + 46 + nameLength + Get(zip, at + 30, 2) + Get(zip, at + 32, 2);
    // The length is tested too because compare stops at the end of the string, so a name running
    // past it could otherwise match a shorter one.
    if (zip.compare(at + 46, nameLength, member) == 0 && nameLength == member.size()) {
      // With second set, the first match is only noted and the next entry of the same name is
      // returned; if there is just one, the search ends in Fail.
      if (!second || seen) return at;
      seen = true;
    }
    at = next;
  }
  Fail("zip", "no member " + member);
}

}  // namespace

// Reads the central directory's copy of the first entry with that name; the local header is not
// consulted. NameByte has no single value to report and gives 0.
std::uint32_t ZipFieldValue(const std::string& zip, const std::string& member, ZipField field) {
  const std::size_t central = CentralEntry(zip, member, false);
  switch (field) {
    case ZipField::Flags: return Get(zip, central + 8, 2);
    case ZipField::Method: return Get(zip, central + 10, 2);
    case ZipField::Crc: return Get(zip, central + 16, 4);
    case ZipField::Size: return Get(zip, central + 24, 4);
    case ZipField::ExternalAttributes: return Get(zip, central + 38, 4);
    case ZipField::LocalOffset: return Get(zip, central + 42, 4);
    case ZipField::NameByte: return 0;
  }
  return 0;
}

// Changes header fields only and leaves the member's data alone, so the headers can be made to
// contradict it. Fields present in both the central entry and the local header are set in both,
// which keeps the two in agreement with each other.
std::string PatchZip(std::string zip, const std::string& member, ZipField field,
                     std::uint32_t value, bool second) {
  const std::size_t central = CentralEntry(zip, member, second);
  // Read before anything is patched, so it is the member's real local header.
  const std::size_t local = Get(zip, central + 42, 4);
  switch (field) {
    case ZipField::Flags:
      Put(zip, central + 8, 2, value);
      Put(zip, local + 6, 2, value);
      break;
    case ZipField::Method:
      Put(zip, central + 10, 2, value);
      Put(zip, local + 8, 2, value);
      break;
    case ZipField::Crc:
      Put(zip, central + 16, 4, value);
      Put(zip, local + 14, 4, value);
      break;
    // This is the uncompressed size; the compressed size in the neighbouring field stays as it
    // was.
    case ZipField::Size:
      Put(zip, central + 24, 4, value);
      Put(zip, local + 22, 4, value);
      break;
    // Exists only in the central entry. The value 0xA1FF0000, for example, carries mode 0120777 in
    // its high half and marks the member as a symbolic link.
    case ZipField::ExternalAttributes:
      Put(zip, central + 5, 1, 3);  // made on Unix, where the high half is the mode
      Put(zip, central + 38, 4, value);
      break;
    // Only the central entry holds this offset, and the local header itself is not moved.
    case ZipField::LocalOffset:
      Put(zip, central + 42, 4, value);
      break;
    // The value packs a position and a byte: 0x22F puts 0x2F, a slash, at index 2. The index must
    // lie within the name, since Put checks only against the end of the archive. Afterwards the
    // member has to be looked up under its new name.
    case ZipField::NameByte: {
      const std::size_t index = value >> 8;
      Put(zip, central + 46 + index, 1, value & 0xff);
      Put(zip, local + 30 + index, 1, value & 0xff);
      break;
    }
  }
  return zip;
}

}  // namespace LqsFuzz
