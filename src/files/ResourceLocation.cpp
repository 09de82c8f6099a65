#include "src/files/ResourceLocation.h"

#include "platform/automation/AutomationError.h"
#include "platform/prompt/Prompt.h"
#include "src/support/modConstants.h"
#include "src/support/modFileOperations.h"

namespace LqsPackage2::ResourceLocation {

namespace {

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

}  // namespace

std::optional<std::string> RelativeFolderOrAsk(const IInternalFile& file,
                                               const std::string& fullPath,
                                               const std::string& fileName, const char* notFound,
                                               const std::string& source) {
  for (;;) {
    if (std::optional<std::string> folder = RelativeFolder(file.BaseFolder(), fullPath, fileName))
      return folder;
    // Everything before this step depends on the assigned text alone, so
    // computing the location again is the whole assignment again.
    switch (AskAbortRetryIgnore(notFound + fullPath + ".", modConstants::kLibraryName)) {
      case PromptAnswer::Retry:
        continue;
      case PromptAnswer::Ignore:
        return std::nullopt;
      case PromptAnswer::Abort:
        break;
    }
    throw AutomationError(static_cast<std::int32_t>(PlatformError::Cancelled), source,
                          modConstants::kOperationCancelled);
  }
}

}  // namespace LqsPackage2::ResourceLocation
