// The library's one-shot calls from Python: method files, sample lists and the acquisition state,
// the configuration store, bed layouts and one command on the bus. Each is the call the matching
// `ostrel` command makes; errors become the module's exceptions.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bus/bus_failure.h"
#include "bus/bus_scan.h"
#include "bus/bus_unit.h"
#include "bus/comms_objects.h"
#include "bus/ostrel.h"
#include "bus/ostrel_comms.h"
#include "bus/serial_comm.h"
#include "errors.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"
#include "host/rack_files.h"
#include "host/sample_list.h"
#include "layouts/bed_record_set.h"
#include "layouts/layout_defaults.h"
#include "layouts/ostrel_db.h"
#include "layouts/rack_record_set.h"
#include "platform/atomic_file.h"
#include "platform/format.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/talbus_framing.h"
#include "run/method_checks.h"
#include "simulator.h"
#include "view/bed_drawing.h"
#include "view/method_plot.h"

namespace ostrel::python {

namespace py = pybind11;
namespace fs = std::filesystem;
using platform::RegistryError;
using platform::RegistryStore;
using platform::RegValue;

namespace {

// Goes through str(), so a str and a pathlib.Path both work. Callers with an optional path test
// for None first, since str(None) is the text "None".
std::string PathText(const py::object& path) {
    return py::str(path).cast<std::string>();
}

py::object PathObject(const std::string& path) {
    return py::module_::import("pathlib").attr("Path")(path);
}

// ---- methods ----

struct Method {
    COstrelMethod method;
    // The path as loaded, with any extension added. SaveMethod does not change it, so after saving
    // elsewhere it still names the source.
    std::string file;
};

Method LoadMethod(const py::object& path) {
    Method m;
    // The extension is added before loading, so that the error's file attribute names the file
    // that was really tried.
    m.file = AddMethodFileExtension("OSTREL", PathText(path));
    // A result of zero or below means failure, and the reason is then read from the same
    // COstrelMethod object.
    if (m.method.LoadFromFile(m.file) <= 0) RaiseInput(m.method.GetLoadError(), m.file);
    return m;
}

// Without installation both optionals stay empty: CheckPumpMethod gets a null pointer for the
// pumps and the dilutor check is skipped, so the method is checked without touching the registry
// here.
std::vector<MethodFinding> CheckMethod(const Method& m, bool installation) {
    std::optional<PumpInstallation> pumps;
    std::optional<DilutorInstallation> dilutor;
    if (installation) {
        try {
            // Verify and both reads share one try block, so a store that cannot be used raises
            // RegistryError. An empty list of findings therefore cannot stand for a check that was
            // not made.
            RegistryStore::Machine().Verify();
            pumps = ReadPumpInstallation();
            dilutor = ReadDilutorInstallation();
        } catch (const std::exception& e) {
            Raise(Errors().registryError, e.what());
        }
    }
    // The pointer leads into the local optional, which lives until the function returns.
    std::vector<MethodFinding> findings = CheckPumpMethod(m.method, pumps ? &*pumps : nullptr);
    if (dilutor) {
        const std::vector<MethodFinding> more = CheckMethodDilutor(m.method, *dilutor);
        // Dilutor findings are appended, so the pump findings come first in the list.
        findings.insert(findings.end(), more.begin(), more.end());
    }
    return findings;
}

std::string PlotMethod(const Method& m, const py::object& output) {
    // For /data/run.json with the description "Wash" the title is "run.json: Wash"; without a
    // description it is just the file name.
    std::string title = fs::path(m.file).filename().string();
    if (!m.method.m_description.empty()) title += ": " + m.method.m_description;
    const std::string svg = view::MethodPlotSvg(m.method, title);
    if (!output.is_none()) {
        const fs::path file(PathText(output));
        try {
            std::error_code ec;
            // A bare name such as plot.svg has no parent folder to make. The error code is not
            // looked at: if the folder cannot be made, the write that follows reports the trouble.
            if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
            platform::ReplaceFile(file, svg);
        } catch (const std::exception& e) {
            Raise(Errors().ostrelError, "cannot write " + file.string() + ": " + e.what());
        }
    }
    return svg;
}

void SaveMethod(const Method& m, const py::object& path) {
    // The path is used as given: unlike LoadMethod this adds no extension, and unlike PlotMethod
    // it makes no folders.
    const fs::path file(PathText(path));
    try {
        platform::ReplaceFile(file, m.method.ToJsonText());
    } catch (const std::exception& e) {
        Raise(Errors().ostrelError, "cannot write " + file.string() + ": " + e.what());
    }
}

// ---- sample lists ----

py::dict RowOf(const SampleEntry& e) {
    // The keys are the ones EntryOf reads, so rows taken from one list can be passed to from_rows.
    // Renaming a key means changing both functions.
    py::dict row;
    row["sample"] = e.number;
    row["data_file"] = e.dataFile;
    row["method"] = e.method;
    row["plate_reference"] = e.plateReference;
    row["volume"] = e.injectionVolume;
    return row;
}

// index counts from 0, while messages and default sample numbers count from 1: the first row is
// "row 1" and, without a "sample" key, gets sample number 1.
SampleEntry EntryOf(const py::handle& row, size_t index) {
    // A row of the wrong type is a TypeError; a dict that lacks a required key is an InputError,
    // raised in get.
    if (!py::isinstance<py::dict>(row)) throw py::type_error("a sample row is a dict");
    const py::dict d = row.cast<py::dict>();
    SampleEntry e;
    auto get = [&](const char* key) -> py::object {
        if (!d.contains(key)) RaiseInput("row " + std::to_string(index + 1) + ": no \"" + key + "\"");
        return d[key];
    };
    e.number = d.contains("sample") ? d["sample"].cast<int>() : static_cast<int>(index + 1);
    // The three text fields go through str(), so a data file or method may be given as a Path. The
    // volume is cast instead, so it has to be a number and a text is not parsed.
    e.dataFile = py::str(get("data_file")).cast<std::string>();
    e.method = py::str(get("method")).cast<std::string>();
    e.plateReference = py::str(get("plate_reference")).cast<std::string>();
    e.injectionVolume = get("volume").cast<double>();
    return e;
}

py::dict SettingsOf(const RunSettings& s) {
    py::dict d;
    d["inject_ahead"] = s.injectAhead;
    d["multi_inject_sampler"] = s.multiInjectSampler;
    d["all_to_one"] = s.allToOne;
    d["simultaneous_samples"] = s.simultaneousSamples;
    return d;
}

RunSettings SettingsFrom(const py::dict& d) {
    // Settings missing from the dict keep the values a new RunSettings has.
    RunSettings s;
    for (auto item : d) {
        const std::string key = py::str(item.first).cast<std::string>();
        if (key == "inject_ahead")
            s.injectAhead = item.second.cast<bool>();
        else if (key == "multi_inject_sampler")
            s.multiInjectSampler = item.second.cast<bool>();
        else if (key == "all_to_one")
            s.allToOne = item.second.cast<bool>();
        else if (key == "simultaneous_samples")
            s.simultaneousSamples = item.second.cast<int>();
        else
            RaiseInput("unknown run setting \"" + key +
                       "\" (inject_ahead, multi_inject_sampler, all_to_one, simultaneous_samples)");
    }
    return s;
}

struct PySampleList {
    SampleList list;
};

PySampleList ReadSampleList(const py::object& path) {
    try {
        return {SampleList::Load(PathText(path))};
    } catch (const SampleListError& e) {
        // RaiseInput is declared noreturn, which is why nothing is returned after the catch block.
        RaiseInput(e.what(), e.File(), e.Line());
    }
}

PySampleList SampleListFromRows(const py::iterable& rows, const py::object& settings) {
    PySampleList l;
    size_t index = 0;
    // Takes any iterable, a generator too, and walks it once; index numbers the rows for EntryOf's
    // messages and defaults.
    for (auto row : rows) l.list.m_samples.push_back(EntryOf(row, index++));
    if (!settings.is_none()) l.list.m_settings = SettingsFrom(settings.cast<py::dict>());
    try {
        // Validation comes last, when rows and settings are both in place. "(rows)" stands in
        // where a file name is expected.
        l.list.Validate("(rows)");
    } catch (const SampleListError& e) {
        // The file is passed empty so that the error's file attribute is None, as the rows came
        // from no file; the line is passed on.
        RaiseInput(e.what(), {}, e.Line());
    }
    return l;
}

// ---- the configuration store ----

struct ValuePath {
    std::string key, name;
};

// "KEY\NAME": the key and the value's name (after the last backslash; "KEY\" for the default value).
ValuePath SplitValuePath(const std::string& path) {
    // For A\B\Rate the last backslash is at 3, so the key is the first three characters, A\B, and
    // the name starts at 4, Rate. A path without a backslash is all name and has an empty key.
    const size_t slash = path.rfind('\\');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// Runs a store call and turns the C++ exceptions it throws into the module's RegistryError. The
// callable may itself raise Python errors through Raise, RaiseInput or py::type_error, and those
// pass through unchanged. The return type is that of the callable, void included.
template <typename F>
auto Guarded(F&& f) {
    try {
        return f();
    } catch (py::error_already_set&) {  // raised by the call itself
        // Both pybind11 exception types derive from std::exception, so they must be caught ahead
        // of the last handler, which would otherwise turn a KeyError or InputError into
        // RegistryError.
        throw;
    } catch (py::builtin_exception&) {
        throw;
    } catch (const RegistryError& e) {
        Raise(Errors().registryError, e.what());
    } catch (const std::exception& e) {  // PathError: OSTREL_HOME unusable
        Raise(Errors().registryError, e.what());
    }
}

py::object RegistryGet(const std::string& path, const py::object& fallback) {
    return Guarded([&]() -> py::object {
        const ValuePath p = SplitValuePath(path);
        const std::optional<RegValue> value = RegistryStore::Machine().QueryValue(p.key, p.name);
        if (!value) {
            // Ellipsis marks that no default was given, which leaves None usable as a real
            // default.
            if (fallback.ptr() != nullptr && !fallback.is(py::ellipsis())) return fallback;
            py::dict attributes;
            // A missing value raises Python's own KeyError, which `except OstrelError` does not
            // catch. The type is borrowed because the interpreter owns it.
            Raise(py::reinterpret_borrow<py::object>(PyExc_KeyError), path, attributes);
        }
        if (const uint32_t* n = std::get_if<uint32_t>(&*value)) return py::int_(*n);
        // What is not a dword must be a text; otherwise std::get would throw, and Guarded would
        // report that as RegistryError.
        return py::str(std::get<std::string>(*value));
    });
}

void RegistrySet(const std::string& path, const py::object& value) {
    Guarded([&] {
        const ValuePath p = SplitValuePath(path);
        // Catches a bare name such as Rate, and also \Rate, whose key part is empty.
        if (p.key.empty()) RaiseInput("a value needs a key: KEY\\NAME");
        RegValue stored;
        if (py::isinstance<py::bool_>(value)) {
            // True and False are stored as the dwords 1 and 0, and RegistryGet reads them back as
            // ints.
            stored = static_cast<uint32_t>(value.cast<bool>());
        } else if (py::isinstance<py::int_>(value)) {
            // Read into a wider type so that the range check sees the real number: cast straight
            // to uint32_t, 4294967296 would become 0 and -1 would become 4294967295.
            const long long n = value.cast<long long>();
            if (n < 0 || n > 0xFFFFFFFFLL)
                RaiseInput(std::to_string(n) + " is not a number from 0 to 4294967295");
            stored = static_cast<uint32_t>(n);
        } else if (py::isinstance<py::str>(value)) {
            stored = value.cast<std::string>();
        } else {
            throw py::type_error("a registry value is an int (a dword) or a str (a text)");
        }
        // A failed write shows in the store's failure count, so the count is taken before and
        // after SetValue. It is compared with its earlier value and not with zero, so that an
        // older failure is not reported against this call.
        const unsigned long failedBefore = RegistryStore::FailedWrites();
        RegistryStore::Machine().SetValue(p.key, p.name, stored);
        if (RegistryStore::FailedWrites() != failedBefore)
            Raise(Errors().registryError, RegistryStore::LastWriteError());
    });
}

bool RegistryDelete(const std::string& path) {
    return Guarded([&] {
        const ValuePath p = SplitValuePath(path);
        return RegistryStore::Machine().DeleteValue(p.key, p.name);
    });
}

// ---- layouts ----

py::dict LayoutList() {
    std::string current;
    GetCurrentBed(current);
    py::list layouts, racks;
    // The record set serves here for its index section and its count; no layout is read into it.
    CBedRecordSet bed;
    // The index names its entries by number from 1, so three layouts are the keys 1, 2 and 3. A
    // number without an entry adds an empty text to the list.
    for (int i = 1; i <= bed.GetTotalLayouts(); ++i)
        layouts.append(
            platform::GetPrivateProfileString(bed.m_indexSection, Format("%d", i), "", GetRackIniFilePath()));
    CRackRecordSet rack;
    // The same walk for racks, over the plate index file.
    for (int i = 1; i <= rack.GetTotalRacks(); ++i)
        racks.append(platform::GetPrivateProfileString(rack.m_indexSection, Format("%d", i), "",
                                                       GetPlateIniFilePath()));
    py::dict d;
    d["layouts"] = layouts;
    d["racks"] = racks;
    d["current"] = current.empty() ? py::object(py::none()) : py::object(py::str(current));
    return d;
}

py::dict LayoutResolve(const std::string& reference) {
    COstrelDB db;
    // Two causes are told apart: no layout has been made current, or one is named but could not be
    // opened from the index. The second message names it.
    if (!db.OpenCurrentBed()) {
        std::string current;
        GetCurrentBed(current);
        Raise(Errors().ostrelError,
              current.empty() ? "no current bed layout (\"ostrel layout use NAME\" names one)"
                              : "the current bed layout \"" + current + "\" is not in the layout index");
    }
    PlateResolution r;
    // Resolved against the bed opened above, so the bed name returned and the positions come from
    // the same record.
    if (!ResolvePlateReference(reference, db.m_bed, r))
        RaiseInput("cannot resolve \"" + reference + "\": " + r.why);
    py::dict d;
    d["reference"] = r.relative;
    d["bed"] = db.m_bed.m_name;
    d["rack"] = r.rackName;
    d["column"] = r.parts.column;
    d["position"] = r.parts.row;
    // Any rotation other than zero counts as turned; the angle itself is not returned.
    d["turned"] = r.rotation != 0.0;
    d["well"] = r.parts.wellPart;
    d["plate_x"] = static_cast<double>(r.plateX);
    d["plate_y"] = static_cast<double>(r.plateY);
    d["rack_x"] = r.rackX;
    d["rack_y"] = r.rackY;
    d["x"] = r.x;
    d["y"] = r.y;
    // The cast drops a fraction: a depth of 12.7 is returned as 12.
    d["vial_depth"] = static_cast<int>(r.record.vialDepth);
    return d;
}

std::string LayoutDraw(const py::object& nameObject, const std::vector<std::string>& marks,
                       const py::object& output) {
    std::string name;
    if (nameObject.is_none()) {
        // A successful read that gives an empty name also counts as no current layout.
        if (!GetCurrentBed(name) || name.empty()) Raise(Errors().ostrelError, "no current bed layout");
    } else {
        name = py::str(nameObject).cast<std::string>();
    }
    // The name decides which file is read, so it is checked before DoIniFileExchange, whether it
    // came from the caller or from the current bed setting.
    if (!IsSafeFileName(name)) RaiseInput("\"" + name + "\" is not a valid layout name");
    CBedRecordSet bed;
    bed.m_name = name;
    // Called with 0, the exchange reads the layout file into bed. The layout is read by its name,
    // so it need not be the current one.
    if (!bed.DoIniFileExchange(0)) RaiseInput("cannot read the bed layout \"" + name + "\"");
    view::BedDrawing drawing = view::BuildBedDrawing(bed);
    drawing.fixtures = view::ConfiguredFixtures();
    std::vector<view::BedMark> marked;
    for (const std::string& reference : marks) {
        marked.push_back(view::ResolveOnDrawing(drawing, reference));
        // One reference that does not resolve ends the whole call, before any SVG is made or the
        // output file is touched.
        if (!marked.back().resolved) RaiseInput("cannot resolve \"" + reference + "\": " + marked.back().why);
    }
    const std::string svg = view::BedSvg(drawing, marked);
    if (!output.is_none()) {
        const fs::path file(PathText(output));
        try {
            // The folder must already exist as far as this function goes: unlike PlotMethod, it
            // makes none.
            platform::ReplaceFile(file, svg);
        } catch (const std::exception& e) {
            Raise(Errors().ostrelError, "cannot write " + file.string() + ": " + e.what());
        }
    }
    return svg;
}

// ---- the bus ----

BusUnit UnitOf(const std::string& name) {
    BusUnit unit = NOTHING;
    // NOTHING is refused even if the parser accepts its name, as there is no unit to send to.
    if (!ParseBusUnit(name, unit) || unit == NOTHING)
        RaiseInput("unknown unit '" + name +
                   "' (SAMPLER, DILUTOR, SECOND_DILUTOR, VALVE, PUMPA to PUMPD, TALBUS, UVDETECTOR)");
    return unit;
}

// The bus master on one port, with one service driver: a command to a logical unit at a time.
class Bus {
  public:
    // Stores the name without opening anything. An empty name stands for the configured port,
    // which Open or Scan looks up when first needed.
    explicit Bus(std::string port) : m_port(std::move(port)) {}
    ~Bus() { Close(); }

    void Open() {
        // Makes a repeated call harmless, so __enter__ and Command can both call Open without
        // knowing whether the other did.
        if (m_open) return;
        // The name found is kept in m_port, so the port property shows it from then on and this
        // object no longer follows changes to the setting.
        if (m_port.empty()) m_port = ReadCommPortName();
        if (m_port.empty())
            RaiseInput("no port configured (\"Comm Port\" under " + std::string(kCommsKey) + "): give port=");
        m_bus = std::make_unique<COstrelComms>();
        CFileException error;
        int opened = 0;
        {
            // Other Python threads can run while the port opens. No Python object may be touched
            // inside this block, so the error is raised after it, with the GIL held again.
            py::gil_scoped_release release;
            opened = m_bus->OpenPort(nullptr, &m_port, CFile::modeReadWrite, &error);
        }
        if (!opened) {
            // Drops the bus that failed to open, so a later Open starts afresh.
            m_bus.reset();
            Raise(Errors().busFailure, "cannot open port " + m_port + " (" + error.What() + ")",
                  py::dict(py::arg("text") = "cannot open port " + m_port, py::arg("cause") = "port error",
                           py::arg("unit_id") = py::none(), py::arg("detail") = error.What()));
        }
        m_driver = std::make_unique<COstrel>();
        // The driver is given a plain pointer to the bus, so the bus has to outlive it.
        m_driver->Attach(m_bus.get(), "python bus");
        // Set last, so that a failure on the way leaves the object marked as closed.
        m_open = true;
    }
    void Close() {
        // The calling thread must hold the GIL, since it is released here while the driver and the
        // bus are taken down. On a closed bus the resets have nothing to do.
        py::gil_scoped_release release;
        // The driver goes first because it was attached to the bus by plain pointer.
        m_driver.reset();
        m_bus.reset();
        m_open = false;
    }

    // Sends one of three things: the identity command if identify is set, else the buffered text
    // if the pointer is not null, else the immediate character. The character is ignored in the
    // first two cases.
    std::string Command(const std::string& unitName, char immediate, const std::string* buffered,
                        bool identify) {
        // Opening comes first, so on a closed bus a port that cannot be opened is reported before
        // a wrong unit name or command.
        Open();
        const BusUnit unit = UnitOf(unitName);
        // Looked up at each command, for the range check and the error text; the driver is given
        // the logical unit and not this number.
        const int id = COstrelComms::ReadUnitID(unit);
        if (!platform::talbus::IsValidUnitId(id))
            RaiseInput(unitName + ": the configured unit ID is not 0 to 63");
        // Both command checks run before anything is sent, so a refused command puts nothing on
        // the bus.
        if (!identify && !buffered && !platform::talbus::IsValidImmediateChar(immediate))
            RaiseInput(unitName +
                       ": the immediate command is a framing byte (acknowledge, line feed, carriage "
                       "return or high bit)");
        if (buffered && !platform::talbus::IsValidBufferedText(*buffered))
            RaiseInput(unitName + ": the buffered command holds a control or high-bit character");
        std::string reply;
        // Holds a copy of the exception past the block below, because the Python error can only be
        // made once the GIL is held again.
        std::unique_ptr<CCommunicationsException> failure;  // with the cause the bus carried
        {
            py::gil_scoped_release release;
            try {
                if (identify)
                    m_driver->Identify(unit);
                else if (buffered)
                    m_driver->SendBuffered(*buffered, unit);
                else
                    m_driver->SendImmediate(immediate, unit);
                // Inside the try, so that a failure while taking the reply is reported like one
                // while sending.
                reply = m_driver->TakeReply();
            } catch (CBusCommunicationsException& e) {
                // The derived type is caught first and copied as itself. A copy made as the base
                // class would lose the cause that RaiseBusFailure looks for.
                failure = std::make_unique<CBusCommunicationsException>(e);
            } catch (CCommunicationsException& e) {
                failure = std::make_unique<CCommunicationsException>(e);
            }
        }
        // The unit, its ID and the port are put in front of the system's text; the error's text
        // attribute stays without them.
        if (failure)
            RaiseBusFailure(*failure,
                            std::string(BusUnitName(unit)) + " (ID " + std::to_string(id) + ") on " + m_port);
        return reply;
    }

    // Each ID in turn on the link alone (the bus master, when open, gives the port up first and
    // opens it again at the next command): who answers, and who they say they are.
    py::list Scan(const py::object& given) {
        std::vector<int> ids;
        if (given.is_none()) {
            // The full range is 64 IDs, 0 to 63.
            for (int id = 0; id <= 63; ++id) ids.push_back(id);
        } else {
            for (const py::handle item : given) {
                if (!py::isinstance<py::int_>(item)) RaiseInput("scan: the IDs are integers 0 to 63");
                const int id = item.cast<int>();
                if (!platform::talbus::IsValidUnitId(id))
                    RaiseInput("scan: " + std::to_string(id) + " is not a unit ID 0 to 63");
                ids.push_back(id);
            }
            // std::unique removes only neighbouring duplicates, so the sort is needed first: 5, 2,
            // 5 becomes 2, 5, 5 and then 2, 5. Each ID is asked once.
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        }
        // Done after the IDs have been checked, so a bad argument leaves an open bus as it was.
        Close();
        // Repeated from Open, since a scan may be the first use of this object.
        if (m_port.empty()) m_port = ReadCommPortName();
        if (m_port.empty())
            RaiseInput("no port configured (\"Comm Port\" under " + std::string(kCommsKey) + "): give port=");
        // A link local to this call. m_bus and m_driver stay empty after the scan, so the next
        // command goes through a full Open.
        ServiceLink link;
        CFileException error;
        int opened = 0;
        BusScanResult result;
        {
            py::gil_scoped_release release;
            opened = link.OpenPort(nullptr, &m_port, CFile::modeReadWrite, &error);
            // The result is filled without the GIL as plain C++ data; the Python rows are built
            // from it afterwards.
            if (opened) result = ScanBus(link, ids);
        }
        if (!opened)
            Raise(Errors().busFailure, "cannot open port " + m_port + " (" + error.What() + ")",
                  py::dict(py::arg("text") = "cannot open port " + m_port, py::arg("cause") = "port error",
                           py::arg("unit_id") = py::none(), py::arg("detail") = error.What()));
        py::list rows;
        for (const BusScanAnswer& a : result.answers) {
            // An empty text means that no logical unit is configured at this ID, and becomes None
            // in the row.
            const std::string as = ConfiguredUnitNames(a.id);
            rows.append(py::dict(
                py::arg("id") = a.id, py::arg("identified") = a.identified,
                py::arg("identity") = a.identified ? py::object(py::str(a.identity)) : py::object(py::none()),
                py::arg("configured_as") = as.empty() ? py::object(py::none()) : py::object(py::str(as))));
        }
        return rows;
    }

    const std::string& Port() const { return m_port; }

  private:
    // Empty until a port is given or looked up.
    std::string m_port;
    // True from a completed Open until the next Close.
    bool m_open = false;
    // Declared before m_driver, so that member destruction also ends the driver first, the same
    // order as in Close.
    std::unique_ptr<COstrelComms> m_bus;
    std::unique_ptr<COstrel> m_driver;
};

}  // namespace

// Binds the functions and classes above to the module. The bound calls fetch the exception types
// through Errors() when they raise, so RegisterErrors must have run before a script can call them.
void RegisterLibrary(py::module_& m) {
    // ---- methods ----
    py::class_<MethodFinding>(m, "Finding", "One thing wrong with a method, named by the field it is about.")
        .def_readonly("field", &MethodFinding::field, "The method field, such as 'gradient[3].percentC'.")
        .def_readonly("why", &MethodFinding::why)
        .def_readonly("by_volume", &MethodFinding::byVolume,
                      "It comes of the injection volume (a sample's own volume may differ).")
        .def_property_readonly("text", &MethodFinding::Text, "'<field>: <why>'")
        .def("__str__", &MethodFinding::Text)
        .def("__repr__", [](const MethodFinding& f) { return "<ostrel.Finding " + f.Text() + ">"; })
        .def("__eq__", [](const MethodFinding& a, const MethodFinding& b) {
            // Two findings are equal only if the field, the reason and the volume flag all match.
            return a.field == b.field && a.why == b.why && a.byVolume == b.byVolume;
        });

    // No constructor is bound, so load is how a script gets a Method and each one has passed
    // LoadMethod. The members bound here take it as const, so none of them changes it.
    py::class_<Method>(m, "Method",
                       "A method file (JSON, docs/method-format.md): pumps, UV, autosampler tasks.")
        .def_static(
            "load", &LoadMethod, py::arg("path"),
            "Loads and checks a method file (the .json extension may be left out); InputError names the "
            "file, the field and what is wrong.")
        .def_property_readonly("file", [](const Method& x) { return PathObject(x.file); })
        .def_property_readonly("description", [](const Method& x) { return x.method.m_description; })
        .def_property_readonly(
            "run_length", [](const Method& x) { return x.method.GetRunLength(); },
            "Minutes the acquisition runs (the stop time).")
        .def_property_readonly("initial_flow", [](const Method& x) { return x.method.GetInitialFlow(); })
        .def_property_readonly("task_count", [](const Method& x) { return x.method.GetTaskCount(); })
        .def(
            "to_dict",
            [](const Method& x) { return ToPython(nlohmann::ordered_json::parse(x.method.ToJsonText())); },
            "The method with every default filled in, as `ostrel method check --json` prints it.")
        .def("check", &CheckMethod, py::arg("installation") = true,
             "The method's faults against itself and (installation=True) the installation's pumps and "
             "dilutor, "
             "as `ostrel method check` finds them: a list of Finding, empty when there are none.")
        .def("save", &SaveMethod, py::arg("path"), "Writes the method as JSON (atomically).")
        .def(
            "plot_svg", &PlotMethod, py::arg("output") = py::none(),
            "The gradient (%A to %D), flow, events and pressure limits as an SVG document; written to output "
            "too when given.")
        .def("__repr__", [](const Method& x) { return "<ostrel.Method " + x.file + ">"; });

    // ---- sample lists ----
    py::class_<PySampleList>(m, "SampleList", R"doc(
A sample list (CSV, docs/sample-list.md): run settings and one row per sample. Rows are dicts with
sample, data_file, method, plate_reference and volume (µl).)doc")
        .def_static("read", &ReadSampleList, py::arg("path"),
                    "Reads and checks a list; InputError names the file and line.")
        .def_static("from_rows", &SampleListFromRows, py::arg("rows"), py::arg("settings") = py::none(),
                    "Builds a list from row dicts (sample defaults to the row's position); settings: "
                    "inject_ahead, multi_inject_sampler, all_to_one, simultaneous_samples.")
        .def_property_readonly("rows",
                               [](const PySampleList& l) {
                                   // Builds new dicts at each access, so changing a row in Python
                                   // does not change the list. To edit one, change the rows and
                                   // pass them to from_rows.
                                   py::list rows;
                                   for (const SampleEntry& e : l.list.m_samples) rows.append(RowOf(e));
                                   return rows;
                               })
        .def_property_readonly("settings",
                               [](const PySampleList& l) { return SettingsOf(l.list.m_settings); })
        .def("to_text", [](const PySampleList& l) { return l.list.ToText(); })
        .def(
            "write",
            [](const PySampleList& l, const py::object& path) {
                try {
                    l.list.Save(PathText(path));
                } catch (const SampleListError& e) {
                    // A SampleListError while saving is raised as plain OstrelError and not
                    // InputError, so it is not caught as a ValueError.
                    Raise(Errors().ostrelError, e.what());
                }
            },
            py::arg("path"), "Writes the list (atomically).")
        .def("__len__", [](const PySampleList& l) { return l.list.m_samples.size(); })
        .def("__iter__", [](const PySampleList& l) {
            // All rows are built up front and the iterator holds that Python list, so it does not
            // depend on the SampleList staying alive.
            py::list rows;
            for (const SampleEntry& e : l.list.m_samples) rows.append(RowOf(e));
            return py::iter(rows);
        });

    // These functions work on the single AcquisitionState::Instance(), so a list loaded in one
    // place is the one that all code in the process sees.
    py::module_ acquisition = m.def_submodule("acquisition",
                                              "The host's acquisition state: the list being run, "
                                              "the current sample and the one being acquired.");
    acquisition.def(
        "load",
        [](const py::object& list) {
            try {
                // Anything that is not a SampleList is taken as a path. Both ways share the try
                // block, so a faulty list raises InputError whichever way it came.
                if (py::isinstance<PySampleList>(list))
                    AcquisitionState::Instance().Load(list.cast<const PySampleList&>().list);
                else
                    AcquisitionState::Instance().LoadFile(PathText(list));
            } catch (const SampleListError& e) {
                RaiseInput(e.what(), e.File(), e.Line());
            }
        },
        py::arg("list"), "Loads a SampleList or a list file; current and acquired sample become the first.");
    acquisition.def("clear", [] { AcquisitionState::Instance().Clear(); });
    acquisition.def("current_sample", [] { return AcquisitionState::Instance().CurrentSample(); });
    acquisition.def("acquisition_sample", [] { return AcquisitionState::Instance().AcquisitionSample(); });
    acquisition.def("total_samples", [] { return AcquisitionState::Instance().TotalSamples(); });
    acquisition.def("set_current_sample",
                    [](int n) { return AcquisitionState::Instance().SetCurrentSample(n); });
    acquisition.def(
        "advance", [] { return AcquisitionState::Instance().Advance(); },
        "Moves to the next sample; False at the end of the list.");

    // ---- the configuration store ----
    py::module_ registry =
        m.def_submodule("registry",
                        "The configuration store of OSTREL_HOME (registry.reg). Paths are 'KEY\\NAME' below "
                        "HKEY_LOCAL_MACHINE; numbers are int (dword), texts str.");
    registry.def("get", &RegistryGet, py::arg("path"), py::arg("default") = py::ellipsis(),
                 "One value; KeyError (or default) when it is missing.");
    registry.def("set", &RegistrySet, py::arg("path"), py::arg("value"),
                 "Stores one value: an int as a dword, a str as a text.");
    registry.def("delete", &RegistryDelete, py::arg("path"),
                 "Deletes one value; False when it did not exist.");
    registry.def(
        "keys",
        [](const std::string& key) {
            return Guarded([&] { return RegistryStore::Machine().EnumSubKeys(key); });
        },
        py::arg("key") = "", "The names of a key's direct subkeys.");
    registry.def(
        "values",
        [](const std::string& key) {
            return Guarded([&] {
                py::dict values;
                RegistryStore& store = RegistryStore::Machine();
                for (const std::string& name : store.EnumValues(key)) {
                    const std::optional<RegValue> v = store.QueryValue(key, name);
                    // A name that gives no value when queried is left out, as there is nothing to
                    // read from the empty optional.
                    if (!v) continue;
                    if (const uint32_t* n = std::get_if<uint32_t>(&*v))
                        values[py::str(name)] = *n;
                    else
                        values[py::str(name)] = std::get<std::string>(*v);
                }
                return values;
            });
        },
        py::arg("key"), "A key's values by name.");
    registry.def(
        "import_file",
        [](const py::object& path) {
            Guarded([&] {
                // The same before and after count as in RegistrySet. What Import throws goes
                // through Guarded, while a write failure that is only counted is raised from here.
                const unsigned long failedBefore = RegistryStore::FailedWrites();
                RegistryStore::Machine().Import(PathText(path));
                if (RegistryStore::FailedWrites() != failedBefore)
                    Raise(Errors().registryError, RegistryStore::LastWriteError());
            });
        },
        py::arg("path"), "Merges a Windows .reg export into the store.");
    registry.def(
        "export_file",
        [](const py::object& path, const std::string& key) {
            Guarded([&] { RegistryStore::Machine().Export(PathText(path), key); });
        },
        py::arg("path"), py::arg("key") = "", "Writes the store (or a key and below) as a .reg export.");
    registry.def("file", [] { return PathObject(RegistryStore::Machine().File().string()); });

    // ---- layouts ----
    py::module_ layouts = m.def_submodule("layouts", "The bed layouts and racks of OSTREL_HOME.");
    layouts.def("list", &LayoutList, "{'layouts': [...], 'racks': [...], 'current': name or None}");
    layouts.def("resolve", &LayoutResolve, py::arg("reference"),
                "What a plate reference ('1,1:A1') resolves to on the current bed: rack, well, arm x and y.");
    layouts.def(
        "draw", &LayoutDraw, py::arg("name") = py::none(), py::arg("marks") = std::vector<std::string>{},
        py::arg("output") = py::none(),
        "The bed layout (default: the current bed) as SVG, with the references in marks marked; written to "
        "output too when given.");
    layouts.def(
        "use",
        [](const std::string& name) {
            // The same name check as in LayoutDraw, made before the name is recorded. The other
            // layout calls read the current bed anew each time, so the change holds from the next
            // call.
            if (!IsSafeFileName(name)) RaiseInput("\"" + name + "\" is not a valid layout name");
            if (!SetCurrentBed(name))
                Raise(Errors().ostrelError, "could not record \"" + name + "\" as the current bed");
        },
        py::arg("name"), "Makes a layout the current bed.");
    layouts.def(
        "write_defaults",
        [](const std::string& machine) {
            const LayoutDefaultsResult r = WriteBuiltInLayouts(machine);
            return py::dict(py::arg("layouts") = r.layouts, py::arg("racks") = r.racks,
                            py::arg("current") = r.currentBed);
        },
        py::arg("machine") = "Ostrel S48", "Writes the built-in bed layouts and racks.");

    // ---- the bus ----
    py::class_<Bus>(m, "Bus", R"doc(
The bus master on a port (default: the configured "Comm Port"; a Simulator's port works too): one
command at a time to a logical unit (SAMPLER, DILUTOR, SECOND_DILUTOR, VALVE, PUMPA to PUMPD,
TALBUS, UVDETECTOR) at the ID the configuration gives it. A failure raises BusFailure with the
system's text and its cause. Use it in a with block (the port closes at its end).)doc")
        .def(py::init([](const py::object& port) {
                 if (py::isinstance<Simulator>(port))
                     return std::make_unique<Bus>(port.cast<Simulator&>().Port());
                 // None becomes an empty name, which Open replaces with the configured port.
                 return std::make_unique<Bus>(port.is_none() ? std::string()
                                                             : py::str(port).cast<std::string>());
             }),
             py::arg("port") = py::none())
        .def("open", &Bus::Open)
        .def("close", &Bus::Close)
        .def_property_readonly("port", &Bus::Port)
        .def(
            "__enter__",
            [](Bus& b) -> Bus& {
                // Opens at once, so a port failure is raised at the with statement and not at the
                // first command. The same object is returned by reference, as its unique_ptr
                // members rule out a copy.
                b.Open();
                return b;
            },
            py::return_value_policy::reference)
        .def("__exit__",
             [](Bus& b, const py::object&, const py::object&, const py::object&) {
                 b.Close();
                 // False lets an exception from the with block carry on to the caller. The object
                 // stays usable, since a later command opens the port again.
                 return false;
             })
        .def(
            "identify", [](Bus& b, const std::string& unit) { return b.Command(unit, '%', nullptr, true); },
            py::arg("unit"), "The unit's identity (immediate '%').")
        .def(
            "send_immediate",
            [](Bus& b, const std::string& unit, const std::string& command) {
                // The size counts bytes, and a str arrives as UTF-8, so a character such as é
                // counts as two and is refused here, as is an empty text.
                if (command.size() != 1) RaiseInput("an immediate command is one character");
                return b.Command(unit, command[0], nullptr, false);
            },
            py::arg("unit"), py::arg("command"), "One immediate command; returns the reply.")
        .def(
            "send_buffered",
            [](Bus& b, const std::string& unit, const std::string& command) {
                // The 0 is a filler: with a buffered text given, Command does not look at the
                // immediate character. The pointer is needed only during the call.
                return b.Command(unit, 0, &command, false);
            },
            py::arg("unit"), py::arg("command"), "One buffered command; returns the echo.")
        .def("scan", &Bus::Scan, py::arg("ids") = py::none(), R"doc(
Asks each unit ID in turn (all of 0 to 63 by default, or those given), one connect byte each, as
`ostrel bus scan` does: a list of dicts for the IDs that answer, in ascending order, with "id",
"identified" (it replied to the identity command), "identity" (None when it did not) and
"configured_as" (the logical units the configuration puts at that ID, "PUMPA, PUMPB", or None).
The bus master gives the port up while the scan runs.)doc");
}

}  // namespace ostrel::python
