/*
 * Keeps the state of one package, most of it as "value" attributes in an XML manifest rather than
 * in fields. Getters and setters go through ValueElement, which finds an element below one of
 * three cached groups (details, project, sender) and raises ObjectNotSet when it cannot. Those
 * groups are filled by CreateContents, so after Create a host has to call CreatePackage before the
 * manifest-backed properties work. CreatePackage also passes the project and the new containers
 * element to the container collection, which Create makes and the destructor detaches. User data
 * has to be set before CreatePackage for the sender to be filled in.
 */
#include "src/package/Package.h"

#include <optional>
#include <utility>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/FileSystem.h"
#include "src/containers/PackageContainers.h"
#include "src/containers/PackageContainersInternal.h"
#include "src/support/modConstants.h"
#include "src/support/modGeneral.h"
#include "src/support/modPackageErrors.h"

#ifndef LQS_BUILD_REVISION
#error "LQS_BUILD_REVISION must be defined by the build"
#endif

namespace LqsPackage2 {

namespace {

namespace El = modConstants::Element;
namespace Attr = modConstants::Attribute;
namespace Txt = modConstants::Text;

// Gives the error source for an accessor: "PackageId[Get]" becomes
// "LqsPackage2.Package.PackageId[Get]".
std::string SourceOf(const char* accessor) {
  return std::string("LqsPackage2.Package.") + accessor;
}

// Creates an element in the element's document and appends it as its last child.
LqsXml::ElementPtr AppendElement(const LqsXml::DocumentPtr& document, const LqsXml::NodePtr& parent,
                                 const char* tag) {
  LqsXml::ElementPtr element = document->CreateElement(tag);
  parent->AppendChild(element);
  return element;
}

}  // namespace

std::shared_ptr<Package> Package::Create() {
  modGeneral::Main();
  std::shared_ptr<Package> package(new Package());
  package->containers_ = PackageContainersAccess::Create();
  // The link needs the finished shared pointer, so it is set here and not in the constructor.
  PackageContainersAccess::SetParent(*package->containers_, package);
  return package;
}

Package::~Package() {
  EndGuard();
  try {
    // Null when making the collection failed in Create. The parent link is cut before the release
    // because a host that got the collection from Containers() may hold it longer than the package
    // lives.
    if (containers_) {
      PackageContainersAccess::SetParent(*containers_, nullptr);
      containers_.reset();
    }
  } catch (...) {
    // A destructor never throws.
  }
  DeleteTemporaryFolder();
}

void Package::DeleteTemporaryFolder() noexcept {
  // Only an opened package's archive has an extraction folder: the temporary
  // folder it was unpacked into. A build's archive has none, so releasing a
  // created package deletes nothing.
  try {
    if (!archive_ || archive_->ExtractionFolder().empty()) return;
    // Both data objects are let go before the deletion, since a file they kept open in the folder
    // could block it.
    packageData_.reset();
    originalPackageData_.reset();
    const std::string folder = archive_->ExtractionFolder();
    FileSystem& fs = ThreadFileSystem();
    // A folder that is already gone is not an error.
    if (fs.FolderExists(folder)) fs.DeleteFolder(folder, true);
  } catch (...) {
    // Best effort: what cannot be deleted stays in the temporary folder.
  }
}

// ---- Manifest-backed values ------------------------------------------------

LqsXml::ElementPtr Package::ValueElement(const LqsXml::ElementPtr& group, const char* groupName,
                                         const char* tag, const char* accessor,
                                         bool allowMissing) const {
  const std::string wanted = std::string("the \"") + tag + "\" element of \"" + groupName + "\"";
  // A null group has two causes, and the message tells them apart: no manifest at all, or a
  // manifest without that group element. allowMissing does not cover this case, so even the
  // optional numbers raise ObjectNotSet before a manifest exists.
  if (!group)
    RaisePlatformError(
        PlatformError::ObjectNotSet, SourceOf(accessor),
        std::string(accessor) + " needs " + wanted + ", and " +
            (document_ ? "the manifest has no \"" + std::string(groupName) + "\" element"
                       : std::string("the package has no manifest yet")));
  // Takes the first match among all descendants of the group, not just its direct children, so a
  // nested element with the same tag that comes earlier would be found instead.
  auto element =
      std::dynamic_pointer_cast<LqsXml::Element>(group->GetElementsByTagName(tag)->Item(0));
  if (!element && !allowMissing)
    RaisePlatformError(
        PlatformError::ObjectNotSet, SourceOf(accessor),
        std::string(accessor) + " needs " + wanted + ", which the manifest does not have");
  return element;
}

std::string Package::GetValue(const LqsXml::ElementPtr& group, const char* groupName,
                              const char* tag, const char* accessor) const {
  // The result is used without a null check, so this depends on ValueElement raising an error for
  // a missing element. SetValue relies on the same.
  return ValueElement(group, groupName, tag, accessor)->GetAttribute(Attr::kValue);
}

void Package::SetValue(const LqsXml::ElementPtr& group, const char* groupName, const char* tag,
                       const char* accessor, const std::string& value) {
  ValueElement(group, groupName, tag, accessor)->SetAttribute(Attr::kValue, value);
}

std::int32_t Package::GetNumber(const char* tag, const char* accessor) const {
  // The element is looked up first; after that the number is optional and
  // anything that keeps it from being read gives 0.
  const LqsXml::ElementPtr element =
      ValueElement(packageDetails_, El::kPackageDetails, tag, accessor, true);
  if (!element) return 0;
  // Just AutomationError turns into 0; other exceptions reach the caller. A stored 0 and an
  // unreadable number therefore look the same to the host.
  try {
    return CLngFromText(element->GetAttribute(Attr::kValue));
  } catch (const AutomationError&) {
    return 0;
  }
}

// ---- Public members, in slot order ---------------------------------------

std::string Package::PackageDllVersion() const {
  // Revision 12, for example, gives "5.5.12". CreateContents writes this text to the root of each
  // manifest it builds.
  return "5.5." + std::to_string(LQS_BUILD_REVISION);
}

std::int32_t Package::IncludeTms() const { return GetNumber(El::kTms, "IncludeTms[Get]"); }

// Stricter than the getter: a missing element reads as 0, but writing to it raises ObjectNotSet,
// because SetValue never creates elements.
void Package::SetIncludeTms(std::int32_t lngInclude) {
  SetValue(packageDetails_, El::kPackageDetails, El::kTms, "IncludeTms[Let]",
           LngToText(lngInclude));
}

std::int32_t Package::IncludeTbs() const { return GetNumber(El::kTbs, "IncludeTbs[Get]"); }

void Package::SetIncludeTbs(std::int32_t lngInclude) {
  SetValue(packageDetails_, El::kPackageDetails, El::kTbs, "IncludeTbs[Let]",
           LngToText(lngInclude));
}

// Reads the version recorded in the manifest, not that of the running library, which
// PackageDllVersion gives.
std::string Package::PackageVersion() const {
  const LqsXml::ElementPtr root = document_ ? document_->DocumentElement() : nullptr;
  if (!root)
    RaisePlatformError(
        PlatformError::ObjectNotSet, SourceOf("PackageVersion[Get]"),
        std::string("PackageVersion[Get] needs the manifest's root element, and ") +
            (document_ ? "the manifest has none" : "the package has no manifest yet"));
  return root->GetAttribute(Attr::kPackageVersion);
}

std::string Package::PackageId() const {
  return GetValue(packageDetails_, El::kPackageDetails, El::kPackageId, "PackageId[Get]");
}

std::string Package::PackageName() const {
  return GetValue(packageDetails_, El::kPackageDetails, El::kPackageName, "PackageName[Get]");
}

void Package::SetPackageName(const std::string& strName) {
  SetValue(packageDetails_, El::kPackageDetails, El::kPackageName, "PackageName[Let]", strName);
}

std::string Package::PackageDescription() const {
  return GetValue(packageDetails_, El::kPackageDetails, El::kDescription,
                  "PackageDescription[Get]");
}

void Package::SetPackageDescription(const std::string& strDescription) {
  SetValue(packageDetails_, El::kPackageDetails, El::kDescription, "PackageDescription[Let]",
           strDescription);
}

qsPackageType Package::PackageType() const {
  const std::string text =
      GetValue(packageDetails_, El::kPackageDetails, El::kType, "PackageType[Get]");
  // The comparison is exact, so text that is neither the return nor the update word, empty text
  // included, counts as a request.
  if (text == Txt::kPackageTypeReturn) return qsPackageTypeReturn;
  if (text == Txt::kPackageTypeUpdate) return qsPackageTypeUpdate;
  return qsPackageTypeRequest;
}

Date Package::PackageCreated() const {
  const std::optional<Date> date = DateFromText(
      GetValue(packageDetails_, El::kPackageDetails, El::kCreatedOn, "PackageCreated[Get]"));
  // Text that is not a date gives Date{0}, while a missing element still raises ObjectNotSet in
  // GetValue.
  return date ? *date : Date{0};
}

std::string Package::ProjectRootId() const {
  return GetValue(projectElement_, El::kProject, El::kRootProjectId, "ProjectRootId[Get]");
}

std::string Package::ParentProjectId() const {
  return GetValue(projectElement_, El::kProject, El::kParentProjectId, "ParentProjectId[Get]");
}

// For a created package this is the name copied from the project by CreateContents; a later rename
// of the project does not show here.
std::string Package::ProjectName() const {
  return GetValue(projectElement_, El::kProject, El::kProjectName, "ProjectName[Get]");
}

std::string Package::SenderName() const {
  return GetValue(sender_, El::kSender, El::kSenderName, "SenderName[Get]");
}

void Package::SetSenderName(const std::string& strName) {
  SetValue(sender_, El::kSender, El::kSenderName, "SenderName[Let]", strName);
}

std::string Package::SenderEmail() const {
  return GetValue(sender_, El::kSender, El::kEmail, "SenderEmail[Get]");
}

void Package::SetSenderEmail(const std::string& strEmail) {
  SetValue(sender_, El::kSender, El::kEmail, "SenderEmail[Let]", strEmail);
}

std::shared_ptr<PackageContainers> Package::Containers() const { return containers_; }

LqsDb::ProjectPtr Package::Project() const { return project_; }

// Works once per package. With a null project CreateContents raises ObjectNotSet, and a later call
// simply replaces project_ and tries again.
void Package::CreatePackage(const LqsDb::ProjectPtr& objProject) {
  if (use_ != qsPackageUseUnInit)
    modPackageErrors::RaiseForUse("");
  project_ = objProject;
  PackageContainersAccess::SetProject(*containers_, project_);
  CreateContents(false);
  // Set last, so that a failure above leaves the use state at qsPackageUseUnInit and the check at
  // the top lets the host retry.
  use_ = qsPackageUseCreate;
}

Package::GuardPtr Package::LqsGuard() const { return guard_; }

const std::string& Package::IncludeFileTypeString() const { return includeFileTypes_; }

void Package::SetIncludeFileTypeString(const std::string& strFileTypes) {
  includeFileTypes_ = strFileTypes;
}

LqsDb::PackageDataPtr Package::OriginalPackageData() const { return originalPackageData_; }

LqsDb::PackageDataPtr Package::PackageData() const { return packageData_; }

const std::string& Package::PackageFileName() const { return packageFileName_; }

LqsDb::SystemDbPtr Package::SystemDb() const { return systemDb_; }

void Package::SetSystemDb(const LqsDb::SystemDbPtr& objSystemDb) { systemDb_ = objSystemDb; }

qsPackageUse Package::Use() const { return use_; }

LqsDb::UserDataPtr Package::UserData() const { return userData_; }

// Has no effect on a manifest already built: CreateContents copies the name and e-mail once.
void Package::SetUserData(const LqsDb::UserDataPtr& objUser) { userData_ = objUser; }

// ---- Private members -------------------------------------------------------

void Package::CreateContents(bool blnReturnPackage) {
  // The new manifest is built aside and becomes the package's only once
  // every value has been read: a failure (no project, a database error)
  // leaves the package and its container collection as they were, so the
  // host can call again.
  LqsXml::DocumentPtr document = LqsXml::Document::Create();
  LqsXml::ElementPtr root = AppendElement(document, document, El::kRoot);
  root->SetAttribute(Attr::kPackageVersion, PackageDllVersion());

  LqsXml::ElementPtr details = AppendElement(document, root, El::kPackageDetails);
  LqsXml::ElementPtr project = AppendElement(document, root, El::kProject);
  LqsXml::ElementPtr sender = AppendElement(document, root, El::kSender);
  LqsXml::ElementPtr containers = AppendElement(document, root, El::kContainers);

  // Elements without a value are still created, because the setters only find elements and would
  // raise ObjectNotSet without them.
  AppendElement(document, details, El::kPackageName);
  AppendElement(document, details, El::kPackageId);
  AppendElement(document, details, El::kDescription);
  // Only return or request is written here; CreatePackage passes false and so gets a request.
  AppendElement(document, details, El::kType)
      ->SetAttribute(Attr::kValue,
                     blnReturnPackage ? Txt::kPackageTypeReturn : Txt::kPackageTypeRequest);
  AppendElement(document, details, El::kCreatedOn)->SetAttribute(Attr::kValue, DateToText(Now()));
  AppendElement(document, details, El::kTms);
  AppendElement(document, details, El::kTbs);

  // Raising here is harmless to the package, as everything built so far hangs on the local
  // document and goes with it.
  if (!project_)
    RaisePlatformError(PlatformError::ObjectNotSet, SourceOf("CreateContents"),
                       "the package has no project to take its name and ids from");
  AppendElement(document, project, El::kProjectName)->SetAttribute(Attr::kValue, project_->Name());
  AppendElement(document, project, El::kRootProjectId)
      ->SetAttribute(Attr::kValue, project_->RootProjectId());
  AppendElement(document, project, El::kParentProjectId)
      ->SetAttribute(Attr::kValue, project_->ParentProjectId());

  AppendElement(document, sender, El::kSenderName);
  AppendElement(document, sender, El::kEmail);

  // Read into locals before the collection is bound, because these calls may fail and binding
  // cannot be repeated.
  std::string userEmail;
  std::string userName;
  if (userData_) {
    userEmail = userData_->UserEmail();
    userName = userData_->UserName();
  }

  // Refused (40005, empty source) when the collection is bound already.
  PackageContainersAccess::SetXmlLog(*containers_, containers);
  // From here on the new manifest is the package's own. The four pointers change together, so that
  // the groups always belong to document_.
  document_ = std::move(document);
  packageDetails_ = std::move(details);
  projectElement_ = std::move(project);
  sender_ = std::move(sender);

  // The setters look their elements up through sender_, so they can run only after it is assigned.
  // Without user data both sender elements stay without a value.
  if (userData_) {
    SetSenderEmail(userEmail);
    SetSenderName(userName);
  }
}

// Fills the id element that CreateContents leaves without a value, so a manifest must exist first.
void Package::SetPackageId(const std::string& strId) {
  SetValue(packageDetails_, El::kPackageDetails, El::kPackageId, "SetPackageId", strId);
}

// Replaces the id copied from the project in the manifest only; project_ itself is not changed.
void Package::SetParentProjectId(const std::string& strId) {
  SetValue(projectElement_, El::kProject, El::kParentProjectId, "SetParentProjectId", strId);
}

}  // namespace LqsPackage2
