#include "tools/korvel/ProjectScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"
#include "tools/korvel/Console.h"
#include "tools/korvel/Options.h"

namespace fs = std::filesystem;
using LqsPackage2::PlatformError;
using LqsPackage2::RaisePlatformError;

namespace Korvel {

namespace {

constexpr const char* kSource = "korvel.ScanProject";

[[noreturn]] void RaiseScanError(const std::error_code& error, const fs::path& where) {
  const PlatformError number =
      error == std::errc::permission_denied           ? PlatformError::PermissionDenied
      : error == std::errc::no_such_file_or_directory ? PlatformError::PathNotFound
                                                      : PlatformError::PathFileAccess;
  RaisePlatformError(number, kSource, Shown(where) + " (" + error.message() + ")");
}

[[noreturn]] void RaiseErrno(int number, const fs::path& where) {
  RaiseScanError(std::error_code(number, std::generic_category()), where);
}

void RequireName(const fs::path& path) {
  if (const auto problem = NameProblem(path.filename().string()))
    RaisePlatformError(PlatformError::BadFileName, kSource,
                       Shown(path) + " (" + *problem +
                           ": a Windows peer cannot create it, so it cannot travel in a package)");
}

bool IsInside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// What an entry of a folder is, once the links that lead to it are resolved.
struct Entry {
  struct stat info {};
};

// Walks the language folders: follows links that stay inside the project,
// collects the documents and notes what it skips.
class Walker {
 public:
  Walker(fs::path root, bool followLinks, std::vector<std::string>& skipped,
         const std::vector<std::string>& excludes)
      : root_(std::move(root)), followLinks_(followLinks), skipped_(skipped), excludes_(excludes) {}

  std::size_t Excluded() const { return excluded_; }

  // Resolves `path`; nullopt (and a skipped line) for what cannot be packed.
  // A link to outside the project fails unless links may be followed there.
  std::optional<Entry> Resolve(const fs::path& path) { return Resolve(AT_FDCWD, path.c_str(), path); }

  // The same for `name` in the folder open as `folder`: looked up from the
  // folder, not along the whole path again.
  std::optional<Entry> Resolve(int folder, const char* name, const fs::path& path) {
    Entry entry;
    if (fstatat(folder, name, &entry.info, AT_SYMLINK_NOFOLLOW) != 0) RaiseErrno(errno, path);
    if (S_ISLNK(entry.info.st_mode)) {
      if (stat(path.c_str(), &entry.info) != 0) {
        const int number = errno;
        if (number == ENOENT) return Skip(path, "a dangling link to " + Shown(LinkText(path)));
        if (number == ELOOP) return Skip(path, "a link loop");
        RaiseErrno(number, path);
      }
      std::error_code error;
      const fs::path target = fs::canonical(path, error);
      if (error) RaiseScanError(error, path);
      if (!followLinks_ && !IsInside(target, root_) && target != root_)
        RaisePlatformError(PlatformError::PathFileAccess, kSource,
                           Shown(path) + " (a link to " + Shown(target) +
                               ", outside the project folder; --follow-links packs what it names)");
    }
    const mode_t type = entry.info.st_mode & S_IFMT;
    if (type == S_IFREG || type == S_IFDIR) return entry;
    return Skip(path, type == S_IFIFO                      ? "a FIFO"
                      : type == S_IFSOCK                   ? "a socket"
                      : type == S_IFCHR || type == S_IFBLK ? "a device"
                                                           : "not a file or folder");
  }

