/*
 * Turns one full path into a registered termbase. Create hands the new object to AttachRealFiles
 * before returning it, and SetBaseFile then checks the use state, resolves the folder and writes
 * the results, so a refusal or an unresolved folder comes before anything is recorded.
 */
#include "src/files/Termbase.h"

#include "platform/filesystem/FileSystem.h"
#include "src/files/ResourceLocation.h"
#include "src/support/modConstants.h"

namespace LqsPackage2 {

namespace {

const FileKind kTermbaseKind{
    qsPackageFileTypeTb,
    "",
    true,
    "LqsPackage2.Termbase.FileData[Set]",
    "LqsPackage2.Termbase.IFile_ReferenceFilesData[Get]",
};

constexpr const char* kBaseFileLetSource = "LqsPackage2.Termbase.BaseFile[Let]";

}  // namespace

Termbase::Termbase() = default;

const FileKind& Termbase::Kind() const { return kTermbaseKind; }

std::shared_ptr<Termbase> Termbase::Create() {
  std::shared_ptr<Termbase> file(new Termbase());
  AttachRealFiles(file);
  return file;
}

void Termbase::SetBaseFile(const std::string& strFileName) {
  RequireCreateUse(kBaseFileLetSource);
  FileSystem& fs = ThreadFileSystem();
  const std::string fileName = fs.GetFileName(strFileName);
  const std::string baseName = fs.GetBaseName(strFileName);
  const std::optional<std::string> folder = ResourceLocation::RelativeFolderOrAsk(
      *this, strFileName, fileName, ResourceLocation::kTermbaseNotFound, kBaseFileLetSource);
  if (!folder) return;

  // The physical file keeps its extension and "Name" drops it: "terms.abc" in folder "tb" is
  // registered as "tb\terms.abc" and named "terms".
  AddPhysicalFile(fs.BuildPath(*folder, fileName));
  BoundElement(kBaseFileLetSource)->SetAttribute(modConstants::Attribute::kName, baseName);
}

}  // namespace LqsPackage2
