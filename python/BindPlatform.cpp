// The platform layers as a script sees them: errors, the prompt and progress
// hooks, dates and the drive mapping.

#include "Bindings.h"

namespace LqsPython {

namespace {

void BindPrompt(py::module_& m) {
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
}

void BindProgress(py::module_& m) {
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
}

void BindDates(py::module_& m) {
  m.def("DateToText", &DateToText, py::arg("date"));
  m.def("DateFromText", &DateFromText, py::arg("text"));
}

void BindDriveMapping(py::module_& m) {
  py::module_ mapping = m.def_submodule(
      "PathMapping", "The table of roots through which Windows path texts reach host folders.");
  mapping.def(
      "Map",
      [](const std::string& root, const py::object& hostFolder) {
        PathMapping::Map(root, HostPath(hostFolder));
      },
      py::arg("root"), py::arg("hostFolder"));
  mapping.def("Unmap", &PathMapping::Unmap, py::arg("root"));
  mapping.def("HostFolder", &PathMapping::HostFolder, py::arg("root"));
  mapping.def("Snapshot", &PathMapping::Snapshot);
  mapping.def("Restore", &PathMapping::Restore, py::arg("table"));
  mapping.def("ToHost", &PathMapping::ToHost, py::arg("windowsPath"));
  mapping.def(
      "FromHost",
      [](const py::object& hostPath) { return PathMapping::FromHost(HostPath(hostPath)); },
      py::arg("hostPath"));
}

}  // namespace

void BindErrors(py::module_& m) {
  py::exec(kErrorClass, m.attr("__dict__"));
  g_errorType = m.attr("AutomationError").ptr();
  Py_INCREF(g_errorType);
  g_makeError = m.attr("_make_error").ptr();
  Py_INCREF(g_makeError);
  g_closedType = m.attr("ObjectClosed").ptr();
  Py_INCREF(g_closedType);
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const AutomationError& error) {
      py::object instance = NewError(error);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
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
}

void BindPlatformServices(py::module_& m) {
  BindPrompt(m);
  BindProgress(m);
  BindDates(m);
  BindDriveMapping(m);
}

}  // namespace LqsPython
