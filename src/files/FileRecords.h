#pragma once
// Public: installed as <LqsPackage2/FileRecords.h>
// The project-database objects a logical file is completed from: the project
// file record of a normal file and the reference-file set of a reference
// file.

#include "src/external/LqsDb.h"

namespace LqsPackage2 {

// The project file record of a normal file.
using FileDataPtr = LqsDb::FileDataPtr;
// The reference-file set of a reference file.
using ReferenceFilesDataPtr = LqsDb::ReferenceFilesDataPtr;

}  // namespace LqsPackage2
