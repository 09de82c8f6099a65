/*
 * Links a thread's open scopes through outer_ and turns the files one scope collected into a
 * single batch of disk looks; scopes must close in reverse order of opening.
 */
#include "src/files/DeferredLooks.h"

#include <string>

#include "platform/filesystem/FileSystem.h"
#include "src/files/RealFile.h"

namespace LqsPackage2 {

namespace {

thread_local DeferredLooks* innermost = nullptr;

}  // namespace

DeferredLooks::DeferredLooks() : outer_(innermost) { innermost = this; }

DeferredLooks::~DeferredLooks() {
  innermost = outer_;
  try {
    Take();
  } catch (...) {
  }
}

DeferredLooks* DeferredLooks::Current() { return innermost; }

void DeferredLooks::Defer(const std::shared_ptr<RealFile>& file) { files_.push_back(file); }

void DeferredLooks::Take() {
  std::vector<std::weak_ptr<RealFile>> files;
  // Emptied before looking, so files of a Take that throws are not tried again by the destructor.
  files.swap(files_);
  std::vector<std::shared_ptr<RealFile>> live;
  std::vector<std::string> paths;
  live.reserve(files.size());
  paths.reserve(files.size());
  for (const std::weak_ptr<RealFile>& weak : files) {
    // Skipped files enter neither list, keeping indexes paired: with the second of three gone,
    // looks[1] is the third's.
    if (std::shared_ptr<RealFile> file = weak.lock()) {
      paths.push_back(file->FullFilePath());
      live.push_back(std::move(file));
    }
  }
  const auto looks = ThreadFileSystem().LookAtFiles(paths);
  for (std::size_t i = 0; i < live.size(); ++i) live[i]->SetInclude(looks[i].has_value());
}

}  // namespace LqsPackage2
