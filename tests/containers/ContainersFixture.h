#pragma once
// A manifest-shaped document with a "Containers" element, and container
// collections bound to it the way a package binds its own: for creation or
// for import.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/containers/PackageContainer.h"
#include "src/containers/PackageContainerInternal.h"
#include "src/containers/PackageContainers.h"
#include "src/containers/PackageContainersInternal.h"
#include "src/external/LqsXml.h"
#include "src/support/modGeneral.h"
#include "src/support/modPackageErrors.h"
#include "tests/common/PackageErrorMatchers.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/package/LiveObjects.h"

namespace LqsTest {

struct Manifest {
  LqsPackage2::LqsXml::DocumentPtr document;
  LqsPackage2::LqsXml::ElementPtr root;
  LqsPackage2::LqsXml::ElementPtr containers;

  Manifest() {
    LqsPackage2::modGeneral::Main();
    document = LqsPackage2::LqsXml::Document::Create();
    root = document->CreateElement("KorvelPackage");
    document->AppendChild(root);
    containers = document->CreateElement("Containers");
    root->AppendChild(containers);
  }

  // The element children of "Containers", in document order.
  std::vector<LqsPackage2::LqsXml::ElementPtr> ContainerElements() const {
    std::vector<LqsPackage2::LqsXml::ElementPtr> elements;
    for (auto node = containers->FirstChild(); node; node = node->NextSibling())
      if (auto element = std::dynamic_pointer_cast<LqsPackage2::LqsXml::Element>(node))
        elements.push_back(element);
    return elements;
  }

  // A "Container" element appended below "Containers", as a read manifest has it.
  LqsPackage2::LqsXml::ElementPtr AppendContainerElement(const std::string& type,
                                                         const std::string& languageId) {
    auto element = document->CreateElement("Container");
    element->SetAttribute("Type", type);
    element->SetAttribute("LanguageId", languageId);
    containers->AppendChild(element);
    return element;
  }
};

inline std::shared_ptr<LqsPackage2::PackageContainers> CreateUseCollection(const Manifest& m) {
  auto collection = LqsPackage2::PackageContainersAccess::Create();
  LqsPackage2::PackageContainersAccess::SetXmlLog(*collection, m.containers);
  return collection;
}

inline std::shared_ptr<LqsPackage2::PackageContainers> ImportUseCollection(const Manifest& m) {
  auto collection = LqsPackage2::PackageContainersAccess::Create();
  LqsPackage2::PackageContainersAccess::ReadFromXml(*collection, m.containers);
  return collection;
}

// A container opened only for inspection from one of the manifest's
// elements, handed to an import-use collection as the opening code does.
inline std::shared_ptr<LqsPackage2::PackageContainer> AddInfoContainer(
    const std::shared_ptr<LqsPackage2::PackageContainers>& collection,
    const LqsPackage2::LqsXml::ElementPtr& element) {
  using Access = LqsPackage2::PackageContainerAccess;
  auto container = Access::Create();
  Access::SetParent(*container, collection);
  Access::ReadFromXml(*container, element);
  LqsPackage2::PackageContainersAccess::AddDirect(*collection, container, "");
  return container;
}

}  // namespace LqsTest
