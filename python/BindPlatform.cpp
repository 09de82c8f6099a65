// The platform layers as a script sees them: errors, the prompt and progress
// hooks, dates and the drive mapping.

#include "Bindings.h"

namespace LqsPython {

namespace {

// The reference's text, then what the Python side adds.
constexpr const char kSetPromptHandlerDoc[] =
    LQS_DOC(LqsPackage2, SetPromptHandler) "\n\nThe handler is callable(message, title) -> "
    "PromptAnswer; None removes it. A handler that returns None answers Abort.";

// The enum is registered ahead of the functions because pybind11 converts PromptAnswer values
// through that registration: AskAbortRetryIgnore could not hand its answer to a script without it.
void BindPrompt(py::module_& m) {
  py::enum_<PromptAnswer>(m, "PromptAnswer", LQS_CLASS_DOC(PromptAnswer))
      .value("Abort", PromptAnswer::Abort, LQS_DOC(PromptAnswer, Abort))
      .value("Retry", PromptAnswer::Retry, LQS_DOC(PromptAnswer, Retry))
      .value("Ignore", PromptAnswer::Ignore, LQS_DOC(PromptAnswer, Ignore));
  m.def(
      "SetPromptHandler",
      [](py::object callable) {
        // None has to be handled before the callable test, which would refuse it. An empty handler
        // replaces the installed one, and the Python callable is released once its last holder
        // goes.
        if (callable.is_none()) {
          SetPromptHandler({});
          return;
        }
        // Checking here makes a wrong argument fail in the script's own call, not later when the
        // library first asks a question.
        if (!PyCallable_Check(callable.ptr()))
          throw py::type_error("the prompt handler must be callable(message, title) or None");
        // The wrapper takes the GIL on each call and turns an AutomationError raised by the
        // callable back into the library's C++ error; other Python exceptions pass through
        // unchanged.
        SetPromptHandler(MakePromptHandler(std::move(callable)));
      },
      py::arg("handler"), kSetPromptHandlerDoc);
  m.def("AskAbortRetryIgnore", &AskAbortRetryIgnore, py::arg("message"), py::arg("title"),
        LQS_DOC(LqsPackage2, AskAbortRetryIgnore));
  // A handler left installed must not outlive the interpreter.
  py::module_::import("atexit").attr("register")(py::cpp_function([]() { SetPromptHandler({}); }));
}

// The reference's text, then what the Python side adds.
constexpr const char kSetProgressObserverDoc[] =
    LQS_DOC(LqsPackage2, SetProgressObserver) "\n\nThe observer is callable(stage, done, "
    "total, item); None removes it.";

void BindProgress(py::module_& m) {
  // MakeProgressObserver passes event.Stage to the callable as this enum, so without the
  // registration each progress call would fail in the conversion.
  py::enum_<ProgressStage>(m, "ProgressStage", LQS_CLASS_DOC(ProgressStage))
      .value("AddingFiles", ProgressStage::AddingFiles, LQS_DOC(ProgressStage, AddingFiles))
      .value("CompressingBytes", ProgressStage::CompressingBytes,
             LQS_DOC(ProgressStage, CompressingBytes))
      .value("ArchivingContainers", ProgressStage::ArchivingContainers,
             LQS_DOC(ProgressStage, ArchivingContainers))
      .value("ExtractingFiles", ProgressStage::ExtractingFiles,
             LQS_DOC(ProgressStage, ExtractingFiles));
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
      py::arg("observer"), kSetProgressObserverDoc);
  // At atexit time the interpreter still runs, so the callable's reference can be dropped
  // normally. Later, the deleter in HeldCallable could only forget it.
  py::module_::import("atexit").attr("register")(
      py::cpp_function([]() { SetProgressObserver({}); }));
}

void BindDates(py::module_& m) {
  m.def("DateToText", &DateToText, py::arg("date"), LQS_DOC(LqsPackage2, DateToText));
  m.def("DateFromText", &DateFromText, py::arg("text"), LQS_DOC(LqsPackage2, DateFromText));
}

void BindDriveMapping(py::module_& m) {
  py::module_ mapping = m.def_submodule("PathMapping", LQS_CLASS_DOC(PathMapping));
  // A lambda stands in for the plain function so that HostPath can take str, bytes or a pathlib
  // path and pass on the bytes from os.fsencode. The root stays ordinary text.
  mapping.def(
      "Map",
      [](const std::string& root, const py::object& hostFolder) {
        PathMapping::Map(root, HostPath(hostFolder));
      },
      py::arg("root"), py::arg("hostFolder"), LQS_DOC(PathMapping, Map));
  mapping.def("Unmap", &PathMapping::Unmap, py::arg("root"), LQS_DOC(PathMapping, Unmap));
  mapping.def("HostFolder", &PathMapping::HostFolder, py::arg("root"),
              LQS_DOC(PathMapping, HostFolder));
  mapping.def("Snapshot", &PathMapping::Snapshot, LQS_DOC(PathMapping, Snapshot));
  mapping.def("Restore", &PathMapping::Restore, py::arg("table"), LQS_DOC(PathMapping, Restore));
  mapping.def("ToHost", &PathMapping::ToHost, py::arg("windowsPath"), LQS_DOC(PathMapping, ToHost));
  mapping.def(
      "FromHost",
      [](const py::object& hostPath) { return PathMapping::FromHost(HostPath(hostPath)); },
      py::arg("hostPath"), LQS_DOC(PathMapping, FromHost));
}

}  // namespace

// Runs the Python source of the exception classes inside the module, keeps pointers to the three
// objects the C++ helpers need, then installs the translator. NewError and RaiseClosed depend on
// those pointers, so this must come before any binding can raise.
void BindErrors(py::module_& m) {
  py::exec(kErrorClass, m.attr("__dict__"));
  // ptr() only borrows. The extra reference keeps the class alive for the whole process, even if a
  // script deletes the module attribute.
  g_errorType = m.attr("AutomationError").ptr();
  Py_INCREF(g_errorType);
  g_makeError = m.attr("_make_error").ptr();
  Py_INCREF(g_makeError);
  // The C++ class's text first, then what the Python class adds.
  py::object errorClass = m.attr("AutomationError");
  errorClass.attr("__doc__") = py::str(std::string(LQS_CLASS_DOC(AutomationError)) + "\n\n" +
                                       errorClass.attr("__doc__").cast<std::string>());
  // RaiseClosed uses this class directly because _make_error could not choose it: 91 is not in
  // _BY_NUMBER and would give a plain AutomationError.
  g_closedType = m.attr("ObjectClosed").ptr();
  Py_INCREF(g_closedType);
  // Number and source choose the Python class: 53 becomes FileNotFound, for example. A 5 arriving
  // here stays a plain AutomationError, since only ItemAt marks an error as coming from a
  // collection. Other C++ exceptions leave the rethrow uncaught and go on to pybind11's next
  // translator.
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const AutomationError& error) {
      py::object instance = NewError(error);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    }
  });
}

void BindPlatformServices(py::module_& m) {
  BindPrompt(m);
  BindProgress(m);
  BindDates(m);
  BindDriveMapping(m);
}

}  // namespace LqsPython
