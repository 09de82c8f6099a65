#pragma once
// Public: installed as <LqsPackage2/clsNetworkMapping.h>
// clsNetworkMapping: one network mapping of a project, pairing a local file
// with the copy of it published to a network folder, and counting how many
// publications share that copy. Its data live in one "Item" element of the
// network mappings document.
//
// Ownership: the clsNetworkMappings collection holds its mappings; a caller
// may hold one longer. The mapping holds its element (and through it the
// document). Destruction removes the element from its parent node, when it
// still has one, so a mapping dropped from its collection drops its "Item".

#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation/Export.h"
#include "src/external/LqsXml.h"

namespace LqsPackage2 {

// One network mapping, made by clsNetworkMappings.Add. Threads: used on the thread that holds its
// collection.
class LQS_API clsNetworkMapping {
 public:
  // A mapping without an element; its element-backed properties fail with 91 until SetElement.
  static std::shared_ptr<clsNetworkMapping> Create();
  // Removes the "Item" element as described in clsNetworkMapping.h; never throws.
  ~clsNetworkMapping();
  // Not copyable.
  clsNetworkMapping(const clsNetworkMapping&) = delete;
  // Not assignable.
  clsNetworkMapping& operator=(const clsNetworkMapping&) = delete;

  // "Local": the full path of the local file.
  std::string LocalPath() const;
  // Writes strLocal as "Local". 91 without an element.
  void SetLocalPath(const std::string& strLocal);

  // "Network": the full path of the network copy.
  std::string NetworkPath() const;
  // Writes strNetwork as "Network". 91 without an element.
  void SetNetworkPath(const std::string& strNetwork);

  // "RefCount" as a 32-bit integer; a missing or non-numeric value fails
  // with 13.
  std::int32_t ReferenceCount() const;
  // Writes lngCount as "RefCount". 91 without an element.
  void SetReferenceCount(std::int32_t lngCount);

  // The "Item" element; the element-backed properties fail with 91 until
  // it is set.
  LqsXml::ElementPtr Element() const { return element_; }
  // Binds the mapping to objElement. Never fails.
  void SetElement(LqsXml::ElementPtr objElement) { element_ = std::move(objElement); }

  // The mapping's 1-based position in its collection, kept by the collection.
  std::int32_t Index() const { return index_; }
  // Sets the position lngIndex; the collection does this. Never fails.
  void SetIndex(std::int32_t lngIndex) { index_ = lngIndex; }

 private:
  clsNetworkMapping() = default;
  const LqsXml::ElementPtr& BoundElement(const char* member) const;

  LqsXml::ElementPtr element_;
  std::int32_t index_ = 0;
};

// A network mapping, shared.
using NetworkMappingPtr = std::shared_ptr<clsNetworkMapping>;

}  // namespace LqsPackage2
