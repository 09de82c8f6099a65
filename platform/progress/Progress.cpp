#include "platform/progress/Progress.h"

#include <utility>

namespace LqsPackage2 {
namespace {

thread_local ProgressObserver tlsObserver;

}  // namespace

void SetProgressObserver(ProgressObserver observer) { tlsObserver = std::move(observer); }

const ProgressObserver& CurrentProgressObserver() { return tlsObserver; }

bool ProgressObserved() { return static_cast<bool>(tlsObserver); }

void ReportProgress(ProgressStage stage, std::uint64_t done, std::uint64_t total,
                    const std::string& item) {
  if (!tlsObserver) return;
  // Call a copy: the observer may install another one while it runs.
  const ProgressObserver observer = tlsObserver;
  observer(ProgressEvent{stage, done, total, item});
}

}  // namespace LqsPackage2
