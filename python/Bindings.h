#pragma once
// Internal: the shared pieces of the Python module's binding files (never
// installed). The helpers hold no objects of their own beyond the
// AutomationError class, which lives as long as the process.

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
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

// Written by docstrings.py from the reference's XML: LQS_DOC(scope, name).
#include "LqsDocstrings.h"

// A property's docstring: its getter's text, then its setter's.
#define LQS_PROPERTY_DOC(scope, name) LQS_DOC(scope, name) "\n\n" LQS_DOC(scope, Set##name)

namespace py = pybind11;
using namespace LqsPackage2;
namespace db = LqsPackage2::LqsDb;

namespace LqsPython {

// The Python class of AutomationError and the function that makes an error
// of the class its kind calls for. Made once at import and kept for the life
// of the process: releasing them at exit would run after the interpreter is
// gone.
inline PyObject* g_errorType = nullptr;
inline PyObject* g_makeError = nullptr;
inline PyObject* g_closedType = nullptr;

// Defined in Python so that they are ordinary exception classes, with the
// error's parts as attributes (and lower-case aliases, as scripts expect).
// Each kind a script catches by a builtin is also that builtin, so that
// `except FileNotFoundError` and `except AutomationError` both catch it.
constexpr const char* kErrorClass = R"py(
import errno as _errno_codes


class AutomationError(Exception):
    """A failure of the library: Number, Source and Description, as a host sees them."""

    def __init__(self, number, source, description):
        self._init_builtin(number, source, description)
        self.Number = number
        self.Source = source
        self.Description = description

    def _init_builtin(self, number, source, description):
        Exception.__init__(self, number, source, description)

    number = property(lambda self: self.Number, doc="The same as Number.")
    source = property(lambda self: self.Source, doc="The same as Source.")
    description = property(lambda self: self.Description, doc="The same as Description.")

    def __str__(self):
        return "error %d: %s (source: %s)" % (self.Number, self.Description, self.Source)

    def __reduce__(self):
        return (type(self), (self.Number, self.Source, self.Description))


class _OSErrorKind(AutomationError):
    # errno and strerror are the host's, as OSError's handlers expect.
    _host_errno = 0

    def _init_builtin(self, number, source, description):
        OSError.__init__(self, self._host_errno, description)


class FileNotFound(_OSErrorKind, FileNotFoundError):
    """A file or folder that is not there (53, 76)."""
    _host_errno = _errno_codes.ENOENT


class PermissionDenied(_OSErrorKind, PermissionError):
    """A read-only target or a locked file (70)."""
    _host_errno = _errno_codes.EACCES


class BadIndex(AutomationError, IndexError):
    """A position outside a collection or a list (9)."""


class MissingKey(AutomationError, KeyError):
    """A key that no item of a collection has (5 from a collection)."""


class ObjectClosed(AutomationError, ValueError):
    """A call on a Workspace or Package whose with block has ended (91)."""


class PackageRefused(AutomationError, ValueError):
    """A package file, archive or member refused as hostile or damaged (75 from opening,
    reading or extracting a package)."""


# Where a 75 means the package itself was refused: reading an archive and
# extracting or opening a package. Writing an archive (Add, Close) is a
# failure of the host's files, not of a package.
_REFUSING_SOURCES = ("ArchiveComponent.Archive.", "LqsPackage2.PackageContainer.Extract",
                     "LqsPackage2.Package.OpenPackage")
_WRITING_SOURCES = ("ArchiveComponent.Archive.Add", "ArchiveComponent.Archive.Close")
_BY_NUMBER = {53: FileNotFound, 76: FileNotFound, 70: PermissionDenied, 9: BadIndex}


def _error_kind(number, source, from_collection):
    if number == 5 and from_collection:
        return MissingKey
    if number == 75 and source.startswith(_REFUSING_SOURCES) \
            and not source.startswith(_WRITING_SOURCES):
        return PackageRefused
    return _BY_NUMBER.get(number, AutomationError)


def _make_error(number, source, description, from_collection=False):
    return _error_kind(number, source, from_collection)(number, source, description)
)py";

