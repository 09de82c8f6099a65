/*
 * Keeps a server termbase's descriptor string in step with the manifest. SetBaseFile parses the
 * string, registers a database file only for a local one, and stores the whole string in "Name".
 * AfterReadFromXml goes the other way and rebuilds the parsed descriptor from that attribute,
 * which is why nothing may be shortened when it is written.
 */
#include "src/files/ZelkDescriptor.h"

#include <optional>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/FileSystem.h"
#include "src/files/ResourceLocation.h"
#include "src/support/modConstants.h"

namespace LqsPackage2 {

namespace {

const FileKind kZelkDescriptorKind{
    qsPackageFileTypeZelkDescriptor,
    "",
    true,
    "LqsPackage2.ZelkDescriptor.FileData[Set]",
    "LqsPackage2.ZelkDescriptor.IFile_ReferenceFilesData[Get]",
};

constexpr const char* kBaseFileLetSource = "LqsPackage2.ZelkDescriptor.BaseFile[Let]";

}  // namespace

ZelkDescriptor::ZelkDescriptor() = default;

const FileKind& ZelkDescriptor::Kind() const { return kZelkDescriptorKind; }

std::shared_ptr<ZelkDescriptor> ZelkDescriptor::Create() {
  std::shared_ptr<ZelkDescriptor> file(new ZelkDescriptor());
  AttachRealFiles(file);
  return file;
}

std::string ZelkDescriptor::BaseFile() const {
  if (!descriptor_) {
    RaisePlatformError(PlatformError::ObjectNotSet, "LqsPackage2.ZelkDescriptor.BaseFile[Get]",
                       "no descriptor has been assigned");
  }
  return descriptor_->Descriptor();
}

void ZelkDescriptor::SetBaseFile(const std::string& strDescriptor) {
  RequireCreateUse(kBaseFileLetSource);
  // The use state is checked first, so a refused call keeps the old descriptor. From here on the
  // new one stays even when the folder prompt ends the call early.
  descriptor_ = clsDescriptor::Create();
  descriptor_->SetDescriptor(strDescriptor);

  // The location value is compared with its letter case: "(LOCAL)" is not a
  // local database.
  if (descriptor_->ValueByName(modConstants::kDescriptorLocation) ==
      modConstants::kDescriptorLocalValue) {
    FileSystem& fs = ThreadFileSystem();
    const std::string dbPath = descriptor_->ValueByName(modConstants::kDescriptorDbPath);
    const std::string fileName = fs.GetFileName(dbPath);
    const std::optional<std::string> folder = ResourceLocation::RelativeFolderOrAsk(
        *this, dbPath, fileName, ResourceLocation::kTermbaseNotFound, kBaseFileLetSource);
    if (!folder) return;
    AddPhysicalFile(fs.BuildPath(*folder, fileName));
  }
  BoundElement(kBaseFileLetSource)
      ->SetAttribute(modConstants::Attribute::kName, descriptor_->Descriptor());
}

void ZelkDescriptor::AfterReadFromXml() {
  // The descriptor is filled in a local and assigned last, so an error while reading the bound
  // element leaves the earlier descriptor_ in place.
  auto descriptor = clsDescriptor::Create();
  descriptor->SetDescriptor(BoundElement("LqsPackage2.ZelkDescriptor.ReadFromXml")
                                ->GetAttribute(modConstants::Attribute::kName));
  descriptor_ = std::move(descriptor);
}

}  // namespace LqsPackage2