  // Adds the documents below `folder` (whose Windows-form path relative to
  // the language folder is `relative`, empty for the language folder).
  void Folder(const fs::path& folder, const Entry& self, const std::string& relative,
              std::vector<Document>& documents) {
    const std::pair key{self.info.st_dev, self.info.st_ino};
    if (!chain_.insert(key).second) {
      // A link back to a folder that holds it would never end.
      Skip(folder, "a link loop");
      return;
    }
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) RaiseErrno(errno, folder);
    const struct Closer {
      DIR* listing;
      ~Closer() { closedir(listing); }
    } closer{listing};
    const int folderFd = dirfd(listing);
    for (;;) {
      // A failed step also ends the listing, and must not pass for a
      // complete one.
      errno = 0;
      const dirent* item = readdir(listing);
      if (item == nullptr) {
        if (errno != 0) RaiseErrno(errno, folder);
        break;
      }
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      const fs::path path = folder / name;
      // Left out before it is looked at: an excluded name need not be one
      // that a package can carry, nor something that can be read.
      if (IsExcluded(relative + "\\" + name, name)) {
        ++excluded_;
      } else if (const auto entry = Resolve(folderFd, item->d_name, path)) {
        RequireName(path);
        if (S_ISDIR(entry->info.st_mode)) {
          Folder(path, *entry, relative + "\\" + name, documents);
        } else {
          // A file that cannot be read fails the build here instead of being
          // left out later. One everyone may read needs no further look; the
          // others are asked about without opening them.
          if ((entry->info.st_mode & S_IROTH) == 0 &&
              faccessat(folderFd, item->d_name, R_OK, AT_EACCESS) != 0)
            RaiseErrno(errno, path);
          Document document;
          document.hostPath = path.native();
          document.size = static_cast<std::uintmax_t>(entry->info.st_size);
          document.relativePath = relative + "\\" + name;
          documents.push_back(std::move(document));
        }
      }
    }
    chain_.erase(key);
  }

  std::nullopt_t Skip(const fs::path& path, const std::string& why) {
    skipped_.push_back(Shown(path) + " is " + why + "; it is skipped");
    return std::nullopt;
  }

 private:
  // `relative` in Windows form below the language folder ("\\sub\\a.txt").
  bool IsExcluded(const std::string& relative, const std::string& name) const {
    if (excludes_.empty()) return false;
    std::string slashed = relative.substr(1);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    for (const std::string& glob : excludes_) {
      if (glob.find('/') == std::string::npos) {
        if (fnmatch(glob.c_str(), name.c_str(), 0) == 0) return true;
      } else {
        const std::string anchored = glob.front() == '/' ? glob.substr(1) : glob;
        if (fnmatch(anchored.c_str(), slashed.c_str(), FNM_PATHNAME) == 0) return true;
      }
    }
    return false;
  }

  static fs::path LinkText(const fs::path& link) {
    std::error_code error;
    return fs::read_symlink(link, error);
  }

  fs::path root_;
  bool followLinks_;
  std::vector<std::string>& skipped_;
  const std::vector<std::string>& excludes_;
  std::size_t excluded_ = 0;
  std::set<std::pair<dev_t, ino_t>> chain_;  // the folders being read, one inside the next
};

}  // namespace

std::optional<std::string> NameProblem(const std::string& name) {
  if (!LqsPackage2::IsValidUtf8(name)) return "a name that is not valid UTF-8 text";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return "a name with a control character";
    if (std::strchr("\\:*?<>|\"", c) != nullptr) return std::string("a name with \"") + c + "\"";
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' '))
    return "a name ending in a dot or a space";
  // A device name stays reserved with any extension: "nul", "CON.txt".
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  static const std::set<std::string> kDevices = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  if (kDevices.count(base) != 0) return "the reserved device name " + base;
  return std::nullopt;
}

