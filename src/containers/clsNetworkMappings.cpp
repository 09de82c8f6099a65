#include "src/containers/clsNetworkMappings.h"
#include "src/containers/clsNetworkMappingsInternal.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"
#include "platform/filesystem/FileLock.h"
#include "platform/filesystem/FileSystem.h"
#include "src/support/modConstants.h"
#include "src/support/modFileOperations.h"

namespace LqsPackage2 {
namespace {

namespace Element = modConstants::Element;
namespace Attr = modConstants::Attribute;

std::string SourceOf(const char* member) { return std::string("LqsPackage2.clsNetworkMappings.") + member; }

// How long a use waits for another process's use of the same mappings file.
// A use holds the lock while it publishes one file, copy included.
constexpr std::chrono::seconds kLockWait{60};

// Takes the lock that guards the mappings file at `path` (a Windows path):
// the hidden file ".<name>.lock" beside it. Nothing when the folder does not
// exist yet: no file can be read there, and the write makes the folder and
// takes the lock then.
FileLockPtr LockMappingsFile(const std::string& path, const std::string& source) {
  FileSystem& fs = ThreadFileSystem();
  const std::string folder = fs.GetParentFolderName(path);
  if (!fs.FolderExists(folder)) return nullptr;
  const std::string lockPath = fs.BuildPath(folder, "." + fs.GetFileName(path) + ".lock");
  const std::string host = HostPathOrThrow(lockPath, PlatformError::PathNotFound, source);
  return FileLock::Acquire(host, path, kLockWait, source);
}

}  // namespace

std::vector<MappedPath> ReadMappedPaths(const LqsDb::ProjectPtr& project) {
  FileSystem& fs = ThreadFileSystem();
  const std::string source = SourceOf("Project[Set]");
  // The same file LoadMappings decides on: the named one when it is there,
  // else the default name.
  const std::string name = project->MappingsFileName();
  const std::string named = name.empty() ? std::string() : fs.BuildPath(project->Folder(), name);
  const std::string path = !named.empty() && fs.FileExists(named)
                               ? named
                               : fs.BuildPath(project->Folder(), modConstants::kMappingsFileName);
  std::vector<MappedPath> mappings;
  if (!fs.FileExists(path)) return mappings;
  modFileOperations::CheckReplaceableFile(path, source);
  auto document = LqsXml::Document::Create();
  document->Load(path);
  const LqsXml::NodeListPtr items = document->GetElementsByTagName(Element::kItem);
  for (std::int32_t i = 0; i < items->Length(); ++i)
    if (const auto item = std::dynamic_pointer_cast<LqsXml::Element>(items->Item(i)))
      mappings.push_back({item->GetAttribute(Attr::kNetwork), item->GetAttribute(Attr::kLocal)});
  return mappings;
}

std::optional<std::vector<std::string>> MappedNetworkPaths(const LqsDb::ProjectPtr& project) {
  try {
    std::vector<std::string> paths;
    for (const MappedPath& mapping : ReadMappedPaths(project)) paths.push_back(FoldCase(mapping.network));
    return paths;
  } catch (const AutomationError&) {
    return std::nullopt;
  }
}

std::shared_ptr<clsNetworkMappings> clsNetworkMappings::Create() {
  return std::shared_ptr<clsNetworkMappings>(new clsNetworkMappings());
}

clsNetworkMappings::~clsNetworkMappings() {
  try {
    SaveMappings();
  } catch (...) {
    // A destructor never throws; Close is the way to see a failed write.
  }
}

std::string clsNetworkMappings::MappingsPath() const {
  return ThreadFileSystem().BuildPath(project_->Folder(), project_->MappingsFileName());
}

void clsNetworkMappings::SetProject(LqsDb::ProjectPtr objProject) {
  if (project_) SaveMappings();
  lock_.reset();
  project_ = std::move(objProject);
  LoadMappings();
}

void clsNetworkMappings::LoadMappings() {
  loaded_ = false;
  lock_.reset();
  if (!project_) {
    mappings_.Clear();
    RaisePlatformError(PlatformError::ObjectNotSet, SourceOf("Project[Set]"),
                       "no project to take the network mappings from");
  }
  mappings_.Clear();
  document_.reset();
  FileSystem& fs = ThreadFileSystem();
  // The file is read under the lock that the write at the end of this use
  // still holds, so a count changed by another process in between is never
  // written over with a stale one. Which file is meant (the named one, or the
  // default when the name is empty or names no file) is decided again under
  // the lock, since another process may have created it meanwhile.
  std::string locked;
  std::string path;
  std::string named;
  for (;;) {
    const std::string name = project_->MappingsFileName();
    named = name.empty() ? std::string() : fs.BuildPath(project_->Folder(), name);
    // A FIFO or device there would be read without end, and later replaced.
    if (!named.empty()) modFileOperations::CheckReplaceableFile(named, SourceOf("Project[Set]"));
    path = !named.empty() && fs.FileExists(named) ? named
                                                   : fs.BuildPath(project_->Folder(), modConstants::kMappingsFileName);
    if (locked == path) break;
    lock_.reset();
    lock_ = LockMappingsFile(path, SourceOf("Project[Set]"));
    locked = path;
  }
  // A file under the default name is read even when the project does not
  // name it (yet): another process may have made it for this project, and
  // an empty set written in its place would drop every mapping it holds.
  // Anything there but a regular file is left to the write, which refuses it.
  bool readable = fs.FileExists(path);
  if (readable && path != named) {
    try {
      modFileOperations::CheckReplaceableFile(path, SourceOf("Project[Set]"));
    } catch (const AutomationError&) {
      readable = false;
    }
  }
  if (readable) {
    auto document = LqsXml::Document::Create();
    document_ = document;
    try {
      document->Load(path);
    } catch (...) {
      lock_.reset();  // loaded_ stays false: nothing is written, so nothing to guard
      throw;
    }
    const LqsXml::NodeListPtr items = document->GetElementsByTagName(Element::kItem);
    for (std::int32_t i = 0; i < items->Length(); ++i) {
      auto mapping = clsNetworkMapping::Create();
      mapping->SetElement(std::dynamic_pointer_cast<LqsXml::Element>(items->Item(i)));
      mappings_.Add(mapping);
      mapping->SetIndex(mappings_.Count());
    }
  } else {
    auto document = LqsXml::Document::Create();
    document->AppendChild(document->CreateElement(Element::kMappings));
    document_ = document;
  }
  if (path != fs.BuildPath(project_->Folder(), project_->MappingsFileName()))
    project_->SetMappingsFileName(modConstants::kMappingsFileName);
  loaded_ = true;
}

void clsNetworkMappings::SaveMappings() {
  if (!project_ || !loaded_) return;
  FileSystem& fs = ThreadFileSystem();
  if (!lock_) TakeLockForFirstWrite();
  // Checked before its attributes are cleared, which would change a device.
  modFileOperations::CheckReplaceableFile(MappingsPath(), SourceOf("SaveMappings"));
  try {
    const std::string path = MappingsPath();
    fs.SetReadOnly(path, false);
    fs.SetHidden(path, false);
  } catch (const AutomationError&) {
    // Nothing to clear on a first write.
  }
  modFileOperations::SaveXmlDocument(document_, MappingsPath());
  const std::string path = MappingsPath();
  fs.SetReadOnly(path, true);
  fs.SetHidden(path, true);
}

void clsNetworkMappings::TakeLockForFirstWrite() {
  // The load found no folder, so every mapping held is new. Another process
  // may have made the folder and its file since: the file then keeps its
  // items and ours are added after them.
  FileSystem& fs = ThreadFileSystem();
  const std::string path = MappingsPath();
  modFileOperations::CreateFolderTree(fs.GetParentFolderName(path));
  lock_ = LockMappingsFile(path, SourceOf("SaveMappings"));
  modFileOperations::CheckReplaceableFile(path, SourceOf("SaveMappings"));
  if (!fs.FileExists(path)) return;
  auto current = LqsXml::Document::Create();
  current->Load(path);
  const LqsXml::ElementPtr root = current->DocumentElement();
  if (!root) return;
  for (const auto& mapping : mappings_) {
    const LqsXml::ElementPtr ours = mapping->Element();
    const auto theirs =
        std::dynamic_pointer_cast<LqsXml::Element>(root->AppendChild(current->CreateElement(Element::kItem)));
    for (const char* name : {Attr::kLocal, Attr::kNetwork, Attr::kRefCount}) {
      if (ours->HasAttribute(name)) theirs->SetAttribute(name, ours->GetAttribute(name));
    }
    mapping->SetElement(theirs);
  }
  document_ = current;
}

NetworkMappingPtr clsNetworkMappings::Add() {
  const LqsXml::ElementPtr root = document_ ? document_->DocumentElement() : nullptr;
  if (!root) {
    RaisePlatformError(PlatformError::ObjectNotSet, SourceOf("Add"),
                       "no network mappings are loaded (no project, or its file could not be read)");
  }
  auto mapping = clsNetworkMapping::Create();
  const LqsXml::NodePtr appended = root->AppendChild(document_->CreateElement(Element::kItem));
  mapping->SetElement(std::dynamic_pointer_cast<LqsXml::Element>(appended));
  mappings_.Add(mapping);
  mapping->SetIndex(mappings_.Count());
  return mapping;
}

void clsNetworkMappings::Remove(std::int32_t lngIndex) {
  // Checked first, so a refused call leaves every index as it was.
  (void)mappings_.Item(lngIndex);
  for (std::int32_t i = lngIndex + 1; i <= mappings_.Count(); ++i) mappings_.Item(i)->SetIndex(i - 1);
  mappings_.Remove(lngIndex);
}

NetworkMappingPtr clsNetworkMappings::MappingFromLocal(const std::string& strLocal) const {
  for (const auto& mapping : mappings_) {
    if (mapping->LocalPath() == strLocal) return mapping;
  }
  return nullptr;
}

NetworkMappingPtr clsNetworkMappings::MappingFromNetwork(const std::string& strNetwork) const {
  const std::string wanted = FoldCase(strNetwork);
  for (const auto& mapping : mappings_) {
    if (FoldCase(mapping->NetworkPath()) == wanted) return mapping;
  }
  return nullptr;
}

void clsNetworkMappings::Close() {
  try {
    SaveMappings();
  } catch (...) {
    lock_.reset();
    throw;
  }
  lock_.reset();
  project_.reset();
  loaded_ = false;
  mappings_.Clear();
  document_.reset();
}

}  // namespace LqsPackage2
