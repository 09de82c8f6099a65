#pragma once
// Internal: not installed; only the library's own files and its tools include it.
// DeferredLooks: while one is open on a thread, a physical file made there
// for a path (RealFiles::Add) is not looked at on disk at once; its Include
// becomes Exists when the looks are taken, together with those of the other
// files made meanwhile, on several threads (FileSystem::LookAtFiles). A host
// that adds many thousand files pays one look at each either way, but no
// longer one after the other.
// Ownership: holds the files made meanwhile only by weak references; a file
// dropped before the looks are taken is simply not looked at.
//
// Until the looks are taken, the "Include" attribute of such a file reads
// "True" (Include itself still looks at the disk in create use). Open one
// only around code that sets no Include of the files it makes.

#include <memory>
#include <vector>

#include "platform/automation/Export.h"

namespace LqsPackage2 {

class RealFile;

// Threads: one thread; scopes on one thread nest, the innermost collects.
class LQS_API DeferredLooks {
 public:
  DeferredLooks();
  // Takes the looks still owed; never throws (a failure leaves those files'
  // Include as it is).
  ~DeferredLooks();
  DeferredLooks(const DeferredLooks&) = delete;
  DeferredLooks& operator=(const DeferredLooks&) = delete;

  // Looks at every file made since the last call and assigns its Include.
  void Take();

  // The innermost open scope of this thread; nullptr when none is open.
  static DeferredLooks* Current();
  // Notes a file made for a path, to be looked at by Take.
  void Defer(const std::shared_ptr<RealFile>& file);

 private:
  DeferredLooks* outer_;
  std::vector<std::weak_ptr<RealFile>> files_;
};

}  // namespace LqsPackage2