ProjectFolder ScanProject(const fs::path& folder, bool followLinks,
                          const std::vector<std::string>& excludes) {
  ProjectFolder project;
  std::error_code error;
  project.hostPath = fs::absolute(folder, error).lexically_normal();
  if (project.hostPath.has_filename() == false) project.hostPath = project.hostPath.parent_path();
  const fs::file_status status = fs::status(project.hostPath, error);
  if (error && error != std::errc::no_such_file_or_directory)
    RaiseScanError(error, project.hostPath);
  if (!fs::exists(status))
    RaisePlatformError(PlatformError::PathNotFound, kSource,
                       Shown(project.hostPath) + " (the project folder does not exist)");
  if (!fs::is_directory(status))
    RaisePlatformError(PlatformError::PathNotFound, kSource,
                       Shown(project.hostPath) + " (the project path is not a folder)");
  // Links are judged by where they end up, against where the project ends up.
  const fs::path root = fs::canonical(project.hostPath, error);
  if (error) RaiseScanError(error, project.hostPath);
  Walker walker(root, followLinks, project.skipped, excludes);

  std::map<std::int32_t, std::pair<fs::path, Entry>> languages;
  fs::directory_iterator it(project.hostPath, error);
  if (error) RaiseScanError(error, project.hostPath);
  for (const fs::directory_iterator end; it != end;) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    Entry entry;
    bool isFolder = false;
    bool seen = false;  // already reported as skipped
    if (lstat(path.c_str(), &entry.info) != 0) RaiseErrno(errno, path);
    if (S_ISDIR(entry.info.st_mode)) {
      isFolder = true;
    } else if (S_ISLNK(entry.info.st_mode)) {
      struct stat target {};
      // A link to a folder is a language folder and must lead inside; one
      // that leads nowhere is reported as skipped.
      const bool resolves = stat(path.c_str(), &target) == 0;
      if (!resolves || S_ISDIR(target.st_mode)) {
        const auto resolved = walker.Resolve(path);
        isFolder = resolved.has_value();
        seen = !isFolder;
        if (resolved) entry = *resolved;
      }
    }
    if (!isFolder) {
      if (!seen) project.ignored.push_back(Shown(name));
    } else {
      const auto id = ParseLanguageId(name);
      if (!id)
        RaisePlatformError(PlatformError::InvalidArgument, kSource,
                           Shown(path) +
                               " (each subfolder of the project folder must be named by the "
                               "numeric id of a target language, such as 1031)");
      if (const auto [at, added] = languages.emplace(*id, std::pair{path, entry}); !added)
        RaisePlatformError(PlatformError::InvalidArgument, kSource,
                           Shown(path) + " and " + Shown(at->second.first) +
                               " name the same language " + std::to_string(*id));
    }
    it.increment(error);
    if (error) RaiseScanError(error, project.hostPath);
  }
  std::sort(project.ignored.begin(), project.ignored.end());

  // The language folders are read at once, each by a walker of its own: a
  // scan is a look at every file, and each look waits on the host. What the
  // walks found is taken in language order, as one walk after the other
  // would have found it, the first failure in that order being the one seen.
  struct Walk {
    std::int32_t id = 0;
    const std::pair<fs::path, Entry>* found = nullptr;
    LanguageFolder language;
    std::vector<std::string> skipped;
    std::size_t excluded = 0;
    std::exception_ptr error;
  };
  std::vector<Walk> walks;
  walks.reserve(languages.size());
  for (const auto& [id, found] : languages) {
    Walk& walk = walks.emplace_back();
    walk.id = id;
    walk.found = &found;
  }
  const auto run = [&](Walk& walk) {
    try {
      Walker own(root, followLinks, walk.skipped, excludes);
      LanguageFolder& language = walk.language;
      language.languageId = walk.id;
      language.hostPath = walk.found->first;
      own.Folder(walk.found->first, walk.found->second, "", language.documents);
      std::sort(language.documents.begin(), language.documents.end(),
                [](const Document& a, const Document& b) { return a.relativePath < b.relativePath; });
      walk.excluded = own.Excluded();
    } catch (...) {
      walk.error = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  std::size_t started = 1;
  try {
    for (; started < walks.size(); ++started) helpers.emplace_back(run, std::ref(walks[started]));
  } catch (const std::system_error&) {
    // No thread to spare: this one walks the rest.
  }
  if (!walks.empty()) run(walks.front());
  for (std::size_t rest = started; rest < walks.size(); ++rest) run(walks[rest]);
  for (std::thread& helper : helpers) helper.join();
  std::size_t excluded = walker.Excluded();
  for (Walk& walk : walks) {
    if (walk.error) std::rethrow_exception(walk.error);
    for (std::string& line : walk.skipped) project.skipped.push_back(std::move(line));
    for (const Document& d : walk.language.documents) project.totalBytes += d.size;
    project.documentCount += walk.language.documents.size();
    excluded += walk.excluded;
    project.languages.push_back(std::move(walk.language));
  }
  project.excluded = excluded;
  if (project.languages.empty())
    RaisePlatformError(
        PlatformError::FileNotFound, kSource,
        Shown(project.hostPath) + " (the project folder has no language subfolder, such as 1031)");
  if (project.documentCount == 0)
    RaisePlatformError(PlatformError::FileNotFound, kSource,
                       Shown(project.hostPath) + " (no documents in its language folders)");
  return project;
}

}  // namespace Korvel
