#pragma once
// Public: installed as <LqsPackage2/Progress.h>
// Progress of long work. The library draws nothing: it tells an observer
// that the host installs for its thread. With none installed nothing is
// reported and the work pays only for one check per step.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/automation/Export.h"

namespace LqsPackage2 {

LQS_API_BEGIN

// What the work is doing when it reports.
enum class ProgressStage : std::int32_t {
  AddingFiles = 1,         // files added to the package, counted in files
  CompressingBytes = 2,    // bytes of one container's files compressed, counted in bytes
  ArchivingContainers = 3, // containers archived into the package file, counted in containers
  ExtractingFiles = 4,     // files extracted by an import, counted in files
};

// One report: Done of Total units of the stage, Item the file or container just handled.
struct ProgressEvent {
  // The stage reported.
  ProgressStage Stage = ProgressStage::AddingFiles;
  // Units done so far in this stage.
  std::uint64_t Done = 0;
  // Units of the whole stage; 0 when the total is not known.
  std::uint64_t Total = 0;
  // The file or container just handled (may be empty).
  std::string Item;
};

// Told of each report, on the thread that does the work. An exception it
// raises ends the work as any failure of it would.
using ProgressObserver = std::function<void(const ProgressEvent& event)>;

// Installs the observer of the calling thread; an empty observer removes it.
void SetProgressObserver(ProgressObserver observer);

// The observer of the calling thread (empty when none is installed).
const ProgressObserver& CurrentProgressObserver();

// True when the calling thread has an observer.
bool ProgressObserved();

// Tells the calling thread's observer; nothing when there is none.
void ReportProgress(ProgressStage stage, std::uint64_t done, std::uint64_t total,
                    const std::string& item);

LQS_API_END

}  // namespace LqsPackage2