inline py::object NewError(const AutomationError& error, bool fromCollection = false) {
  return py::reinterpret_borrow<py::object>(g_makeError)(error.Number(), error.Source(),
                                                          error.Description(), fromCollection);
}

// Raises the library's error as its Python kind.
[[noreturn]] inline void RaiseAsPython(const AutomationError& error, bool fromCollection) {
  py::object instance = NewError(error, fromCollection);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
  throw py::error_already_set();
}

// A call on a wrapper its with block closed: ObjectClosed, a ValueError as
// for a closed file.
[[noreturn]] inline void RaiseClosed(const char* className, const char* what) {
  py::object instance = py::reinterpret_borrow<py::object>(g_closedType)(
      91, std::string("lqspackage2.") + className, std::string("the ") + what + " is closed");
  PyErr_SetObject(g_closedType, instance.ptr());
  throw py::error_already_set();
}

// The Python side of a Package or a Workspace: the script's one strong
// reference to the library object. Close (the end of a with block) drops it,
// so the library's own teardown runs then, if nothing else holds the object,
// instead of whenever the garbage collector gets to it; every later call
// raises ObjectClosed instead of reaching a released object. Objects handed
// out before stay valid: they keep alive what they need or are detached, as
// the library makes them.
template <class T>
class Closable {
 public:
  Closable(std::shared_ptr<T> object, const char* className, const char* what)
      : object_(std::move(object)), className_(className), what_(what) {}
  // A reference for the length of one call: a callback that closes the
  // wrapper meanwhile does not release the object under the call.
  std::shared_ptr<T> Use() const {
    if (!object_) RaiseClosed(className_, what_);
    return object_;
  }
  bool Closed() const { return !object_; }
  void Close() { object_.reset(); }

 private:
  std::shared_ptr<T> object_;
  const char* className_;
  const char* what_;
};

// `cls`, a class of Closable wrappers, made a context manager: the with
// block's end closes it (`exitDoc` says what that does).
template <class W>
py::class_<W> WithBlock(py::class_<W> cls, const char* exitDoc) {
  cls.def(
         "__enter__",
         [](W& self) -> W& {
           self.Use();  // a closed one cannot be entered again
           return self;
         },
         py::return_value_policy::reference, "Returns the object itself; ObjectClosed once closed.")
      .def(
          "__exit__",
          [](W& self, const py::object&, const py::object&, const py::object&) {
            self.Close();
            return false;
          },
          exitDoc);
  return cls;
}

// A member of the library object, called through its wrapper.
template <class W, class C, class R, class... A>
auto On(R (C::*member)(A...)) {
  return [member](const W& self, A... args) -> std::decay_t<R> {
    const auto object = self.Use();
    return ((*object).*member)(std::forward<A>(args)...);
  };
}
template <class W, class C, class R, class... A>
auto On(R (C::*member)(A...) const) {
  return [member](const W& self, A... args) -> std::decay_t<R> {
    const auto object = self.Use();
    return ((*object).*member)(std::forward<A>(args)...);
  };
}

// A Python exception raised inside a callback the library called: an
// AutomationError goes on as the library's own error (so the library treats
// it as any other), anything else is passed through to the script unchanged.
[[noreturn]] inline void RethrowFromCallback(py::error_already_set& error) {
  if (error.matches(g_errorType)) {
    py::object value = error.value();
    throw AutomationError(value.attr("Number").cast<std::int32_t>(),
                          value.attr("Source").cast<std::string>(),
                          value.attr("Description").cast<std::string>());
  }
  throw;
}

