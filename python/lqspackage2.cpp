// The Python module lqspackage2: the public classes of the library as a
// script sees them. Properties are attributes (package.PackageName = "x"),
// collections are iterable and indexed from 1 and by key, every library
// failure is lqspackage2.AutomationError with Number, Source and Description,
// and the Abort/Retry/Ignore question goes to a Python callable.
//
// Names, slot order and error texts are the library's own: the module adds
// no behaviour of its own beyond turning values into Python ones.

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <LqsPackage2/Workspace.h>
#include <LqsPackage2/AutomationError.h>
#include <LqsPackage2/Conversions.h>
#include <LqsPackage2/Enumerator.h>
#include <LqsPackage2/KeyOrIndex.h>
#include <LqsPackage2/KeyedCollection.h>
#include <LqsPackage2/PathMapping.h>
#include <LqsPackage2/Progress.h>
#include <LqsPackage2/Prompt.h>
#include <LqsPackage2/PackageContainer.h>
#include <LqsPackage2/PackageContainers.h>
#include <LqsPackage2/Files.h>
#include <LqsPackage2/IFile.h>
#include <LqsPackage2/RealFile.h>
#include <LqsPackage2/RealFiles.h>
#include <LqsPackage2/Package.h>
#include <LqsPackage2/Enumerations.h>
#include <LqsPackage2/PackageErrors.h>
#include <LqsPackage2/modGeneral.h>

namespace py = pybind11;
using namespace LqsPackage2;
namespace db = LqsPackage2::LqsDb;

namespace {

// The Python class of AutomationError. Made once at import and kept for the
// life of the process: releasing it at exit would run after the interpreter
// is gone.
PyObject* g_errorType = nullptr;

// Defined in Python so that it is an ordinary exception class, with the
// error's parts as attributes (and lower-case aliases, as scripts expect).
constexpr const char* kErrorClass = R"py(
class AutomationError(Exception):
    """A failure of the library: Number, Source and Description, as a host sees them."""

    def __init__(self, number, source, description):
        super().__init__(number, source, description)
        self.Number = number
        self.Source = source
        self.Description = description

    number = property(lambda self: self.Number)
    source = property(lambda self: self.Source)
    description = property(lambda self: self.Description)

    def __str__(self):
        return "error %d: %s (source: %s)" % (self.Number, self.Description, self.Source)
)py";

py::object NewError(const AutomationError& error) {
  return py::reinterpret_borrow<py::object>(g_errorType)(error.Number(), error.Source(),
                                                          error.Description());
}

// A Python exception raised inside a callback the library called: an
// AutomationError goes on as the library's own error (so the library treats
// it as any other), anything else is passed through to the script unchanged.
[[noreturn]] void RethrowFromCallback(py::error_already_set& error) {
  if (error.matches(g_errorType)) {
    py::object value = error.value();
    throw AutomationError(value.attr("Number").cast<std::int32_t>(),
                          value.attr("Source").cast<std::string>(),
                          value.attr("Description").cast<std::string>());
  }
  throw;
}

// A collection member's argument: a 1-based position or a key.
KeyOrIndex ToKeyOrIndex(const py::handle& at) {
  if (py::isinstance<py::str>(at)) return KeyOrIndex(at.cast<std::string>());
  if (py::isinstance<py::int_>(at)) {
    const long long index = at.cast<long long>();
    if (index < std::numeric_limits<std::int32_t>::min() ||
        index > std::numeric_limits<std::int32_t>::max())
      throw py::index_error("a position must fit 32 bits");
    return KeyOrIndex(static_cast<std::int32_t>(index));
  }
  throw py::type_error("a collection is indexed by a 1-based position (int) or a key (str)");
}

// Iteration walks the collection's own snapshot enumerator.
template <class T>
py::iterator IterateSnapshot(Enumerator<T> items) {
  py::list list;
  T item{};
  while (items.Next(item)) list.append(py::cast(item));
  return py::iter(list);
}

// A definition (ProjectSpec and the like) made from keyword arguments, field by field through the bound
// attributes, so a misspelt field is refused instead of ignored.
template <class T>
T FromFields(const py::kwargs& fields) {
  T value{};
  py::object view = py::cast(&value, py::return_value_policy::reference);
  py::object type = py::type::of(view);
  for (auto [name, field] : fields) {
    if (!py::hasattr(type, name))
      throw py::type_error(py::str("{} has no field {}").format(type.attr("__name__"), name));
    py::setattr(view, name, field);
  }
  return value;
}

template <class T>
py::class_<T> BindDefinition(py::module_& m, const char* name, const char* doc) {
  py::class_<T> definition(m, name, doc);
  definition.def(py::init([](const py::kwargs& fields) { return FromFields<T>(fields); }));
  return definition;
}

// The lists of the project database: Count, Item, 1-based indexing, len and
// iteration.
template <class L>
py::class_<L, std::shared_ptr<L>> BindList(py::module_& m, const char* name) {
  py::class_<L, std::shared_ptr<L>> cls(m, name);
  cls.def_property_readonly("Count", &L::Count)
      .def("Item", &L::Item, py::arg("index"))
      .def("__len__", &L::Count)
      .def("__getitem__", &L::Item)
      .def("__iter__", [](const std::shared_ptr<L>& list) {
        py::list items;
        for (std::int32_t i = 1; i <= list->Count(); ++i) items.append(py::cast(list->Item(i)));
        return py::iter(items);
      });
  return cls;
}

