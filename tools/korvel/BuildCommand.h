#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/korvel/Console.h"
#include "tools/korvel/Options.h"

namespace Korvel {

// The files a build writes, as absolute host paths.
struct BuildPaths {
  std::filesystem::path out;
  std::filesystem::path workspace;
  std::filesystem::path contents;
};
BuildPaths ResolvePaths(const BuildOptions& options);

// A file a build may replace, as it was before.
struct KeptFile {
  std::filesystem::path path;
  std::filesystem::path backup;  // a second name of the old file; empty: none
  bool existed = false;
};

// Puts back what a build that does not complete has replaced or created: the
// package file and the manifest copy as they were, and no workspace if there
// was none. (What the build wrote into an existing workspace is one
// transaction, undone by the database itself.) Made in the supervising
// process before the build starts; the build process calls Committed() once
// the workspace holds the new package, after which nothing is put back.
class BuildUndo {
 public:
  explicit BuildUndo(const BuildPaths& paths);
  ~BuildUndo();
  BuildUndo(const BuildUndo&) = delete;
  BuildUndo& operator=(const BuildUndo&) = delete;

  // In the build process: the build is complete.
  void Committed();
  // In the supervising process, once the build process has ended with
  // `status` (128 + a signal's number when it was interrupted).
  void Finish(int status);

 private:
  KeptFile packageFile_;
  KeptFile contents_;
  KeptFile workspace_;
  // The temporary files beside the outputs that were there before: an
  // interrupted write leaves its own behind.
  std::vector<std::filesystem::path> temporaries_;
  int pipe_[2] = {-1, -1};
};

// The containers and the physical files that the manifest in a package
// file names. The manifest is read from a copy taken out of the package.
std::pair<std::size_t, std::size_t> CountShipped(const std::filesystem::path& package,
                                                 const TempArea& tempArea);

// Watches the temporary area while the library builds: a finished container
// archive appears there under its final name, and the manifest once every
// container is done.
class BuildWatcher {
 public:
  BuildWatcher(Console& console, std::filesystem::path area, std::size_t containers)
      : console_(console), area_(std::move(area)), containers_(containers) {}

  void Poll() {
    // Once the manifest is there only the package file is left; the clean-up
    // that follows removes files again, which must not look like progress.
    if (manifest_) return;
    std::size_t built = 0;
    bool manifest = false;
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(area_, error), end; !error && it != end;
         it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      const std::string name = it->path().filename().string();
      bytes += it->file_size(error);
      if (name.rfind("PackageData", 0) == 0 && it->path().extension() == ".lqpc") ++built;
      if (name == "Contents.xml") manifest = true;
    }
    if (built > built_) {
      built_ = built;
      console_.Milestone(Built(bytes));
    }
    if (manifest) {
      manifest_ = true;
      console_.Milestone("writing the package file");
    } else {
      console_.Status(Built(bytes));
    }
  }

 private:
  std::string Built(std::uintmax_t bytes) const {
    return "building: " + std::to_string(built_) + " of " + std::to_string(containers_) +
           (containers_ == 1 ? " container" : " containers") +
           " archived, " + HumanSize(bytes) + " written";
  }

  Console& console_;
  std::filesystem::path area_;
  std::size_t containers_;
  std::size_t built_ = 0;
  bool manifest_ = false;
};

// korvel build: scans the project folder, sets up the workspace and the
// project, fills a new package and builds it. Errors are thrown
// (AutomationError for everything the library, the database or the file
// system refuses).
void RunBuild(const BuildOptions& options, Console& console, Background& background,
              const TempArea& tempArea, BuildUndo& undo);

}  // namespace Korvel
