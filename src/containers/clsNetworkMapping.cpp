/*
 * Keeps no copy of a mapping's data: the path and count properties read and write attributes of
 * the bound element directly, so a change is in the document at once and reaches the file when the
 * collection saves. Each of them goes through BoundElement, so SetElement has to come first.
 */
#include "src/containers/clsNetworkMapping.h"

#include "platform/automation/AutomationError.h"
#include "platform/automation/Conversions.h"
#include "src/support/modConstants.h"

namespace LqsPackage2 {
namespace {

namespace Attr = modConstants::Attribute;

std::string SourceOf(const char* member) { return std::string("LqsPackage2.clsNetworkMapping.") + member; }

}  // namespace

std::shared_ptr<clsNetworkMapping> clsNetworkMapping::Create() {
  return std::shared_ptr<clsNetworkMapping>(new clsNetworkMapping());
}

// Releasing the last reference edits the document, so clsNetworkMappings saves before it clears
// its collection; the reverse order would write the file without these items.
clsNetworkMapping::~clsNetworkMapping() {
  try {
    if (element_) {
      if (LqsXml::NodePtr parent = element_->ParentNode()) parent->RemoveChild(element_);
    }
  } catch (...) {
    // A destructor never throws; the document keeps what could not be removed.
  }
}

// The member text ends up in the error source: "LocalPath[Get]" gives
// "LqsPackage2.clsNetworkMapping.LocalPath[Get]".
const LqsXml::ElementPtr& clsNetworkMapping::BoundElement(const char* member) const {
  if (!element_) {
    RaisePlatformError(PlatformError::ObjectNotSet, SourceOf(member),
                       "the mapping has no \"Item\" element");
  }
  return element_;
}

std::string clsNetworkMapping::LocalPath() const {
  return BoundElement("LocalPath[Get]")->GetAttribute(Attr::kLocal);
}

void clsNetworkMapping::SetLocalPath(const std::string& strLocal) {
  BoundElement("LocalPath[Let]")->SetAttribute(Attr::kLocal, strLocal);
}

std::string clsNetworkMapping::NetworkPath() const {
  return BoundElement("NetworkPath[Get]")->GetAttribute(Attr::kNetwork);
}

void clsNetworkMapping::SetNetworkPath(const std::string& strNetwork) {
  BoundElement("NetworkPath[Let]")->SetAttribute(Attr::kNetwork, strNetwork);
}

// An item fresh from clsNetworkMappings.Add has no count, so SetReferenceCount must run before the
// first read.
std::int32_t clsNetworkMapping::ReferenceCount() const {
  return CLngFromText(BoundElement("ReferenceCount[Get]")->GetAttribute(Attr::kRefCount));
}

void clsNetworkMapping::SetReferenceCount(std::int32_t lngCount) {
  BoundElement("ReferenceCount[Let]")->SetAttribute(Attr::kRefCount, LngToText(lngCount));
}

}  // namespace LqsPackage2