// The prompt callable, released only while the interpreter runs (a handler
// still installed when the process ends is forgotten, not released).
PromptHandler MakePromptHandler(py::object callable) {
  auto holder = std::shared_ptr<py::object>(new py::object(std::move(callable)), [](py::object* p) {
    if (Py_IsInitialized()) {
      py::gil_scoped_acquire gil;
      delete p;
    } else {
      // The interpreter is gone: its objects must not be touched any more.
      p->release();
      delete p;
    }
  });
  return [holder](const std::string& message, const std::string& title) {
    py::gil_scoped_acquire gil;
    try {
      py::object answer = (*holder)(message, title);
      if (answer.is_none()) return PromptAnswer::Abort;
      return static_cast<PromptAnswer>(py::int_(answer).cast<std::int32_t>());
    } catch (py::error_already_set& error) {
      RethrowFromCallback(error);
    }
  };
}

// The progress callable, released like the prompt callable.
ProgressObserver MakeProgressObserver(py::object callable) {
  auto holder = std::shared_ptr<py::object>(new py::object(std::move(callable)), [](py::object* p) {
    if (Py_IsInitialized()) {
      py::gil_scoped_acquire gil;
      delete p;
    } else {
      p->release();
      delete p;
    }
  });
  return [holder](const ProgressEvent& event) {
    py::gil_scoped_acquire gil;
    try {
      (*holder)(event.Stage, event.Done, event.Total, event.Item);
    } catch (py::error_already_set& error) {
      RethrowFromCallback(error);
    }
  };
}

// A workspace batch as a context manager: committed when the block ends
// normally, undone when it ends with an exception.
class ScriptBatch {
 public:
  explicit ScriptBatch(db::Workspace::Batch batch) : batch_(std::move(batch)) {}
  void Commit() {
    if (!batch_) throw py::value_error("the batch has ended");
    batch_->Commit();
    batch_.reset();
  }
  void Rollback() { batch_.reset(); }

 private:
  std::optional<db::Workspace::Batch> batch_;
};

using Languages = KeyedCollection<std::string>;

}  // namespace

