/*
 * Turns one full path into a logical file with five physical files. Create prepares the object,
 * and SetBaseFile resolves the folder once, for the base file alone, then derives the companions
 * from the same folder and stem without asking again.
 */
#include "src/files/TranslationMemory.h"

#include "platform/filesystem/FileSystem.h"
#include "src/files/ResourceLocation.h"
#include "src/support/modConstants.h"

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

TranslationMemory::TranslationMemory() = default;

const FileKind& TranslationMemory::Kind() const { return kTranslationMemoryKind; }

std::shared_ptr<TranslationMemory> TranslationMemory::Create() {
  // The constructor is private, so std::make_shared cannot reach it and the object is made with
  // new here.
  std::shared_ptr<TranslationMemory> file(new TranslationMemory());
  AttachRealFiles(file);
  return file;
}

void TranslationMemory::SetBaseFile(const std::string& strFileName) {
  RequireCreateUse(kBaseFileLetSource);
  FileSystem& fs = ThreadFileSystem();
  const std::string fileName = fs.GetFileName(strFileName);
  const std::string baseName = fs.GetBaseName(strFileName);
  const std::optional<std::string> folder = ResourceLocation::RelativeFolderOrAsk(
      *this, strFileName, fileName, ResourceLocation::kTranslationMemoryNotFound,
      kBaseFileLetSource);
  if (!folder) return;

  // Companions are registered whether or not they exist; a missing one
  // starts as not included.
  AddPhysicalFile(fs.BuildPath(*folder, fileName));
  // The stem already holds the relative folder, so each extension is simply appended: "tm\main"
  // gives "tm\main.zva" and so on to "tm\main.zvd".
  const std::string stem = fs.BuildPath(*folder, baseName);
  for (const char* extension : modConstants::kTmCompanionExtensions) AddPhysicalFile(stem + extension);
  BoundElement(kBaseFileLetSource)->SetAttribute(modConstants::Attribute::kName, baseName);
}

}  // namespace LqsPackage2
