#pragma once
// Public: installed as <LqsPackage2/clsNetworkMappings.h>
// clsNetworkMappings: the network mappings of one project, kept in the
// mappings file in the project folder (named by the project, "Mappings.lnm"
// by default): an XML document with the root "Mappings" and one "Item" per
// mapping. Assigning the project loads the file; releasing the object (or
// Close) writes it back, the file's read-only and hidden marks cleared before
// the write and set again after it.
//
// Each use in the library makes a fresh object, assigns the project, works
// on it and releases it. From the load to the write back the object holds an
// exclusive lock shared between processes (a lock file beside the mappings
// file), so the uses of two processes on one project run one after the other
// and every change to a count is made to the file as it stands; another use
// waits up to a minute, then fails with 70. Objects on one project in one
// thread share the lock; between them the last write wins. A file that could not be loaded is never written
// over by that object: its content stays for someone to repair.
//
// Ownership: the object owns its mappings document and its collection of
// clsNetworkMapping objects; it holds the project as a shared reference.
// Destruction writes the mappings back (errors are swallowed there; call
// Close to see them), then releases the collection.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation/Enumerator.h"
#include "platform/automation/Export.h"
#include "platform/automation/KeyedCollection.h"
#include "src/containers/clsNetworkMapping.h"
#include "src/external/LqsDb.h"
#include "src/external/LqsXml.h"

namespace LqsPackage2 {

class FileLock;

// The network mappings of one project, loaded from and written back to its mappings file. Threads:
// used on the thread that created it.
class LQS_API clsNetworkMappings {
 public:
  // An empty set without a project. Never fails.
  static std::shared_ptr<clsNetworkMappings> Create();
  // Writes the mappings back and releases them as described in clsNetworkMappings.h; never throws.
  ~clsNetworkMappings();
  // Not copyable.
  clsNetworkMappings(const clsNetworkMappings&) = delete;
  // Not assignable.
  clsNetworkMappings& operator=(const clsNetworkMappings&) = delete;

  // The assigned project; nullptr before. Never fails.
  LqsDb::ProjectPtr Project() const { return project_; }
  // Writes the mappings of a project assigned before, then loads those of
  // the new one. No project fails with 91; a mappings file that cannot be
  // read fails with the XML component's error and leaves the set empty.
  void SetProject(LqsDb::ProjectPtr objProject);

  // A new mapping with an "Item" element appended to the root, no
  // attributes yet, and the next index.
  NetworkMappingPtr Add();
  // Removes the mapping at a 1-based position and renumbers those after it;
  // outside 1..Count fails with 9 and changes nothing.
  void Remove(std::int32_t lngIndex);
  // A snapshot enumerator over the mappings in order.
  Enumerator<NetworkMappingPtr> NewEnum() const { return mappings_.NewEnum(); }
  // The mapping at the 1-based position lngIndex; 9 outside 1..Count.
  NetworkMappingPtr Item(std::int32_t lngIndex) const { return mappings_.Item(lngIndex); }
  // The number of mappings. Never fails.
  std::int32_t Count() const { return mappings_.Count(); }

  // The first mapping whose local path equals strLocal exactly; nullptr
  // when none does.
  NetworkMappingPtr MappingFromLocal(const std::string& strLocal) const;
  // The first mapping whose network path equals strNetwork without regard
  // to letter case; nullptr when none does.
  NetworkMappingPtr MappingFromNetwork(const std::string& strNetwork) const;

  // Ends the use: writes the mappings back, raising any failure, and
  // releases the project and the mappings, so the release that follows
  // writes nothing more.
  void Close();

 private:
  clsNetworkMappings() = default;
  void SaveMappings();
  void LoadMappings();
  void TakeLockForFirstWrite();
  std::string MappingsPath() const;

  std::shared_ptr<FileLock> lock_;  // declared first, so that it is let go after everything else
  LqsDb::ProjectPtr project_;
  KeyedCollection<NetworkMappingPtr> mappings_;
  LqsXml::DocumentPtr document_;
  bool loaded_ = false;  // false while the project's file could not be loaded
};

// A set of network mappings, shared.
using NetworkMappingsPtr = std::shared_ptr<clsNetworkMappings>;

}  // namespace LqsPackage2
