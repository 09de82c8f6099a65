// The library's enumerations and its package object model, one binding
// function per class.

#include "Bindings.h"

namespace LqsPython {

namespace {

// The Python Package: closed by the end of its with block, which releases
// the script's reference and so runs the library's teardown (the guard
// recording ends, the containers are detached and released, an opened
// package's temporary folder is deleted). Each wrapper is listed under its
// package so that PackageContainers.Parent gives the script's own object
// back rather than a second reference that would outlive the with block.
class ScriptPackage : public Closable<Package> {
 public:
  // The argument is handed to the base without std::move, and that matters. The base is
  // initialised before key_, so a moved-from package would make package.get() null here, and the
  // wrapper would be listed under the wrong key.
  explicit ScriptPackage(std::shared_ptr<Package> package)
      : Closable(package, "Package", "package"), key_(package.get()) {
    // The map stores the raw address of this wrapper, so the object must stay where it was built
    // until its entry is erased. It holds one entry per package: assigning through the index
    // operator means that a second wrapper made for the same package would replace the first in
    // lookups.
    Wrappers()[key_] = this;
  }
  // A script may drop its package without ever entering a with block. Closing from the destructor
  // takes the entry out of the map in that case too; otherwise Of could hand out a pointer to a
  // destroyed wrapper.
  ~ScriptPackage() { Close(); }
  // A copy would carry the same key_, and destroying the copy would erase the entry that belongs
  // to the original, whose Parent lookups would then yield None. Declaring the copy operations
  // also keeps the compiler from generating moves, so the address in the map cannot go stale that
  // way.
  ScriptPackage(const ScriptPackage&) = delete;
  ScriptPackage& operator=(const ScriptPackage&) = delete;

  void Close() {
    // The entry goes first, before the reference is released. Any lookup made while the package is
    // being torn down therefore yields None instead of a wrapper that is half closed.
    Wrappers().erase(key_);
    // The qualified name is needed: a plain Close() would find this class's own method again and
    // recurse without end.
    Closable::Close();
  }
  // The script's object of a package, or None once it is closed or gone.
  static py::object Of(const std::shared_ptr<Package>& package) {
    // The lookup runs before the null test on the next line. That is harmless, because get() on an
    // empty pointer yields null and the map only hashes and compares keys; it does not follow
    // them.
    const auto found = Wrappers().find(package.get());
    // Two cases end in None: no package was passed, or the package has no listed wrapper. The
    // second covers a package that is still held alive by some other shared_ptr after the script's
    // wrapper was closed.
    if (!package || found == Wrappers().end()) return py::none();
    // pybind11 looks the wrapper's address up among its live instances and returns the Python
    // object that already exists for it, so identity is kept. The reference policy tells it not to
    // take ownership; with a policy that does, the wrapper could be deleted twice.
    return py::cast(found->second, py::return_value_policy::reference);
  }