PYBIND11_MODULE(lqspackage2, m) {
  m.doc() = "The KORVEL Package library: build, open and import translation packages.";
  modGeneral::Main();

  // ---- Errors --------------------------------------------------------------
  py::exec(kErrorClass, m.attr("__dict__"));
  g_errorType = m.attr("AutomationError").ptr();
  Py_INCREF(g_errorType);
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const AutomationError& error) {
      py::object instance = NewError(error);
      PyErr_SetObject(g_errorType, instance.ptr());
    }
  });
  m.def(
      "PackageErrorNumber",
      [](qsPackageError code) {
        return static_cast<std::int32_t>(0x80040000u + static_cast<std::uint32_t>(code));
      },
      py::arg("code"), "The error number a package error code is raised with.");
  m.def(
      "PackageErrorDescription",
      [](qsPackageError code) { return PackageErrorsApp().PackageErrorDescription(code); },
      py::arg("code"), "The message of a package error code.");

  // ---- Enumerations --------------------------------------------------------
  py::enum_<qsPackageUse>(m, "qsPackageUse")
      .value("qsPackageUseImport", qsPackageUseImport)
      .value("qsPackageUseUnInit", qsPackageUseUnInit)
      .value("qsPackageUseCreate", qsPackageUseCreate)
      .value("qsPackageUseInfo", qsPackageUseInfo)
      .export_values();
  py::enum_<qsPackageType>(m, "qsPackageType")
      .value("qsPackageTypeRequest", qsPackageTypeRequest)
      .value("qsPackageTypeReturn", qsPackageTypeReturn)
      .value("qsPackageTypeUpdate", qsPackageTypeUpdate)
      .export_values();
  py::enum_<qsPackageFileType>(m, "qsPackageFileType")
      .value("qsPackageFileTypeFile", qsPackageFileTypeFile)
      .value("qsPackageFileTypeReferenceFile", qsPackageFileTypeReferenceFile)
      .value("qsPackageFileTypeTm", qsPackageFileTypeTm)
      .value("qsPackageFileTypeTb", qsPackageFileTypeTb)
      .value("qsPackageFileTypeDtd", qsPackageFileTypeDtd)
      .value("qsPackageFileTypeZelkDescriptor", qsPackageFileTypeZelkDescriptor)
      .export_values();
  py::enum_<qsAddFileAs>(m, "qsAddFileAs")
      .value("qsAddFileAsNormal", qsAddFileAsNormal)
      .value("qsAddFileAsReference", qsAddFileAsReference)
      .value("qsAddFileAsDontAdd", qsAddFileAsDontAdd)
      .export_values();
  py::enum_<qsContainerType>(m, "qsContainerType")
      .value("qsContainerTypeFile", qsContainerTypeFile)
      .value("qsContainerTypeNetwork", qsContainerTypeNetwork)
      .export_values();
  py::enum_<qsPackageError>(m, "qsPackageError")
      .value("qsPackageErrorUnableToOpenFile", qsPackageErrorUnableToOpenFile)
      .value("qsPackageErrorUnableToOverWriteFile", qsPackageErrorUnableToOverWriteFile)
      .value("qsPackageErrorFileNotFound", qsPackageErrorFileNotFound)
      .value("qsPackageErrorFileSentOut", qsPackageErrorFileSentOut)
      .value("qsPackageErrorFileReturned", qsPackageErrorFileReturned)
      .value("qsPackageErrorInvalidOperationForUse", qsPackageErrorInvalidOperationForUse)
      .value("qsPackageErrorInvalidForThisFileType", qsPackageErrorInvalidForThisFileType)
      .value("qsPackageErrorInvalidOperationForFileContainer",
             qsPackageErrorInvalidOperationForFileContainer)
      .value("qsPackageErrorInvalidOperationForNetworkContainer",
             qsPackageErrorInvalidOperationForNetworkContainer)
      .value("qsPackageErrorInvalidProjectAlreadySet", qsPackageErrorInvalidProjectAlreadySet)
      .value("qsPackageErrorPackageNotFromProject", qsPackageErrorPackageNotFromProject)
      .value("qsPackageErrorProjectNotSet", qsPackageErrorProjectNotSet)
      .export_values();

  // ---- Prompt --------------------------------------------------------------
  py::enum_<PromptAnswer>(m, "PromptAnswer")
      .value("Abort", PromptAnswer::Abort)
      .value("Retry", PromptAnswer::Retry)
      .value("Ignore", PromptAnswer::Ignore);
  m.def(
      "SetPromptHandler",
      [](py::object callable) {
        if (callable.is_none()) {
          SetPromptHandler({});
          return;
        }
        if (!PyCallable_Check(callable.ptr()))
          throw py::type_error("the prompt handler must be callable(message, title) or None");
        SetPromptHandler(MakePromptHandler(std::move(callable)));
      },
      py::arg("handler"),
      "Installs callable(message, title) -> PromptAnswer for the calling thread; None removes "
      "it. Without a handler, or when it returns None, the answer is Abort.");
  m.def("AskAbortRetryIgnore", &AskAbortRetryIgnore, py::arg("message"), py::arg("title"));
  // A handler left installed must not outlive the interpreter.
  py::module_::import("atexit").attr("register")(
      py::cpp_function([]() { SetPromptHandler({}); }));

  // ---- Progress ------------------------------------------------------------
  py::enum_<ProgressStage>(m, "ProgressStage")
      .value("AddingFiles", ProgressStage::AddingFiles)
      .value("CompressingBytes", ProgressStage::CompressingBytes)
      .value("ArchivingContainers", ProgressStage::ArchivingContainers)
      .value("ExtractingFiles", ProgressStage::ExtractingFiles);
  m.def(
      "SetProgressObserver",
      [](py::object callable) {
        if (callable.is_none()) {
          SetProgressObserver({});
          return;
        }
        if (!PyCallable_Check(callable.ptr()))
          throw py::type_error(
              "the progress observer must be callable(stage, done, total, item) or None");
        SetProgressObserver(MakeProgressObserver(std::move(callable)));
      },
      py::arg("observer"),
      "Installs callable(stage, done, total, item) for the calling thread; None removes it. "
      "A total of 0 means it is not known.");
  py::module_::import("atexit").attr("register")(
      py::cpp_function([]() { SetProgressObserver({}); }));

  // ---- Dates ---------------------------------------------------------------
  m.def("DateToText", &DateToText, py::arg("date"));
  m.def("DateFromText", &DateFromText, py::arg("text"));

  // ---- Drive mapping -------------------------------------------------------
  py::module_ mapping = m.def_submodule(
      "PathMapping", "The table of roots through which Windows path texts reach host folders.");
  mapping.def("Map", &PathMapping::Map, py::arg("root"), py::arg("hostFolder"));
  mapping.def("Unmap", &PathMapping::Unmap, py::arg("root"));
  mapping.def("HostFolder", &PathMapping::HostFolder, py::arg("root"));
  mapping.def("Snapshot", &PathMapping::Snapshot);
  mapping.def("Restore", &PathMapping::Restore, py::arg("table"));
  mapping.def("ToHost", &PathMapping::ToHost, py::arg("windowsPath"));
  mapping.def("FromHost", &PathMapping::FromHost, py::arg("hostPath"));

  // ---- Project database ----------------------------------------------------
  py::class_<db::FileEntry, std::shared_ptr<db::FileEntry>>(m, "FileEntry")
      .def_property_readonly("Path", &db::FileEntry::Path);
  BindList<db::DependentFiles>(m, "DependentFiles");
  BindList<db::ReferenceFilesData>(m, "ReferenceFilesData")
      .def_property_readonly("Identifier", &db::ReferenceFilesData::Identifier);
  py::class_<db::DtdSettings, std::shared_ptr<db::DtdSettings>>(m, "DtdSettings")
      .def_property_readonly("Enabled", &db::DtdSettings::Enabled)
      .def_property_readonly("FirstFile", &db::DtdSettings::FirstFile)
      .def_property_readonly("SecondFile", &db::DtdSettings::SecondFile);
  py::class_<db::FileData, std::shared_ptr<db::FileData>>(m, "FileData")
      .def_property_readonly("Identifier", &db::FileData::Identifier)
      .def_property_readonly("SecondKey", &db::FileData::SecondKey)
      .def_property_readonly("DisplayName", &db::FileData::DisplayName)
      .def_property_readonly("Path", &db::FileData::Path)
      .def_property_readonly("DependentFiles", &db::FileData::DependentFiles)
      .def_property_readonly("PackageState", &db::FileData::PackageState);
  py::class_<db::LanguageListItem, std::shared_ptr<db::LanguageListItem>>(m, "LanguageListItem")
      .def_property_readonly("LanguageId", &db::LanguageListItem::LanguageId);
  BindList<db::LanguageList>(m, "LanguageList");
  py::class_<db::ResourceRecord, std::shared_ptr<db::ResourceRecord>>(m, "ResourceRecord")
      .def_property_readonly("LanguageId", &db::ResourceRecord::LanguageId)
      .def_property_readonly("LocationKind", &db::ResourceRecord::LocationKind)
      .def_property_readonly("RelativePath", &db::ResourceRecord::RelativePath)
      .def_property_readonly("Path", &db::ResourceRecord::Path);
  BindList<db::ResourceRecords>(m, "ResourceRecords");
  py::class_<db::PackageFile, std::shared_ptr<db::PackageFile>>(m, "PackageFile")
      .def_property_readonly("LanguageId", &db::PackageFile::LanguageId)
      .def_property_readonly("AsReference", &db::PackageFile::AsReference)
      .def_property_readonly("GroupKey", &db::PackageFile::GroupKey)
      .def_property_readonly("FileData", &db::PackageFile::FileData);
  BindList<db::PackageFiles>(m, "PackageFiles")
      .def("Add", &db::PackageFiles::Add, py::arg("languageId"), py::arg("fileIdentifier"),
           py::arg("asReference"));
  py::class_<db::PackageData, std::shared_ptr<db::PackageData>>(m, "PackageData")
      .def_property_readonly("ProjectId", &db::PackageData::ProjectId)
      .def_property_readonly("PackageId", &db::PackageData::PackageId)
      .def_property("PackageName", &db::PackageData::PackageName, &db::PackageData::SetPackageName)
      .def_property("Description", &db::PackageData::Description, &db::PackageData::SetDescription)
      .def_property_readonly("Kind", &db::PackageData::Kind)
      .def_property_readonly("RequestId", &db::PackageData::RequestId)
      .def_property_readonly("ParentProjectId", &db::PackageData::ParentProjectId)
      .def_property_readonly("Files", &db::PackageData::Files)
      .def_property_readonly("Tms", &db::PackageData::Tms)
      .def_property_readonly("Tbs", &db::PackageData::Tbs)
      .def_property_readonly("Languages", &db::PackageData::Languages)
      .def("CreateReplyRecord", &db::PackageData::CreateReplyRecord)
      .def_property("IncludeFileTypes", &db::PackageData::IncludeFileTypes,
                    &db::PackageData::SetIncludeFileTypes)
      .def_property("ContentsFilePath", &db::PackageData::ContentsFilePath,
                    &db::PackageData::SetContentsFilePath)
      .def_property("SenderName", &db::PackageData::SenderName, &db::PackageData::SetSenderName)
      .def_property("SenderEmail", &db::PackageData::SenderEmail, &db::PackageData::SetSenderEmail)
      .def_property_readonly("ReferenceFilesIds", &db::PackageData::ReferenceFilesIds)
      .def("AddReferenceFilesId", &db::PackageData::AddReferenceFilesId,
           py::arg("referenceFilesId"))
      .def("WritePackageDataFile", &db::PackageData::WritePackageDataFile,
           py::arg("windowsPath"));
  BindList<db::PackageList>(m, "PackageList")
      .def("ItemById", &db::PackageList::ItemById, py::arg("packageId"))
      .def("AddRecord", &db::PackageList::AddRecord, py::arg("packageName"), py::arg("kind"))
      .def("Import", &db::PackageList::Import, py::arg("record"));
  py::class_<db::FileGroup, std::shared_ptr<db::FileGroup>>(m, "FileGroup")
      .def_property_readonly("Key", &db::FileGroup::Key)
      .def_property_readonly("LanguageId", &db::FileGroup::LanguageId)
      .def_property_readonly("ReferenceFilesData", &db::FileGroup::ReferenceFilesData)
      .def_property_readonly("DtdSettings", &db::FileGroup::DtdSettings);
  BindList<db::FileGroups>(m, "FileGroups")
      .def("ItemByKey", &db::FileGroups::ItemByKey, py::arg("groupKey"));
  py::class_<db::TargetLanguage, std::shared_ptr<db::TargetLanguage>>(m, "TargetLanguage")
      .def_property_readonly("LanguageId", &db::TargetLanguage::LanguageId)
      .def_property_readonly("Folder", &db::TargetLanguage::Folder)
      .def_property_readonly("FileGroups", &db::TargetLanguage::FileGroups)
      .def_property_readonly("ReferenceFilesData", &db::TargetLanguage::ReferenceFilesData)
      .def_property_readonly("DtdSettings", &db::TargetLanguage::DtdSettings)
      .def_property_readonly("ServerTermbaseDescriptor",
                             &db::TargetLanguage::ServerTermbaseDescriptor);
  BindList<db::TargetLanguages>(m, "TargetLanguages")
      .def("ItemByLanguageId", &db::TargetLanguages::ItemByLanguageId, py::arg("languageId"));
  py::class_<db::Project, std::shared_ptr<db::Project>>(m, "Project")
      .def_property_readonly("ProjectId", &db::Project::ProjectId)
      .def_property_readonly("Name", &db::Project::Name)
      .def_property_readonly("RootProjectId", &db::Project::RootProjectId)
      .def_property_readonly("ParentProjectId", &db::Project::ParentProjectId)
      .def_property_readonly("Folder", &db::Project::Folder)
      .def_property_readonly("SourceLanguageId", &db::Project::SourceLanguageId)
      .def_property_readonly("TargetLanguages", &db::Project::TargetLanguages)
      .def_property_readonly("Packages", &db::Project::Packages)
      .def_property_readonly("ReferenceFilesData", &db::Project::ReferenceFilesData)
      .def_property_readonly("DtdSettings", &db::Project::DtdSettings)
      .def_property("MappingsFileName", &db::Project::MappingsFileName,
                    &db::Project::SetMappingsFileName);
  py::class_<db::SystemDb, std::shared_ptr<db::SystemDb>>(m, "SystemDb")
      .def("ReadPackageDataFile", &db::SystemDb::ReadPackageDataFile, py::arg("windowsPath"))
      .def("ProjectExists", &db::SystemDb::ProjectExists, py::arg("projectId"));
  py::class_<db::UserData, std::shared_ptr<db::UserData>>(m, "UserData")
      .def_property_readonly("UserName", &db::UserData::UserName)
      .def_property_readonly("UserEmail", &db::UserData::UserEmail)
      .def("OpenProject", &db::UserData::OpenProject, py::arg("projectId"))
      .def("CreateProject", &db::UserData::CreateProject, py::arg("projectFolder"),
           py::arg("packageDataFile"))
      .def("SetLastProjectId", &db::UserData::SetLastProjectId, py::arg("projectId"))
      .def_property_readonly("LastProjectId", &db::UserData::LastProjectId);

  m.attr("kKindRequest") = db::kKindRequest;
  m.attr("kKindReceivedRequest") = db::kKindReceivedRequest;
  m.attr("kKindReply") = db::kKindReply;
  m.attr("kKindReceivedReply") = db::kKindReceivedReply;
  m.attr("kLocationLanguage") = db::kLocationLanguage;
  m.attr("kLocationProject") = db::kLocationProject;
  m.attr("kLocationNetwork") = db::kLocationNetwork;
  m.attr("kLocationServer") = db::kLocationServer;
  m.attr("kLocationLanguageServer") = db::kLocationLanguageServer;
  m.attr("kLocationProjectServer") = db::kLocationProjectServer;
  m.attr("kLocationExternal") = db::kLocationExternal;

  // ---- Workspace host API --------------------------------------------------
  // Definitions are values: a list field is copied in and out, so assign a
  // whole list (definition.projectFiles = [...]) rather than appending to it.
  BindDefinition<db::DtdSettingsSpec>(m, "DtdSettingsSpec", "DTD settings of a level.")
      .def_readwrite("enabled", &db::DtdSettingsSpec::enabled)
      .def_readwrite("firstFile", &db::DtdSettingsSpec::firstFile)
      .def_readwrite("secondFile", &db::DtdSettingsSpec::secondFile);
  BindDefinition<db::ReferenceSetSpec>(m, "ReferenceSetSpec", "A reference-file set.")
      .def_readwrite("identifier", &db::ReferenceSetSpec::identifier)
      .def_readwrite("entries", &db::ReferenceSetSpec::entries);
  BindDefinition<db::FileGroupSpec>(m, "FileGroupSpec", "A file group of a target language.")
      .def_readwrite("key", &db::FileGroupSpec::key)
      .def_readwrite("referenceFiles", &db::FileGroupSpec::referenceFiles)
      .def_readwrite("dtd", &db::FileGroupSpec::dtd);
  BindDefinition<db::TargetLanguageSpec>(m, "TargetLanguageSpec", "A target language of a project.")
      .def_readwrite("languageId", &db::TargetLanguageSpec::languageId)
      .def_readwrite("folder", &db::TargetLanguageSpec::folder)
      .def_readwrite("serverTermbaseDescriptor", &db::TargetLanguageSpec::serverTermbaseDescriptor)
      .def_readwrite("fileGroups", &db::TargetLanguageSpec::fileGroups)
      .def_readwrite("referenceFiles", &db::TargetLanguageSpec::referenceFiles)
      .def_readwrite("dtd", &db::TargetLanguageSpec::dtd);
  BindDefinition<db::ProjectFileSpec>(m, "ProjectFileSpec", "A project file.")
      .def_readwrite("identifier", &db::ProjectFileSpec::identifier)
      .def_readwrite("secondKey", &db::ProjectFileSpec::secondKey)
      .def_readwrite("displayName", &db::ProjectFileSpec::displayName)
      .def_readwrite("path", &db::ProjectFileSpec::path)
      .def_readwrite("dependentFiles", &db::ProjectFileSpec::dependentFiles)
      .def_readwrite("packageState", &db::ProjectFileSpec::packageState)
      .def_readwrite("groupKey", &db::ProjectFileSpec::groupKey);
  BindDefinition<db::ResourceSpec>(m, "ResourceSpec", "A translation memory or termbase.")
      .def_readwrite("languageId", &db::ResourceSpec::languageId)
      .def_readwrite("locationKind", &db::ResourceSpec::locationKind)
      .def_readwrite("relativePath", &db::ResourceSpec::relativePath)
      .def_readwrite("path", &db::ResourceSpec::path);
  BindDefinition<db::ProjectSpec>(m, "ProjectSpec", "A project to create in a workspace.")
      .def_readwrite("projectId", &db::ProjectSpec::projectId)
      .def_readwrite("name", &db::ProjectSpec::name)
      .def_readwrite("folder", &db::ProjectSpec::folder)
      .def_readwrite("sourceLanguageId", &db::ProjectSpec::sourceLanguageId)
      .def_readwrite("rootProjectId", &db::ProjectSpec::rootProjectId)
      .def_readwrite("parentProjectId", &db::ProjectSpec::parentProjectId)
      .def_readwrite("targetLanguages", &db::ProjectSpec::targetLanguages)
      .def_readwrite("referenceFiles", &db::ProjectSpec::referenceFiles)
      .def_readwrite("dtd", &db::ProjectSpec::dtd)
      .def_readwrite("projectFiles", &db::ProjectSpec::projectFiles)
      .def_readwrite("mappingsFileName", &db::ProjectSpec::mappingsFileName)
      .def_readwrite("tms", &db::ProjectSpec::tms)
      .def_readwrite("tbs", &db::ProjectSpec::tbs);
  BindDefinition<db::PackageFileSpec>(m, "PackageFileSpec", "A file of a package record.")
      .def_readwrite("languageId", &db::PackageFileSpec::languageId)
      .def_readwrite("fileIdentifier", &db::PackageFileSpec::fileIdentifier)
      .def_readwrite("asReference", &db::PackageFileSpec::asReference);
  BindDefinition<db::PackageRecordSpec>(m, "PackageRecordSpec", "A package record.")
      .def_readwrite("packageId", &db::PackageRecordSpec::packageId)
      .def_readwrite("packageName", &db::PackageRecordSpec::packageName)
      .def_readwrite("description", &db::PackageRecordSpec::description)
      .def_readwrite("kind", &db::PackageRecordSpec::kind)
      .def_readwrite("requestId", &db::PackageRecordSpec::requestId)
      .def_readwrite("parentProjectId", &db::PackageRecordSpec::parentProjectId)
      .def_readwrite("files", &db::PackageRecordSpec::files)
      .def_readwrite("tms", &db::PackageRecordSpec::tms)
      .def_readwrite("tbs", &db::PackageRecordSpec::tbs)
      .def_readwrite("languages", &db::PackageRecordSpec::languages);
  py::enum_<db::ResourceList>(m, "ResourceList")
      .value("TranslationMemories", db::ResourceList::TranslationMemories)
      .value("Termbases", db::ResourceList::Termbases);

  py::class_<ScriptBatch>(m, "Batch",
                          "Writes grouped into one transaction; as a context manager it commits "
                          "when the block ends normally and undoes the writes otherwise.")
      .def("Commit", &ScriptBatch::Commit)
      .def("__enter__", [](ScriptBatch& batch) -> ScriptBatch& { return batch; },
           py::return_value_policy::reference)
      .def("__exit__", [](ScriptBatch& batch, const py::object& type, const py::object&,
                          const py::object&) {
        if (type.is_none())
          batch.Commit();
        else
          batch.Rollback();
        return false;
      });

  py::class_<db::Workspace, std::shared_ptr<db::Workspace>>(m, "Workspace")
      .def_static("Open", &db::Workspace::Open, py::arg("path"), py::arg("busyTimeoutMs") = 5000)
      .def("SetUser", &db::Workspace::SetUser, py::arg("name"), py::arg("email"))
      .def("CreateProject", &db::Workspace::CreateProject, py::arg("definition"))
      .def("AddProjectFile", &db::Workspace::AddProjectFile, py::arg("projectId"),
           py::arg("file"))
      .def("SetPackageState", &db::Workspace::SetPackageState, py::arg("projectId"),
           py::arg("identifier"), py::arg("state"))
      .def("ProjectFile", &db::Workspace::ProjectFile, py::arg("projectId"),
           py::arg("identifier"))
      .def("AddPackageRecord", &db::Workspace::AddPackageRecord, py::arg("projectId"),
           py::arg("definition"))
      .def("AddResource", &db::Workspace::AddResource, py::arg("record"), py::arg("list"),
           py::arg("resource"))
      .def("AddProjectResource", &db::Workspace::AddProjectResource, py::arg("projectId"),
           py::arg("list"), py::arg("resource"))
      .def("AddLanguage", &db::Workspace::AddLanguage, py::arg("record"), py::arg("languageId"))
      .def(
          "BeginBatch",
          [](db::Workspace& workspace) { return std::make_unique<ScriptBatch>(workspace.BeginBatch()); },
          py::keep_alive<0, 1>())
      .def_property_readonly("SystemDb", &db::Workspace::SystemDb)
      .def_property_readonly("UserData", &db::Workspace::UserData)
      .def_property_readonly("Path", &db::Workspace::Path);

  // ---- Collections of names ------------------------------------------------
  py::class_<Languages, std::shared_ptr<Languages>>(m, "Languages",
                                                    "Language ids, each its own key.")
      .def_property_readonly("Count", &Languages::Count)
      .def("Item", [](const Languages& list, const py::handle& at) {
        return list.Item(ToKeyOrIndex(at));
      }, py::arg("vntKeyOrIndex"))
      .def("__getitem__", [](const Languages& list, const py::handle& at) {
        return list.Item(ToKeyOrIndex(at));
      })
      .def("Exists", &Languages::Exists, py::arg("key"))
      .def("__contains__", &Languages::Exists)
      .def("__len__", &Languages::Count)
      .def("__iter__", [](const Languages& list) { return IterateSnapshot(list.NewEnum()); });

  // ---- The package object model --------------------------------------------
  py::class_<RealFile, std::shared_ptr<RealFile>>(m, "RealFile")
      .def_property_readonly("Exists", &RealFile::Exists)
      .def_property_readonly("FileName", &RealFile::FileName)
      .def_property("ForceInclude", &RealFile::ForceInclude, &RealFile::SetForceInclude)
      .def_property_readonly("FullFilePath", &RealFile::FullFilePath)
      .def_property("InfoOnly", &RealFile::InfoOnly, &RealFile::SetInfoOnly)
      .def_property_readonly("Path", &RealFile::Path)
      .def_property("Include", &RealFile::Include, &RealFile::SetInclude)
      .def_property("Locked", &RealFile::Locked, &RealFile::SetLocked)
      .def_property_readonly("NetworkLocation", &RealFile::NetworkLocation)
      .def_property_readonly("Parent", &RealFile::Parent)
      .def_property_readonly("Use", &RealFile::Use);

  py::class_<RealFiles, std::shared_ptr<RealFiles>>(m, "RealFiles")
      .def_property_readonly("Count", &RealFiles::Count)
      .def("Item", [](const RealFiles& files, const py::handle& at) {
        return files.Item(ToKeyOrIndex(at));
      }, py::arg("vntKeyOrIndex"))
      .def("__getitem__", [](const RealFiles& files, const py::handle& at) {
        return files.Item(ToKeyOrIndex(at));
      })
      .def("__len__", &RealFiles::Count)
      .def("__iter__", [](const RealFiles& files) { return IterateSnapshot(files.NewEnum()); })
      .def_property_readonly("Parent", &RealFiles::Parent);

  py::class_<IFile, std::shared_ptr<IFile>>(m, "IFile")
      .def_property("AddAs", &IFile::AddAs, &IFile::SetAddAs)
      .def_property("BaseFile", &IFile::BaseFile, &IFile::SetBaseFile)
      .def_property_readonly("CheckoutAlready", &IFile::CheckoutAlready)
      .def_property("FileData", &IFile::FileData, &IFile::SetFileData)
      .def_property_readonly("FileType", &IFile::FileType)
      .def_property_readonly("Parent", &IFile::Parent)
      .def_property("ReferenceFilesData", &IFile::ReferenceFilesData,
                    &IFile::SetReferenceFilesData)
      .def_property_readonly("RealFiles", &IFile::RealFiles)
      .def_property_readonly("Use", &IFile::Use);

  py::class_<Files, std::shared_ptr<Files>>(m, "Files")
      .def("Add", &Files::Add, py::arg("lngFileType"))
      .def_property_readonly("Count", &Files::Count)
      .def("FileFromBase", &Files::FileFromBase, py::arg("strBaseFilePath"))
      .def("FileFromReferenceId", &Files::FileFromReferenceId, py::arg("strId"))
      .def("FileFromFileData", &Files::FileFromFileData, py::arg("objFindFile"))
      .def("Item", &Files::Item, py::arg("lngIndex"))
      .def("__getitem__", &Files::Item)
      .def("__len__", &Files::Count)
      .def("__iter__", [](const Files& files) { return IterateSnapshot(files.NewEnum()); })
      .def_property_readonly("Parent", &Files::Parent)
      .def_property_readonly("Use", &Files::Use);

  py::class_<PackageContainer, std::shared_ptr<PackageContainer>>(m, "PackageContainer")
      .def_property("BaseFolder", &PackageContainer::BaseFolder, &PackageContainer::SetBaseFolder)
      .def_property_readonly("ContainerType", &PackageContainer::ContainerType)
      .def("ExtractAll", &PackageContainer::ExtractAll)
      .def("ExtractFileGroup", &PackageContainer::ExtractFileGroup, py::arg("objIFile"))
      .def("ExtractSingleFile", &PackageContainer::ExtractSingleFile, py::arg("objRealFile"),
           py::arg("strNewLocation") = std::string())
      .def_property_readonly("Files", &PackageContainer::Files)
      .def("HasDifferentPublishLocation", &PackageContainer::HasDifferentPublishLocation,
           py::arg("objProject"))
      .def_property("LangId", &PackageContainer::LangId, &PackageContainer::SetLangId)
      .def_property_readonly("Name", &PackageContainer::Name)
      .def_property("NetworkPath", &PackageContainer::NetworkPath,
                    &PackageContainer::SetNetworkPath)
      .def_property_readonly("Parent", &PackageContainer::Parent);

  py::class_<PackageContainers, std::shared_ptr<PackageContainers>>(m, "PackageContainers")
      .def("Add", &PackageContainers::Add, py::arg("lngType"), py::arg("strKey") = std::string())
      .def("Clear", &PackageContainers::Clear)
      .def("GetContainerFromLangId", &PackageContainers::GetContainerFromLangId,
           py::arg("lngLangId"), py::arg("blnNetwork"))
      .def("GetContainerFromBaseFolder", &PackageContainers::GetContainerFromBaseFolder,
           py::arg("strBaseFolder"), py::arg("blnNetwork"))
      .def_property_readonly("Count", &PackageContainers::Count)
      .def("Item", [](const PackageContainers& containers, const py::handle& at) {
        return containers.Item(ToKeyOrIndex(at));
      }, py::arg("vntKeyOrIndex"))
      .def("__getitem__", [](const PackageContainers& containers, const py::handle& at) {
        return containers.Item(ToKeyOrIndex(at));
      })
      .def("__len__", &PackageContainers::Count)
      .def("__iter__", [](const PackageContainers& containers) {
        return IterateSnapshot(containers.NewEnum());
      })
      // Write-only, as in the type library.
      .def_property("NetworkLocation", nullptr, &PackageContainers::SetNetworkLocation)
      .def_property_readonly("Parent", &PackageContainers::Parent);

  py::class_<Package, std::shared_ptr<Package>>(m, "Package",
                                                "A translation package: created from a project "
                                                "and built, or opened from a package file.")
      .def(py::init(&Package::Create))
      .def_property_readonly("PackageDllVersion", &Package::PackageDllVersion)
      .def_property("IncludeTms", &Package::IncludeTms, &Package::SetIncludeTms)
      .def_property("IncludeTbs", &Package::IncludeTbs, &Package::SetIncludeTbs)
      .def_property_readonly("PackageVersion", &Package::PackageVersion)
      .def_property_readonly("PackageId", &Package::PackageId)
      .def_property("PackageName", &Package::PackageName, &Package::SetPackageName)
      .def_property("PackageDescription", &Package::PackageDescription,
                    &Package::SetPackageDescription)
      .def_property_readonly("PackageType", &Package::PackageType)
      .def_property_readonly("PackageCreated", &Package::PackageCreated)
      .def_property_readonly("ProjectRootId", &Package::ProjectRootId)
      .def_property_readonly("ParentProjectId", &Package::ParentProjectId)
      .def_property_readonly("ProjectName", &Package::ProjectName)
      .def_property("SenderName", &Package::SenderName, &Package::SetSenderName)
      .def_property("SenderEmail", &Package::SenderEmail, &Package::SetSenderEmail)
      .def_property_readonly("AlreadyImported", &Package::AlreadyImported)
      .def("ApplyIncludeFromFileTypes", &Package::ApplyIncludeFromFileTypes)
      .def("FindReplyPackage", &Package::FindReplyPackage, py::arg("objPackageData"))
      .def("BuildPackage", &Package::BuildPackage, py::arg("strPackage"),
           py::arg("strSaveContentsFileTo"))
      .def_property_readonly("Containers", &Package::Containers)
      .def("CreateProjectInstance", &Package::CreateProjectInstance, py::arg("strProjectPath"))
      .def_property_readonly("Project", &Package::Project)
      .def("CreatePackage", &Package::CreatePackage, py::arg("objProject"))
      .def("CreateReturnPackage", &Package::CreateReturnPackage, py::arg("objPackageData"))
      .def("ReCreateReturnPackage", &Package::ReCreateReturnPackage, py::arg("objPackageData"))
      .def("GetAllLanguages", &Package::GetAllLanguages)
      .def("GetAllRealFiles", &Package::GetAllRealFiles)
      .def("GetRequiredLanguages", &Package::GetRequiredLanguages)
      .def("ImportData", &Package::ImportData)
      .def_property("IncludeFileTypeString", &Package::IncludeFileTypeString,
                    &Package::SetIncludeFileTypeString)
      .def("OpenContentsFile", &Package::OpenContentsFile, py::arg("strContentsFile"))
      .def("OpenPackage", &Package::OpenPackage, py::arg("strPackageFile"),
           py::arg("strBackupFile"))
      .def_property_readonly("OriginalPackageData", &Package::OriginalPackageData)
      .def_property_readonly("PackageData", &Package::PackageData)
      .def_property_readonly("PackageFileName", &Package::PackageFileName)
      .def("SaveContentsFile", &Package::SaveContentsFile, py::arg("strContents"))
      .def_property("SystemDb", &Package::SystemDb, &Package::SetSystemDb)
      .def("UndoContainerExportOperations", &Package::UndoContainerExportOperations)
      .def_property_readonly("Use", &Package::Use)
      .def_property("UserData", &Package::UserData, &Package::SetUserData)
      .def("CheckExtraction", &Package::CheckExtraction)
      .def_static("CheckBuildTargets", &Package::CheckBuildTargets, py::arg("strPackage"),
                  py::arg("strSaveContentsFileTo"))
      .def_static("RemoveBuildLeftovers", &Package::RemoveBuildLeftovers, py::arg("strPackage"),
                  py::arg("strSaveContentsFileTo"));
}
