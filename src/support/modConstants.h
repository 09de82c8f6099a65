#pragma once
// Internal: not installed; only the library's own files include it.
// Every fixed name of the library in one place: file names inside a package,
// the element and attribute names of the manifest and the network mappings
// file, and the fixed value texts written into them. All comparisons with
// these texts are exact and case-sensitive unless a caller says otherwise.

#include <cstdint>
#include <string>

namespace LqsPackage2::modConstants {

// The library's name: the first part of every error source text.
inline constexpr const char* kLibraryName = "LqsPackage2";

// ---- Files of a package -------------------------------------------------
inline constexpr const char* kContentsFileName = "Contents.xml";
inline constexpr const char* kPackageDataFileName = "KORVELPackage.lqpd";
// Container archive n is kContainerArchivePrefix + n + kContainerArchiveExtension.
inline constexpr const char* kContainerArchivePrefix = "PackageData";
inline constexpr const char* kContainerArchiveExtension = ".lqpc";
// The entry name of container archive n, as the build names it (a host that
// shows what a build would write names it the same way).
inline std::string ContainerArchiveName(std::int32_t n) {
  return kContainerArchivePrefix + std::to_string(n) + kContainerArchiveExtension;
}
// Default name of a project's network mappings file, in the project folder.
inline constexpr const char* kMappingsFileName = "Mappings.lnm";
// Folder made inside a container's base folder to extract to a new location.
inline constexpr const char* kExtractTempFolderName = "KORVEL Temp";
// First line of a saved manifest or mappings file (with its trailing blank),
// followed by a carriage return and line feed.
inline constexpr const char* kXmlDeclarationLine = "<?xml version=\"1.0\"?> ";

// ---- Manifest elements ("Contents.xml") ---------------------------------
namespace Element {
inline constexpr const char* kRoot = "KorvelPackage";
// Group elements; their children hold the value in the attribute "Value".
inline constexpr const char* kPackageDetails = "PackageDetails";
inline constexpr const char* kProject = "Project";
inline constexpr const char* kSender = "Sender";
// Children of "PackageDetails".
inline constexpr const char* kPackageName = "PackageName";
inline constexpr const char* kPackageId = "PackageId";
inline constexpr const char* kDescription = "Description";
inline constexpr const char* kType = "Type";
inline constexpr const char* kCreatedOn = "CreatedOn";
inline constexpr const char* kTms = "Tms";
inline constexpr const char* kTbs = "Tbs";
// Children of "Project".
inline constexpr const char* kProjectName = "Name";
inline constexpr const char* kRootProjectId = "RootProjectId";
inline constexpr const char* kParentProjectId = "ParentProjectId";
// Children of "Sender".
inline constexpr const char* kSenderName = "Name";
inline constexpr const char* kEmail = "Email";
// The container tree.
inline constexpr const char* kContainers = "Containers";
inline constexpr const char* kContainer = "Container";
inline constexpr const char* kFile = "File";
inline constexpr const char* kRealFile = "RealFile";
// Network mappings file.
inline constexpr const char* kMappings = "Mappings";
inline constexpr const char* kItem = "Item";
}  // namespace Element

// ---- Attributes ----------------------------------------------------------
namespace Attribute {
// Root element.
inline constexpr const char* kPackageVersion = "PackageVersion";
// Every child of a group element.
inline constexpr const char* kValue = "Value";
// "Containers", "Container", "RealFile".
inline constexpr const char* kNetworkPath = "NetworkPath";
// "Container": "Type", "LanguageId", "NetworkPath", "Name", "File".
inline constexpr const char* kType = "Type";
inline constexpr const char* kLanguageId = "LanguageId";
inline constexpr const char* kName = "Name";
inline constexpr const char* kFile = "File";
// "File": "Type", "Status", "Name".
inline constexpr const char* kStatus = "Status";
// "RealFile": "Include", "Name", "Path", "NetworkPath".
inline constexpr const char* kInclude = "Include";
inline constexpr const char* kPath = "Path";
// Mappings "Item": "Local", "Network", "RefCount".
inline constexpr const char* kLocal = "Local";
inline constexpr const char* kNetwork = "Network";
inline constexpr const char* kRefCount = "RefCount";
}  // namespace Attribute

// ---- Value texts ---------------------------------------------------------
namespace Text {
// Booleans.
inline constexpr const char* kTrue = "True";
inline constexpr const char* kFalse = "False";
// qsPackageType.
inline constexpr const char* kPackageTypeRequest = "Request";
inline constexpr const char* kPackageTypeReturn = "Return";
inline constexpr const char* kPackageTypeUpdate = "Update";
// qsContainerType.
inline constexpr const char* kContainerTypeFile = "Normal";
inline constexpr const char* kContainerTypeNetwork = "Network";
// qsPackageFileType, in value order 0..5.
inline constexpr const char* kFileTypeFile = "Normal File";
inline constexpr const char* kFileTypeReferenceFile = "Reference File";
inline constexpr const char* kFileTypeTm = "Translation Memory";
inline constexpr const char* kFileTypeTb = "Termbase";
inline constexpr const char* kFileTypeDtd = "DTD Setting";
inline constexpr const char* kFileTypeZelkDescriptor = "ZelkDescriptor";
// qsAddFileAs, in value order 0..2.
inline constexpr const char* kAddFileAsNormal = "Read/Write";
inline constexpr const char* kAddFileAsReference = "Read Only";
inline constexpr const char* kAddFileAsDontAdd = "Not Included";
}  // namespace Text

// ---- Translation memories and descriptors --------------------------------
// The companion files of a translation memory: its stem with these extensions.
inline constexpr const char* kTmCompanionExtensions[] = {".zva", ".zvb", ".zvc", ".zvd"};
// Descriptor items: "loc" = "(local)" marks a termbase in a local database
// file, whose full path is the value of "DBPATH".
inline constexpr const char* kDescriptorLocation = "loc";
inline constexpr const char* kDescriptorLocalValue = "(local)";
inline constexpr const char* kDescriptorDbPath = "DBPATH";

// Description of error 3 when the user answers Abort.
inline constexpr const char* kOperationCancelled = "Operation was cancelled.";

}  // namespace LqsPackage2::modConstants
