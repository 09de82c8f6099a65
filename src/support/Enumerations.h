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
  qsPackageTypeRequest = 0,
  qsPackageTypeReturn = 1,
  qsPackageTypeUpdate = 2,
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
  qsAddFileAsNormal = 0,
  qsAddFileAsReference = 1,
  qsAddFileAsDontAdd = 2,
};

// Manifest texts "Normal", "Network".
enum qsContainerType : std::int32_t {
  qsContainerTypeFile = 0,
  qsContainerTypeNetwork = 1,
};

// The library's own error codes. The error number a host sees is the code
// plus 0x80040000 (see modPackageErrors).
enum qsPackageError : std::int32_t {
  qsPackageErrorUnableToOpenFile = 40000,
  qsPackageErrorUnableToOverWriteFile = 40001,
  qsPackageErrorFileNotFound = 40002,
  qsPackageErrorFileSentOut = 40003,
  qsPackageErrorFileReturned = 40004,
  qsPackageErrorInvalidOperationForUse = 40005,
  qsPackageErrorInvalidForThisFileType = 40006,
  qsPackageErrorInvalidOperationForFileContainer = 40007,
  qsPackageErrorInvalidOperationForNetworkContainer = 40008,
  qsPackageErrorInvalidProjectAlreadySet = 40009,
  qsPackageErrorPackageNotFromProject = 40010,
  qsPackageErrorProjectNotSet = 40011,
};

}  // namespace LqsPackage2
