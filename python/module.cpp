// The Python module `ostrel`: the library for lab scripts and notebooks. Bindings only; what the
// module does is what the library's calls do (see docs/python.md).
#include <pybind11/pybind11.h>

#include "errors.h"
#include "platform/paths.h"
#include "simulator.h"

namespace ostrel::python {
void RegisterRuns(pybind11::module_& m);
void RegisterLibrary(pybind11::module_& m);
}  // namespace ostrel::python

PYBIND11_MODULE(ostrel, m) {
    namespace py = pybind11;
    using namespace ostrel::python;
    m.doc() = R"doc(
OstrelControl from Python: methods, sample lists, the simulator, batch and pump runs, the bus, the
configuration store and bed layouts, over the same library the `ostrel` program uses.

Configuration and files are those of OSTREL_HOME (default ~/.local/share/ostrel), read when a call
needs them: set os.environ["OSTREL_HOME"] before the call to use another installation.)doc";
    m.attr("__version__") = OSTREL_VERSION;
    RegisterErrors(m);
    RegisterSimulator(m);
    RegisterRuns(m);
    RegisterLibrary(m);
    m.def(
        "home", [] { return py::module_::import("pathlib").attr("Path")(ostrel::Paths::Home().string()); },
        "The folder of the installation (OSTREL_HOME).");
}
