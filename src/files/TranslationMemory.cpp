#include "src/files/TranslationMemory.h"

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/prompt/Prompt.h"
#include "src/support/modConstants.h"
#include "src/support/modFileOperations.h"

namespace LqsPackage2 {

namespace {

const FileKind kTranslationMemoryKind{
    qsPackageFileTypeTm,
    "",
    true,
    "TranslationMemory.FileData[Set]",
    "LqsPackage2.TranslationMemory.IFile_ReferenceFilesData[Get]",
};

constexpr const char* kBaseFileLetSource = "LqsPackage2.TranslationMemory.IFile_BaseFile[Let]";

}  // namespace

namespace ResourceLocation {

std::optional<std::string> RelativeFolder(const std::string& baseFolder,
                                          const std::string& fullPath,
                                          const std::string& fileName) {
  std::string relative;
  try {
    relative = modFileOperations::GetRelativePath(baseFolder, fullPath);
  } catch (const AutomationError&) {
    return std::nullopt;
  }
  // The relative path ends with the file name; a shorter one is no location.
  if (relative.size() < fileName.size()) return std::nullopt;
  return relative.substr(0, relative.size() - fileName.size());
}

Choice AskAboutMissing(const std::string& message, const std::string& source) {
  switch (AskAbortRetryIgnore(message, modConstants::kLibraryName)) {
    case PromptAnswer::Retry:
      return Choice::Retry;
    case PromptAnswer::Ignore:
      return Choice::Ignore;
    case PromptAnswer::Abort:
      break;
  }
  throw AutomationError(static_cast<std::int32_t>(PlatformError::Cancelled), source,
                        modConstants::kOperationCancelled);
}

}  // namespace ResourceLocation

TranslationMemory::TranslationMemory() : LogicalFileBase(kTranslationMemoryKind) {}

std::shared_ptr<TranslationMemory> TranslationMemory::Create() {
  std::shared_ptr<TranslationMemory> file(new TranslationMemory());
  AttachRealFiles(file);
  return file;
}

void TranslationMemory::SetBaseFile(const std::string& strFileName) {
  for (;;) {
    RequireCreateUse(kBaseFileLetSource);
    FileSystem& fs = ThreadFileSystem();
    const std::string fileName = fs.GetFileName(strFileName);
    const std::string baseName = fs.GetBaseName(strFileName);

    const std::optional<std::string> folder =
        ResourceLocation::RelativeFolder(BaseFolder(), strFileName, fileName);
    if (!folder) {
      const std::string message = "Could not find the translation memory at: " + strFileName + ".";
      if (ResourceLocation::AskAboutMissing(message, kBaseFileLetSource) ==
          ResourceLocation::Choice::Retry) {
        continue;
      }
      return;
    }

    // Companions are registered whether or not they exist; RealFiles marks a
    // missing one as not included.
    AddPhysicalFile(fs.BuildPath(*folder, fileName));
    const std::string stem = fs.BuildPath(*folder, baseName);
    for (const char* extension : modConstants::kTmCompanionExtensions) {
      AddPhysicalFile(stem + extension);
    }
    BoundElement(kBaseFileLetSource)->SetAttribute(modConstants::Attribute::kName, baseName);
    return;
  }
}

}  // namespace LqsPackage2
