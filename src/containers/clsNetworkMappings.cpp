#include "src/containers/clsNetworkMappings.h"

#include <utility>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"
#include "platform/filesystem/FileSystem.h"
#include "src/support/modConstants.h"
#include "src/support/modFileOperations.h"

namespace LqsPackage2 {
namespace {

namespace Element = modConstants::Element;

std::string SourceOf(const char* member) { return std::string("LqsPackage2.clsNetworkMappings.") + member; }

}  // namespace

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
  project_ = std::move(objProject);
  LoadMappings();
}

void clsNetworkMappings::LoadMappings() {
  loaded_ = false;
  if (!project_) {
    mappings_.Clear();
    RaisePlatformError(PlatformError::ObjectNotSet, SourceOf("Project[Set]"),
                       "no project to take the network mappings from");
  }
  std::string name = project_->MappingsFileName();
  mappings_.Clear();
  document_.reset();
  FileSystem& fs = ThreadFileSystem();
  if (!name.empty()) {
    const std::string path = fs.BuildPath(project_->Folder(), name);
    // A FIFO or device there would be read without end, and later replaced.
    modFileOperations::CheckReplaceableFile(path, SourceOf("Project[Set]"));
    if (fs.FileExists(path)) {
      auto document = LqsXml::Document::Create();
      document_ = document;
      document->Load(path);  // a file that cannot be read fails here; loaded_ stays false
      const LqsXml::NodeListPtr items = document->GetElementsByTagName(Element::kItem);
      for (std::int32_t i = 0; i < items->Length(); ++i) {
        auto mapping = clsNetworkMapping::Create();
        mapping->SetElement(std::dynamic_pointer_cast<LqsXml::Element>(items->Item(i)));
        mappings_.Add(mapping);
        mapping->SetIndex(mappings_.Count());
      }
      loaded_ = true;
      return;
    }
    name.clear();
  }
  auto document = LqsXml::Document::Create();
  document->AppendChild(document->CreateElement(Element::kMappings));
  document_ = document;
  project_->SetMappingsFileName(modConstants::kMappingsFileName);
  loaded_ = true;
}

void clsNetworkMappings::SaveMappings() {
  if (!project_ || !loaded_) return;
  FileSystem& fs = ThreadFileSystem();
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
  SaveMappings();
  project_.reset();
  loaded_ = false;
  mappings_.Clear();
  document_.reset();
}

}  // namespace LqsPackage2
