#pragma once
// Internal: not installed; only the library's own files include it.
// Taking an object's element out of the manifest: what a file or physical
// file does when it is destroyed or dropped for good.

#include "src/external/LqsXml.h"

namespace LqsPackage2 {

// Removes the element from its parent element; nothing when it has none
// (unbound, or already taken out).
inline void RemoveFromManifest(const LqsXml::ElementPtr& element) {
  if (!element) return;
  if (const LqsXml::NodePtr parent = element->ParentNode()) parent->RemoveChild(element);
}

}  // namespace LqsPackage2
