// The Python module lqspackage2: the public classes of the library as a
// script sees them. Properties are attributes (package.PackageName = "x"),
// collections are iterable and indexed from 1 and by key, every library
// failure is lqspackage2.AutomationError with Number, Source and Description,
// and the Abort/Retry/Ignore question goes to a Python callable.
//
// Names, slot order and error texts are the library's own: the module adds
// no behaviour of its own beyond turning values into Python ones.
//
// The bindings stand in one file per layer (BindPlatform.cpp,
// BindDatabase.cpp, BindPackage.cpp), one function per class.

#include "Bindings.h"

#include <LqsPackage2/Version.h>

// The compiled half of the package lqspackage2 (lqspackage2/__init__.py
// re-exports it).
PYBIND11_MODULE(_native, m) {
  m.doc() = "The KORVEL Package library: build, open and import translation packages.";
  m.attr("__version__") = LQSPACKAGE2_VERSION_STRING;
  LqsPackage2::modGeneral::Main();
  LqsPython::BindErrors(m);
  LqsPython::BindEnumerations(m);
  LqsPython::BindPlatformServices(m);
  LqsPython::BindDatabase(m);
  LqsPython::BindPackageModel(m);
}