// A host path argument: a str, bytes or any os.PathLike (pathlib), taken as
// the bytes the host file system sees.
inline std::string HostPath(const py::handle& path) {
  return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

// BuildPackage, leaving nothing behind when it fails or a callback ends it
// (an exception of the progress observer, Ctrl+C): the library removes what
// it was writing, and the folders the build made for its targets, found
// missing before it started, go as well while they are empty.
inline void BuildPackageCleanly(Package& package, const std::string& strPackage,
                                const std::string& strSaveContentsFileTo) {
  std::vector<std::filesystem::path> made;
  for (const std::string* target : {&strPackage, &strSaveContentsFileTo}) {
    const std::optional<std::string> host = PathMapping::ToHost(*target);
    if (!host) continue;
    std::error_code failed;
    for (std::filesystem::path folder = std::filesystem::path(*host).parent_path();
         !folder.empty() && folder != folder.root_path() &&
         !std::filesystem::exists(folder, failed) && !failed;
         folder = folder.parent_path())
      made.push_back(folder);
  }
  try {
    package.BuildPackage(strPackage, strSaveContentsFileTo);
  } catch (...) {
    Package::RemoveBuildLeftovers(strPackage, strSaveContentsFileTo);
    // Deepest first; rmdir removes only what is empty.
    std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) {
      return a.native().size() > b.native().size();
    });
    for (const std::filesystem::path& folder : made) ::rmdir(folder.c_str());
    throw;
  }
}

// A collection member's argument: a 1-based position or a key.
inline KeyOrIndex ToKeyOrIndex(const py::handle& at) {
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

// A keyed collection's member: a key no item has is a KeyError as well.
template <class C>
auto ItemAt(const C& collection, const py::handle& at) {
  const KeyOrIndex keyOrIndex = ToKeyOrIndex(at);
  try {
    return collection.Item(keyOrIndex);
  } catch (const AutomationError& error) {
    RaiseAsPython(error, true);
  }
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
py::class_<L, std::shared_ptr<L>> BindList(py::module_& m, const char* name, const char* doc) {
  py::class_<L, std::shared_ptr<L>> cls(m, name, doc);
  cls.def_property_readonly("Count", &L::Count, LQS_DOC(LqsDb_List, Count))
      .def("Item", &L::Item, py::arg("index"), LQS_DOC(LqsDb_List, Item))
      .def("__len__", &L::Count)
      .def("__getitem__", &L::Item)
      .def("__iter__", [](const std::shared_ptr<L>& list) {
        py::list items;
        for (std::int32_t i = 1; i <= list->Count(); ++i) items.append(py::cast(list->Item(i)));
        return py::iter(items);
      });
  return cls;
}

// A Python callable held from C++, released only while the interpreter runs
// (a handler still installed when the process ends is forgotten, not
// released).
inline std::shared_ptr<py::object> HeldCallable(py::object callable) {
  return std::shared_ptr<py::object>(new py::object(std::move(callable)), [](py::object* p) {
    if (Py_IsInitialized()) {
      py::gil_scoped_acquire gil;
      delete p;
    } else {
      // The interpreter is gone: its objects must not be touched any more.
      p->release();
      delete p;
    }
  });
}

// The prompt callable, held as above.
inline PromptHandler MakePromptHandler(py::object callable) {
  auto holder = HeldCallable(std::move(callable));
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

// The progress callable, held as above.
inline ProgressObserver MakeProgressObserver(py::object callable) {
  auto holder = HeldCallable(std::move(callable));
  return [holder](const ProgressEvent& event) {
    py::gil_scoped_acquire gil;
    try {
      (*holder)(event.Stage, event.Done, event.Total, event.Item);
    } catch (py::error_already_set& error) {
      RethrowFromCallback(error);
    }
  };
}

using Languages = KeyedCollection<std::string>;

}  // namespace LqsPython

namespace LqsPython {

// One function per layer of the library, called in this order by the
// module: the errors first, so that every later binding can raise them.
void BindErrors(py::module_& m);             // BindPlatform.cpp
void BindEnumerations(py::module_& m);       // BindPackage.cpp
void BindPlatformServices(py::module_& m);   // BindPlatform.cpp: prompt, progress, dates, drive mapping
void BindDatabase(py::module_& m);           // BindDatabase.cpp: the project database and the workspace
void BindPackageModel(py::module_& m);       // BindPackage.cpp: the package object model

}  // namespace LqsPython
