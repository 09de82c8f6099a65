#pragma once
// Public: installed as <LqsPackage2/Enumerations.h>
// The public enumerations of the type library, with their values as hosts
// see them.

#include <cstdint>

namespace LqsPackage2 {

// What a Package (and every object bound to its manifest) is used for.
enum qsPackageUse : std::int32_t {
  qsPackageUseImport = -1,  // opened from a package file; its data can be imported
  qsPackageUseUnInit = 0,   // newly created; nothing chosen yet
  qsPackageUseCreate = 1,   // being created from a project; can be built
  qsPackageUseInfo = 2,     // only a manifest has been read, for inspection
};

// Manifest texts "Request", "Return", "Update".
enum qsPackageType : std::int32_t {
  qsPackageTypeRequest = 0,  // "Request": sent out to be translated
  qsPackageTypeReturn = 1,   // "Return": sent back with the translations
  qsPackageTypeUpdate = 2,   // "Update": changes to a request sent before
};

// The kind of a logical file.
enum qsPackageFileType : std::int32_t {
  qsPackageFileTypeFile = 0,             // "Normal File"
  qsPackageFileTypeReferenceFile = 1,    // "Reference File"
  qsPackageFileTypeTm = 2,               // "Translation Memory"
  qsPackageFileTypeTb = 3,               // "Termbase"
  qsPackageFileTypeDtd = 4,              // "DTD Setting"
  qsPackageFileTypeZelkDescriptor = 5,   // "ZelkDescriptor"
};

// How a logical file goes into the package; manifest texts "Read/Write",
// "Read Only", "Not Included".
enum qsAddFileAs : std::int32_t {
  qsAddFileAsNormal = 0,     // "Read/Write": to be translated
  qsAddFileAsReference = 1,  // "Read Only": for reference only
  qsAddFileAsDontAdd = 2,    // "Not Included": left out of the package
};

// Manifest texts "Normal", "Network".
enum qsContainerType : std::int32_t {
  qsContainerTypeFile = 0,     // "Normal": its files travel in the package
  qsContainerTypeNetwork = 1,  // "Network": its files are read from a network folder
};

// The library's own error codes. The error number a host sees is the code
// plus 0x80040000 (see modPackageErrors).
enum qsPackageError : std::int32_t {
  qsPackageErrorUnableToOpenFile = 40000,       // a file could not be opened exclusively
  qsPackageErrorUnableToOverWriteFile = 40001,  // a file could not be overwritten
  qsPackageErrorFileNotFound = 40002,           // a file is not there
  qsPackageErrorFileSentOut = 40003,            // a file already went out in a package
  qsPackageErrorFileReturned = 40004,           // a file already came back in a return
  qsPackageErrorInvalidOperationForUse = 40005,  // a member the use state does not allow
  qsPackageErrorInvalidForThisFileType = 40006,  // a member the file type does not allow
  qsPackageErrorInvalidOperationForFileContainer = 40007,     // network-only, on a file container
  qsPackageErrorInvalidOperationForNetworkContainer = 40008,  // file-only, on a network container
  qsPackageErrorInvalidProjectAlreadySet = 40009,  // the package has a project already
  qsPackageErrorPackageNotFromProject = 40010,     // the package is of another project
  qsPackageErrorProjectNotSet = 40011,             // importing before the project is set
};

}  // namespace LqsPackage2