 private:
  // Touched only with the interpreter lock held.
  static std::unordered_map<const Package*, ScriptPackage*>& Wrappers() {
    // The map is allocated once, on first use, and deliberately never deleted. Wrappers can be
    // destroyed late, while the interpreter or the process shuts down, and their Close still needs
    // a live map to erase from. It has no mutex, so code that gives up the interpreter lock must
    // take it again before it creates, closes or looks up a wrapper.
    static auto* wrappers = new std::unordered_map<const Package*, ScriptPackage*>();
    return *wrappers;
  }
  // The address under which this wrapper was listed, kept apart from the owning pointer so that
  // Close can find the entry without asking the base for the package. It is used as a map key and
  // is not dereferenced, and it owns nothing.
  const Package* key_;
};

// A member of the library object, called through the script's object.
template <class M>
auto OnPackage(M member) {
  // M is deduced from the member pointer, so getters, setters and ordinary methods all pass
  // through this one helper. An overloaded method cannot be deduced and would need a cast to the
  // wanted signature at the call.
  return On<ScriptPackage>(member);
}

// Throughout these bindings LQS_PROPERTY_DOC goes with properties that have both a getter and a
// setter, and LQS_DOC with read-only properties and methods. A property that gains a setter should
// change macro along with it.
void BindLanguages(py::module_& m) {
  // Item and __getitem__ share ItemAt, so list.Item(x) and list[x] cannot drift apart.
  // __contains__ is bound to Exists so that the in operator asks for a key; without it Python
  // would walk the items and compare each one with the key. Because __len__ is defined, truth
  // follows the count: with Count 0, "if languages:" takes the false branch even though the object
  // exists.
  py::class_<Languages, std::shared_ptr<Languages>>(m, "Languages", LQS_CLASS_DOC(KeyedCollection))
      .def_property_readonly("Count", &Languages::Count, LQS_DOC(KeyedCollection, Count))
      .def("Item", &ItemAt<Languages>, py::arg("vntKeyOrIndex"), LQS_DOC(KeyedCollection, Item))
      .def("__getitem__", &ItemAt<Languages>)
      .def("Exists", &Languages::Exists, py::arg("key"), LQS_DOC(KeyedCollection, Exists))
      .def("__contains__", &Languages::Exists)
      .def("__len__", &Languages::Count)
      .def("__iter__", [](const Languages& list) { return IterateSnapshot(list.NewEnum()); });
}

// Python gets an AttributeError when it assigns to a property bound with def_property_readonly.
// Here only ForceInclude, InfoOnly, Include and Locked accept assignment.
void BindRealFile(py::module_& m) {
  // The shared_ptr holder lets Python and the library own the object together, so a file that a
  // script still holds outlives the collection it came from. The library must hand these objects
  // out through shared_ptr for that sharing to work.
  py::class_<RealFile, std::shared_ptr<RealFile>>(m, "RealFile", LQS_CLASS_DOC(RealFile))
      .def_property_readonly("Exists", &RealFile::Exists, LQS_DOC(RealFile, Exists))
      .def_property_readonly("FileName", &RealFile::FileName, LQS_DOC(RealFile, FileName))
      .def_property("ForceInclude", &RealFile::ForceInclude, &RealFile::SetForceInclude,
                    LQS_PROPERTY_DOC(RealFile, ForceInclude))
      .def_property_readonly("FullFilePath", &RealFile::FullFilePath,
                             LQS_DOC(RealFile, FullFilePath))
      .def_property("InfoOnly", &RealFile::InfoOnly, &RealFile::SetInfoOnly,
                    LQS_PROPERTY_DOC(RealFile, InfoOnly))
      .def_property_readonly("Path", &RealFile::Path, LQS_DOC(RealFile, Path))
      .def_property("Include", &RealFile::Include, &RealFile::SetInclude,
                    LQS_PROPERTY_DOC(RealFile, Include))
      .def_property("Locked", &RealFile::Locked, &RealFile::SetLocked,
                    LQS_PROPERTY_DOC(RealFile, Locked))
      .def_property_readonly("NetworkLocation", &RealFile::NetworkLocation,
                             LQS_DOC(RealFile, NetworkLocation))
      .def_property_readonly("Parent", &RealFile::Parent, LQS_DOC(RealFile, Parent))
      .def_property_readonly("Use", &RealFile::Use, LQS_DOC(RealFile, Use));
}

void BindRealFiles(py::module_& m) {
  // There is no __contains__ here, unlike in Languages, so "x in files" falls back to __iter__ and
  // compares x with the file objects; a key passed as x is not looked up. The iterator is built
  // from the result of NewEnum, which is called once at the start of each loop.
  py::class_<RealFiles, std::shared_ptr<RealFiles>>(m, "RealFiles", LQS_CLASS_DOC(RealFiles))
      .def_property_readonly("Count", &RealFiles::Count, LQS_DOC(RealFiles, Count))
      .def("Item", &ItemAt<RealFiles>, py::arg("vntKeyOrIndex"), LQS_DOC(RealFiles, Item))
      .def("__getitem__", &ItemAt<RealFiles>)
      .def("__len__", &RealFiles::Count)
      .def("__iter__", [](const RealFiles& files) { return IterateSnapshot(files.NewEnum()); })
      .def_property_readonly("Parent", &RealFiles::Parent, LQS_DOC(RealFiles, Parent));
}

void BindIFile(py::module_& m) {
  // A read-only property such as RealFiles only stops a script from putting another list in its
  // place. The entries of that list are RealFile objects and keep their own writable properties.
  py::class_<IFile, std::shared_ptr<IFile>>(m, "IFile", LQS_CLASS_DOC(IFile))
      .def_property("AddAs", &IFile::AddAs, &IFile::SetAddAs, LQS_PROPERTY_DOC(IFile, AddAs))
      .def_property("BaseFile", &IFile::BaseFile, &IFile::SetBaseFile,
                    LQS_PROPERTY_DOC(IFile, BaseFile))
      .def_property_readonly("CheckoutAlready", &IFile::CheckoutAlready,
                             LQS_DOC(IFile, CheckoutAlready))
      .def_property("FileData", &IFile::FileData, &IFile::SetFileData,
                    LQS_PROPERTY_DOC(IFile, FileData))
      .def_property_readonly("FileType", &IFile::FileType, LQS_DOC(IFile, FileType))
      .def_property_readonly("Parent", &IFile::Parent, LQS_DOC(IFile, Parent))
      .def_property("ReferenceFilesData", &IFile::ReferenceFilesData, &IFile::SetReferenceFilesData,
                    LQS_PROPERTY_DOC(IFile, ReferenceFilesData))
      .def_property_readonly("RealFiles", &IFile::RealFiles, LQS_DOC(IFile, RealFiles))
      .def_property_readonly("Use", &IFile::Use, LQS_DOC(IFile, Use));
}

void BindFiles(py::module_& m) {
  // Item and __getitem__ bind the member itself rather than ItemAt, so this collection is
  // addressed by lngIndex alone and takes no key. __iter__ matters here: without it Python would
  // loop by calling __getitem__ with 0, 1, 2 and so on until an IndexError, which ties iteration
  // to how Item numbers and rejects its indexes.
  py::class_<Files, std::shared_ptr<Files>>(m, "Files", LQS_CLASS_DOC(Files))
      .def("Add", &Files::Add, py::arg("lngFileType"), LQS_DOC(Files, Add))
      .def_property_readonly("Count", &Files::Count, LQS_DOC(Files, Count))
      .def("FileFromBase", &Files::FileFromBase, py::arg("strBaseFilePath"),
           LQS_DOC(Files, FileFromBase))
      .def("FileFromReferenceId", &Files::FileFromReferenceId, py::arg("strId"),
           LQS_DOC(Files, FileFromReferenceId))
      .def("FileFromFileData", &Files::FileFromFileData, py::arg("objFindFile"),
           LQS_DOC(Files, FileFromFileData))
      .def("Item", &Files::Item, py::arg("lngIndex"), LQS_DOC(Files, Item))
      .def("__getitem__", &Files::Item)
      .def("__len__", &Files::Count)
      .def("__iter__", [](const Files& files) { return IterateSnapshot(files.NewEnum()); })
      .def_property_readonly("Parent", &Files::Parent, LQS_DOC(Files, Parent))
      .def_property_readonly("Use", &Files::Use, LQS_DOC(Files, Use));
}

// The strings given to py::arg are part of the Python interface, since scripts may pass arguments
// by keyword, as in ExtractSingleFile(objRealFile=f). Renaming one breaks such callers even if the
// C++ parameter keeps its name.
void BindPackageContainer(py::module_& m) {
  // The default for strNewLocation has to be spelled out, because a member pointer does not carry
  // C++ default arguments; without it Python callers would have to pass both arguments. pybind11
  // converts a default to a Python object while the binding runs, so a default of a bound class
  // would need that class registered earlier. A string needs no such care.
  py::class_<PackageContainer, std::shared_ptr<PackageContainer>>(m, "PackageContainer",
                                                                  LQS_CLASS_DOC(PackageContainer))
      .def_property("BaseFolder", &PackageContainer::BaseFolder, &PackageContainer::SetBaseFolder,
                    LQS_PROPERTY_DOC(PackageContainer, BaseFolder))
      .def_property_readonly("ContainerType", &PackageContainer::ContainerType,
                             LQS_DOC(PackageContainer, ContainerType))
      .def("ExtractAll", &PackageContainer::ExtractAll, LQS_DOC(PackageContainer, ExtractAll))
      .def("ExtractFileGroup", &PackageContainer::ExtractFileGroup, py::arg("objIFile"),
           LQS_DOC(PackageContainer, ExtractFileGroup))
      .def("ExtractSingleFile", &PackageContainer::ExtractSingleFile, py::arg("objRealFile"),
           py::arg("strNewLocation") = std::string(), LQS_DOC(PackageContainer, ExtractSingleFile))
      .def_property_readonly("Files", &PackageContainer::Files, LQS_DOC(PackageContainer, Files))
      .def("HasDifferentPublishLocation", &PackageContainer::HasDifferentPublishLocation,
           py::arg("objProject"), LQS_DOC(PackageContainer, HasDifferentPublishLocation))
      .def_property("LangId", &PackageContainer::LangId, &PackageContainer::SetLangId,
                    LQS_PROPERTY_DOC(PackageContainer, LangId))
      .def_property_readonly("Name", &PackageContainer::Name, LQS_DOC(PackageContainer, Name))
      .def_property("NetworkPath", &PackageContainer::NetworkPath,
                    &PackageContainer::SetNetworkPath,
                    LQS_PROPERTY_DOC(PackageContainer, NetworkPath))
      .def_property_readonly("Parent", &PackageContainer::Parent,
                             LQS_DOC(PackageContainer, Parent));
}

void BindPackageContainers(py::module_& m) {
  // NetworkLocation passes nullptr as its getter, so reading it from Python raises AttributeError
  // while assignment reaches SetNetworkLocation. Its documentation is therefore taken from the
  // setter, the one accessor there is.
  py::class_<PackageContainers, std::shared_ptr<PackageContainers>>(
      m, "PackageContainers", LQS_CLASS_DOC(PackageContainers))
      .def("Add", &PackageContainers::Add, py::arg("lngType"), py::arg("strKey") = std::string(),
           LQS_DOC(PackageContainers, Add))
      .def("Clear", &PackageContainers::Clear, LQS_DOC(PackageContainers, Clear))
      .def("GetContainerFromLangId", &PackageContainers::GetContainerFromLangId,
           py::arg("lngLangId"), py::arg("blnNetwork"),
           LQS_DOC(PackageContainers, GetContainerFromLangId))
      .def("GetContainerFromBaseFolder", &PackageContainers::GetContainerFromBaseFolder,
           py::arg("strBaseFolder"), py::arg("blnNetwork"),
           LQS_DOC(PackageContainers, GetContainerFromBaseFolder))
      .def_property_readonly("Count", &PackageContainers::Count, LQS_DOC(PackageContainers, Count))
      .def("Item", &ItemAt<PackageContainers>, py::arg("vntKeyOrIndex"),
           LQS_DOC(PackageContainers, Item))
      .def("__getitem__", &ItemAt<PackageContainers>)
      .def("__len__", &PackageContainers::Count)
      .def(
          "__iter__",
          [](const PackageContainers& containers) { return IterateSnapshot(containers.NewEnum()); })
      // Write-only, as in the type library.
      .def_property("NetworkLocation", nullptr, &PackageContainers::SetNetworkLocation,
                    LQS_DOC(PackageContainers, SetNetworkLocation))
      .def_property_readonly(
          "Parent",
          [](const PackageContainers& containers) {
            // The member cannot be bound directly, since the Python class named Package wraps
            // ScriptPackage and not the library's Package. The shared_ptr from Parent() is used
            // only for the lookup, so the result adds no owner to the package. For a script
            // holding an open pkg, pkg.Containers.Parent is pkg itself; once that wrapper has
            // closed, its entry is gone and Of returns None.
            return ScriptPackage::Of(containers.Parent());
          },
          LQS_DOC(PackageContainers, Parent));
}

// The reference's text, then what the Python side adds.
constexpr const char kPackageDoc[] =
    LQS_CLASS_DOC(Package) "\n\nIn Python a context manager: the end of the with block "
    "releases the package, which tears it down as its destructor "
    "does (an opened package ends its undo recording and deletes its "
    "temporary folder); any later call raises ObjectClosed. Objects it "
    "handed out before stay valid, detached.";

// Instance members go through OnPackage because the class being bound is the wrapper. A new one
// should do the same, so that it reaches the package through the wrapper like the others. The
// def_static entries at the end are bound straight to Package: they need no instance, so
// Package.VerifyPackage(path) works without creating a package.
void BindPackage(py::module_& m) {
  // No holder type is named, so pybind11 uses its default, unique_ptr, and the Python object is
  // the sole owner of its wrapper. That fits the factory, which returns a unique_ptr: the pointer
  // is adopted and the wrapper is not moved, which keeps the address it listed in its constructor
  // valid. When Python frees the object, the wrapper's destructor closes the package.
  WithBlock(py::class_<ScriptPackage>(m, "Package", kPackageDoc), "Closes the package (see Package).")
      .def(py::init([]() { return std::make_unique<ScriptPackage>(Package::Create()); }))
      .def_property_readonly("PackageDllVersion", OnPackage(&Package::PackageDllVersion),
                             LQS_DOC(Package, PackageDllVersion))
      .def_property("IncludeTms", OnPackage(&Package::IncludeTms),
                    OnPackage(&Package::SetIncludeTms), LQS_PROPERTY_DOC(Package, IncludeTms))
      .def_property("IncludeTbs", OnPackage(&Package::IncludeTbs),
                    OnPackage(&Package::SetIncludeTbs), LQS_PROPERTY_DOC(Package, IncludeTbs))
      .def_property_readonly("PackageVersion", OnPackage(&Package::PackageVersion),
                             LQS_DOC(Package, PackageVersion))
      .def_property_readonly("PackageId", OnPackage(&Package::PackageId),
                             LQS_DOC(Package, PackageId))
      .def_property("PackageName", OnPackage(&Package::PackageName),
                    OnPackage(&Package::SetPackageName), LQS_PROPERTY_DOC(Package, PackageName))
      .def_property("PackageDescription", OnPackage(&Package::PackageDescription),
                    OnPackage(&Package::SetPackageDescription),
                    LQS_PROPERTY_DOC(Package, PackageDescription))
      .def_property_readonly("PackageType", OnPackage(&Package::PackageType),
                             LQS_DOC(Package, PackageType))
      .def_property_readonly("PackageCreated", OnPackage(&Package::PackageCreated),
                             LQS_DOC(Package, PackageCreated))
      .def_property_readonly("ProjectRootId", OnPackage(&Package::ProjectRootId),
                             LQS_DOC(Package, ProjectRootId))
      .def_property_readonly("ParentProjectId", OnPackage(&Package::ParentProjectId),
                             LQS_DOC(Package, ParentProjectId))
      .def_property_readonly("ProjectName", OnPackage(&Package::ProjectName),
                             LQS_DOC(Package, ProjectName))
      .def_property("SenderName", OnPackage(&Package::SenderName),
                    OnPackage(&Package::SetSenderName), LQS_PROPERTY_DOC(Package, SenderName))
      .def_property("SenderEmail", OnPackage(&Package::SenderEmail),
                    OnPackage(&Package::SetSenderEmail), LQS_PROPERTY_DOC(Package, SenderEmail))
      .def_property_readonly("AlreadyImported", OnPackage(&Package::AlreadyImported),
                             LQS_DOC(Package, AlreadyImported))
      .def("ApplyIncludeFromFileTypes", OnPackage(&Package::ApplyIncludeFromFileTypes),
           LQS_DOC(Package, ApplyIncludeFromFileTypes))
      .def("FindReplyPackage", OnPackage(&Package::FindReplyPackage), py::arg("objPackageData"),
           LQS_DOC(Package, FindReplyPackage))
      .def(
          "BuildPackage",
          [](const ScriptPackage& self, const std::string& strPackage,
             const std::string& strSaveContentsFileTo) {
            // Use() is called on the wrapper and yields the package to work on; it is not
            // Package::Use, which is bound below as the property Use. The lambda is needed because
            // the build runs through a free function that takes the package as an argument, which
            // OnPackage cannot wrap as a member. It returns nothing, so Python receives None.
            BuildPackageCleanly(*self.Use(), strPackage, strSaveContentsFileTo);
          },
          py::arg("strPackage"), py::arg("strSaveContentsFileTo"), LQS_DOC(Package, BuildPackage))
      .def_property_readonly("Containers", OnPackage(&Package::Containers),
                             LQS_DOC(Package, Containers))
      .def("CreateProjectInstance", OnPackage(&Package::CreateProjectInstance),
           py::arg("strProjectPath"), LQS_DOC(Package, CreateProjectInstance))
      .def_property_readonly("Project", OnPackage(&Package::Project), LQS_DOC(Package, Project))
      .def("CreatePackage", OnPackage(&Package::CreatePackage), py::arg("objProject"),
           LQS_DOC(Package, CreatePackage))
      .def("CreateReturnPackage", OnPackage(&Package::CreateReturnPackage),
           py::arg("objPackageData"), LQS_DOC(Package, CreateReturnPackage))
      .def("ReCreateReturnPackage", OnPackage(&Package::ReCreateReturnPackage),
           py::arg("objPackageData"), LQS_DOC(Package, ReCreateReturnPackage))
      .def("GetAllLanguages", OnPackage(&Package::GetAllLanguages),
           LQS_DOC(Package, GetAllLanguages))
      .def("GetAllRealFiles", OnPackage(&Package::GetAllRealFiles),
           LQS_DOC(Package, GetAllRealFiles))
      .def("GetRequiredLanguages", OnPackage(&Package::GetRequiredLanguages),
           LQS_DOC(Package, GetRequiredLanguages))
      .def("ImportData", OnPackage(&Package::ImportData), LQS_DOC(Package, ImportData))
      .def_property("IncludeFileTypeString", OnPackage(&Package::IncludeFileTypeString),
                    OnPackage(&Package::SetIncludeFileTypeString),
                    LQS_PROPERTY_DOC(Package, IncludeFileTypeString))
      .def("OpenContentsFile", OnPackage(&Package::OpenContentsFile), py::arg("strContentsFile"),
           LQS_DOC(Package, OpenContentsFile))
      .def("OpenPackage", OnPackage(&Package::OpenPackage), py::arg("strPackageFile"),
           py::arg("strBackupFile"), LQS_DOC(Package, OpenPackage))
      .def_property_readonly("OriginalPackageData", OnPackage(&Package::OriginalPackageData),
                             LQS_DOC(Package, OriginalPackageData))
      .def_property_readonly("PackageData", OnPackage(&Package::PackageData),
                             LQS_DOC(Package, PackageData))
      .def_property_readonly("PackageFileName", OnPackage(&Package::PackageFileName),
                             LQS_DOC(Package, PackageFileName))
      .def("SaveContentsFile", OnPackage(&Package::SaveContentsFile), py::arg("strContents"),
           LQS_DOC(Package, SaveContentsFile))
      .def_property("SystemDb", OnPackage(&Package::SystemDb), OnPackage(&Package::SetSystemDb),
                    LQS_PROPERTY_DOC(Package, SystemDb))
      .def("UndoContainerExportOperations", OnPackage(&Package::UndoContainerExportOperations),
           LQS_DOC(Package, UndoContainerExportOperations))
      .def_property_readonly("Use", OnPackage(&Package::Use), LQS_DOC(Package, Use))
      .def_property("UserData", OnPackage(&Package::UserData), OnPackage(&Package::SetUserData),
                    LQS_PROPERTY_DOC(Package, UserData))
      .def("CheckExtraction", OnPackage(&Package::CheckExtraction),
           LQS_DOC(Package, CheckExtraction))
      .def_static("CheckBuildTargets", &Package::CheckBuildTargets, py::arg("strPackage"),
                  py::arg("strSaveContentsFileTo"), LQS_DOC(Package, CheckBuildTargets))
      .def_static("RemoveBuildLeftovers", &Package::RemoveBuildLeftovers, py::arg("strPackage"),
                  py::arg("strSaveContentsFileTo"), LQS_DOC(Package, RemoveBuildLeftovers))
      .def_static("VerifyPackage", &Package::VerifyPackage, py::arg("strPackageFile"),
                  LQS_DOC(Package, VerifyPackage));
}

}  // namespace

// This function and BindPackageModel lie outside the unnamed namespace, so other source files can
// call them. pybind11 writes a signature when a function is bound, so the enumerations should be
// registered before anything that takes or returns one; otherwise the help text shows the raw C++
// type name.
void BindEnumerations(py::module_& m) {
  // export_values also places each enumerator in the module itself, so m.qsPackageUseCreate and
  // m.qsPackageUse.qsPackageUseCreate are the same object. The exported names share one module
  // scope, where a later equal name would replace an earlier one; the type name at the front of
  // each enumerator keeps them apart.
  py::enum_<qsPackageUse>(m, "qsPackageUse", LQS_CLASS_DOC(qsPackageUse))
      .value("qsPackageUseImport", qsPackageUseImport, LQS_DOC(qsPackageUse, qsPackageUseImport))
      .value("qsPackageUseUnInit", qsPackageUseUnInit, LQS_DOC(qsPackageUse, qsPackageUseUnInit))
      .value("qsPackageUseCreate", qsPackageUseCreate, LQS_DOC(qsPackageUse, qsPackageUseCreate))
      .value("qsPackageUseInfo", qsPackageUseInfo, LQS_DOC(qsPackageUse, qsPackageUseInfo))
      .export_values();
  // The order of the value calls does not set any number. Each enumerator takes its number from
  // the C++ definition, which int() returns in Python.
  py::enum_<qsPackageType>(m, "qsPackageType", LQS_CLASS_DOC(qsPackageType))
      .value("qsPackageTypeRequest", qsPackageTypeRequest,
             LQS_DOC(qsPackageType, qsPackageTypeRequest))
      .value("qsPackageTypeReturn", qsPackageTypeReturn,
             LQS_DOC(qsPackageType, qsPackageTypeReturn))
      .value("qsPackageTypeUpdate", qsPackageTypeUpdate,
             LQS_DOC(qsPackageType, qsPackageTypeUpdate))
      .export_values();
  py::enum_<qsPackageFileType>(m, "qsPackageFileType", LQS_CLASS_DOC(qsPackageFileType))
      .value("qsPackageFileTypeFile", qsPackageFileTypeFile,
             LQS_DOC(qsPackageFileType, qsPackageFileTypeFile))
      .value("qsPackageFileTypeReferenceFile", qsPackageFileTypeReferenceFile,
             LQS_DOC(qsPackageFileType, qsPackageFileTypeReferenceFile))
      .value("qsPackageFileTypeTm", qsPackageFileTypeTm,
             LQS_DOC(qsPackageFileType, qsPackageFileTypeTm))
      .value("qsPackageFileTypeTb", qsPackageFileTypeTb,
             LQS_DOC(qsPackageFileType, qsPackageFileTypeTb))
      .value("qsPackageFileTypeDtd", qsPackageFileTypeDtd,
             LQS_DOC(qsPackageFileType, qsPackageFileTypeDtd))
      .value("qsPackageFileTypeZelkDescriptor", qsPackageFileTypeZelkDescriptor,
             LQS_DOC(qsPackageFileType, qsPackageFileTypeZelkDescriptor))
      .export_values();
  // The name string and the enumerator are separate arguments, and the compiler does not check
  // that they agree. Registering one name twice in the same enumeration makes pybind11 throw,
  // which stops the module from importing.
  py::enum_<qsAddFileAs>(m, "qsAddFileAs", LQS_CLASS_DOC(qsAddFileAs))
      .value("qsAddFileAsNormal", qsAddFileAsNormal, LQS_DOC(qsAddFileAs, qsAddFileAsNormal))
      .value("qsAddFileAsReference", qsAddFileAsReference,
             LQS_DOC(qsAddFileAs, qsAddFileAsReference))
      .value("qsAddFileAsDontAdd", qsAddFileAsDontAdd, LQS_DOC(qsAddFileAs, qsAddFileAsDontAdd))
      .export_values();
  py::enum_<qsContainerType>(m, "qsContainerType", LQS_CLASS_DOC(qsContainerType))
      .value("qsContainerTypeFile", qsContainerTypeFile,
             LQS_DOC(qsContainerType, qsContainerTypeFile))
      .value("qsContainerTypeNetwork", qsContainerTypeNetwork,
             LQS_DOC(qsContainerType, qsContainerTypeNetwork))
      .export_values();
  // pybind11 does not turn a plain int into one of these enumerations by itself. A script that
  // holds only a number has to write qsPackageError(n), and that conversion does not check that n
  // is one of the listed values.
  py::enum_<qsPackageError>(m, "qsPackageError", LQS_CLASS_DOC(qsPackageError))
      .value("qsPackageErrorUnableToOpenFile", qsPackageErrorUnableToOpenFile,
             LQS_DOC(qsPackageError, qsPackageErrorUnableToOpenFile))
      .value("qsPackageErrorUnableToOverWriteFile", qsPackageErrorUnableToOverWriteFile,
             LQS_DOC(qsPackageError, qsPackageErrorUnableToOverWriteFile))
      .value("qsPackageErrorFileNotFound", qsPackageErrorFileNotFound,
             LQS_DOC(qsPackageError, qsPackageErrorFileNotFound))
      .value("qsPackageErrorFileSentOut", qsPackageErrorFileSentOut,
             LQS_DOC(qsPackageError, qsPackageErrorFileSentOut))
      .value("qsPackageErrorFileReturned", qsPackageErrorFileReturned,
             LQS_DOC(qsPackageError, qsPackageErrorFileReturned))
      .value("qsPackageErrorInvalidOperationForUse", qsPackageErrorInvalidOperationForUse,
             LQS_DOC(qsPackageError, qsPackageErrorInvalidOperationForUse))
      .value("qsPackageErrorInvalidForThisFileType", qsPackageErrorInvalidForThisFileType,
             LQS_DOC(qsPackageError, qsPackageErrorInvalidForThisFileType))
      .value("qsPackageErrorInvalidOperationForFileContainer",
             qsPackageErrorInvalidOperationForFileContainer,
             LQS_DOC(qsPackageError, qsPackageErrorInvalidOperationForFileContainer))
      .value("qsPackageErrorInvalidOperationForNetworkContainer",
             qsPackageErrorInvalidOperationForNetworkContainer,
             LQS_DOC(qsPackageError, qsPackageErrorInvalidOperationForNetworkContainer))
      .value("qsPackageErrorInvalidProjectAlreadySet", qsPackageErrorInvalidProjectAlreadySet,
             LQS_DOC(qsPackageError, qsPackageErrorInvalidProjectAlreadySet))
      .value("qsPackageErrorPackageNotFromProject", qsPackageErrorPackageNotFromProject,
             LQS_DOC(qsPackageError, qsPackageErrorPackageNotFromProject))
      .value("qsPackageErrorProjectNotSet", qsPackageErrorProjectNotSet,
             LQS_DOC(qsPackageError, qsPackageErrorProjectNotSet))
      .export_values();
  // After the enumeration, so that their signatures name it.
  m.def("PackageErrorNumber", &PackageErrorNumber, py::arg("code"),
        LQS_DOC(LqsPackage2, PackageErrorNumber));
  // PackageErrorDescription is a method, so the lambda supplies the object and lets scripts call
  // it as a plain module function. PackageErrorsApp() runs on each call; nothing is captured while
  // the module is loading.
  m.def(
      "PackageErrorDescription",
      [](qsPackageError code) { return PackageErrorsApp().PackageErrorDescription(code); },
      py::arg("code"), LQS_DOC(PackageErrors, PackageErrorDescription));
}

// The classes are registered from the innermost outwards, so that a container's signatures can
// show the Python names of what it holds. A member whose class is registered later still works,
// because pybind11 looks the type up when the call is made. Call this once per module: pybind11
// refuses to register the same type a second time and throws.
void BindPackageModel(py::module_& m) {
  BindLanguages(m);
  BindRealFile(m);
  BindRealFiles(m);
  BindIFile(m);
  BindFiles(m);
  BindPackageContainer(m);
  BindPackageContainers(m);
  BindPackage(m);
}

}  // namespace LqsPython
