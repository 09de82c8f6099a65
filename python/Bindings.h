#pragma once
// Internal: the shared pieces of the Python module's binding files (never
// installed). The helpers hold no objects of their own beyond the
// AutomationError class, which lives as long as the process.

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

namespace LqsPython {

// The Python class of AutomationError. Made once at import and kept for the
// life of the process: releasing it at exit would run after the interpreter
// is gone.
inline PyObject* g_errorType = nullptr;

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

inline py::object NewError(const AutomationError& error) {
  return py::reinterpret_borrow<py::object>(g_errorType)(error.Number(), error.Source(),
                                                          error.Description());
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
inline PromptHandler MakePromptHandler(py::object callable) {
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
inline ProgressObserver MakeProgressObserver(py::object callable) {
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
