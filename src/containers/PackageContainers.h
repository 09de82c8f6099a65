#pragma once
// Public: installed as <LqsPackage2/PackageContainers.h>
// PackageContainers: the containers of one package, in the order they were
// added, each with an optional key compared without regard to letter case.
//
// Ownership: the Package creates the collection together with itself and
// owns it; the collection owns its containers and refers back to the package
// without keeping it alive. It is bound once to the manifest's "Containers"
// element: for creation (containers are then added with Add, which appends
// their "Container" elements) or for import (the opening package hands over
// the containers it rebuilt with AddDirect).
//
// Destruction clears the Parent of every container it holds, releases them
// (a container nobody else holds removes its "Container" element) and then
// removes the "Containers" element from the manifest.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation/Enumerator.h"
#include "platform/automation/Export.h"
#include "platform/automation/KeyOrIndex.h"
#include "platform/automation/KeyedCollection.h"
#include "src/external/LqsDb.h"
#include "src/external/LqsXml.h"
#include "src/support/Enumerations.h"

namespace LqsPackage2 {

class Package;
class PackageContainer;

// The containers of one package, reached through Package.Containers. Iterable with NewEnum; Item
// counts from 1 or takes a key. Threads: used on the thread that created its Package.
class LQS_API PackageContainers : public std::enable_shared_from_this<PackageContainers> {
 public:
  // A container, shared.
  using ContainerPtr = std::shared_ptr<PackageContainer>;

  // Releases the containers as described in PackageContainers.h; never throws.
  ~PackageContainers();
  // Not copyable.
  PackageContainers(const PackageContainers&) = delete;
  // Not assignable.
  PackageContainers& operator=(const PackageContainers&) = delete;

  // Adds a new container while the package is being created and appends its
  // "Container" element. Type 0 writes "Normal", 1 "Network", any other value
  // an empty text. A key already in use fails with 457 and leaves no trace.
  // The key lives in this collection only: the manifest's "Container"
  // element has no place for it (peers read a fixed set of attributes), so
  // the containers of an opened package have no keys; find them by
  // position, by language (GetContainerFromLangId) or by Name.
  ContainerPtr Add(qsContainerType lngType, const std::string& strKey = {});

  // Drops every container and its "Container" element. Containers still held
  // elsewhere stay alive, detached from the manifest.
  void Clear();

  // The first container (in collection order) of the wanted kind (network or
  // not) whose language text reads as lngLangId; nullptr when none. A
  // container without a language text is passed over; a considered one whose
  // language text is not a number fails with 13.
  ContainerPtr GetContainerFromLangId(std::int32_t lngLangId, bool blnNetwork) const;

  // The first container of the wanted kind whose BaseFolder equals the text
  // without regard to letter case (no normalisation); nullptr when none.
  ContainerPtr GetContainerFromBaseFolder(const std::string& strBaseFolder, bool blnNetwork) const;

  // The number of containers. Never fails.
  std::int32_t Count() const;

  // The default member: by key (5 when not in use) or by 1-based position
  // (9 outside 1..Count).
  ContainerPtr Item(const KeyOrIndex& vntKeyOrIndex) const;

  // Write-only: the "NetworkPath" attribute of the "Containers" element.
  // Error 91 when the collection is not bound to an element.
  void SetNetworkLocation(const std::string& value);

  // A snapshot enumerator over the containers in collection order.
  Enumerator<ContainerPtr> NewEnum() const;

  // The owning package, or nullptr once it has let go of the collection.
  std::shared_ptr<Package> Parent() const;

 private:
  friend class PackageContainersAccess;

  PackageContainers() = default;
  static std::shared_ptr<PackageContainers> Create();

  // Import use only: adds a container the caller built from a manifest; no
  // element is written and the container's Parent is left as it is.
  void AddDirect(const ContainerPtr& container, const std::string& key);
  // Prunes the files of every container and drops containers left empty.
  void RemoveEmptyContainers();
  // Each distinct non-empty language text once, in order of first appearance,
  // as both item and key. Never fails on account of a container.
  std::shared_ptr<KeyedCollection<std::string>> GetLanguageIds() const;

  // Import use: checks every member of every container, as extraction would
  // write it below the containers' present base folders and the project's
  // folders, before the first file of any of them is written (what is
  // refused: PackageContainer::ExtractAll). Made once and kept until a base
  // folder or the project changes. 40005 with an empty source after the
  // package's open failed.
  void CheckExtraction(const LqsDb::ProjectPtr& project);
  // A base folder changed: the next extraction checks again.
  void ForgetExtractionCheck();
  // The package's open failed after it had handed over the containers:
  // nothing of them is extracted, ever.
  void RefuseExtraction();

  void SetParent(const std::shared_ptr<Package>& parent);
  // The project the package has bound, handed down by the package whenever
  // it binds one, so that extraction finds the project's roots and network
  // mappings without reaching up; nothing once the package is gone.
  void SetProject(const LqsDb::ProjectPtr& project);
  LqsDb::ProjectPtr Project() const;
  // Bind once, from the uninitialised state: for import / for creation.
  void ReadFromXml(const LqsXml::ElementPtr& element);
  void SetXmlLog(const LqsXml::ElementPtr& element);
  LqsXml::ElementPtr XmlLog() const;
  qsPackageUse Use() const;

  KeyedCollection<ContainerPtr> containers_;
  qsPackageUse use_ = qsPackageUseUnInit;
  LqsXml::ElementPtr element_;
  std::weak_ptr<Package> parent_;
  std::weak_ptr<LqsDb::Project> project_;
  // The extraction check holds for the present base folders and for the
  // project it was made with.
  bool extractionChecked_ = false;
  std::weak_ptr<LqsDb::Project> checkedProject_;
  bool extractionRefused_ = false;
};

}  // namespace LqsPackage2
