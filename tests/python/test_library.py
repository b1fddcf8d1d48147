"""The library's one-shot calls from Python: methods, sample lists and the acquisition state, the
configuration store, bed layouts and the bus."""

import ast
import json
import pathlib
import unittest

import ostrel
from support import BATCH_LIST, BATCH_SIM, EXAMPLES, PUMP_IDS, SAMPLER_ID, HomeTest

GRADIENT = EXAMPLES / "methods" / "pump_gradient.json"


class MethodTest(HomeTest):
    def test_a_method_loads_saves_and_loads_back_the_same(self):
        method = ostrel.Method.load(GRADIENT)
        self.assertEqual(method.run_length, 15.0)
        self.assertTrue(method.description.startswith("Reversed-phase gradient"))
        self.assertEqual(method.file.name, "pump_gradient.json")
        copy = self.home / "copy.json"
        method.save(copy)
        self.assertEqual(ostrel.Method.load(copy).to_dict(), method.to_dict())
        self.assertEqual(method.to_dict()["format"], "ostrel-method")

    def test_a_bad_method_raises_input_error_naming_the_file_and_the_field(self):
        cases = [
            ("not json", "bad.json"),
            ('{"format": "ostrel-method", "version": 1, "initial": {"flow": "fast"}}', "initial.flow"),
        ]
        for text, named in cases:
            with self.subTest(text=text):
                path = self.write("bad.json", text)
                with self.assertRaises(ostrel.InputError) as caught:
                    ostrel.Method.load(path)
                self.assertEqual(caught.exception.file, str(path))
                self.assertIn(named, str(caught.exception))
        with self.assertRaises(ostrel.InputError):
            ostrel.Method.load(self.home / "missing.json")

    def test_the_check_finds_solvents_without_a_pump_in_the_installation(self):
        method = json.loads(GRADIENT.read_text())
        method["gradient"][1]["percentC"] = 50
        method["gradient"][1]["percentA"] = 0
        method["gradient"][1]["percentB"] = 50
        path = self.write("c.json", json.dumps(method))
        self.assertEqual(ostrel.Method.load(path).check(installation=False), [])
        with ostrel.Simulator(BATCH_SIM):  # pumps at A and B only
            findings = ostrel.Method.load(path).check()
        self.assertEqual(len(findings), 1, [str(f) for f in findings])
        self.assertEqual(findings[0].field, "gradient[1].percentC")
        self.assertEqual(findings[0].text, f"{findings[0].field}: {findings[0].why}")

    def test_a_plot_is_an_svg_written_where_asked(self):
        out = self.home / "plots" / "gradient.svg"
        svg = ostrel.Method.load(GRADIENT).plot_svg(out)
        self.assertTrue(svg.lstrip().startswith("<svg") or svg.startswith("<?xml"), svg[:80])
        self.assertIn("</svg>", svg)
        self.assertEqual(out.read_text(), svg)
        self.assertIn("pump_gradient.json", svg)


class SampleListTest(HomeTest):
    def test_a_list_read_and_one_built_from_its_rows_are_the_same(self):
        read = ostrel.SampleList.read(BATCH_LIST)
        self.assertEqual(len(read), 3)
        self.assertEqual(read.rows[0], {"sample": 1, "data_file": "C:\\Data\\Demo\\S001", "method": "lcms_short",
                                        "plate_reference": "1,1:A1", "volume": 5.0})
        built = ostrel.SampleList.from_rows([{k: v for k, v in r.items() if k != "sample"} for r in read.rows])
        self.assertEqual(built.rows, read.rows)
        out = self.home / "list.csv"
        built.write(out)
        self.assertEqual(ostrel.SampleList.read(out).rows, read.rows)
        self.assertEqual(list(ostrel.SampleList.read(out)), read.rows)

    def test_a_bad_list_raises_input_error_naming_file_and_line(self):
        path = self.write("bad.csv", "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n"
                                     "1,C:\\D\\S1,m,\"1,1:A1\",5\n3,C:\\D\\S3,m,\"1,1:A3\",5\n")
        with self.assertRaises(ostrel.InputError) as caught:
            ostrel.SampleList.read(path)
        self.assertEqual(caught.exception.line, 3)
        self.assertEqual(caught.exception.file, str(path))
        with self.assertRaises(ostrel.InputError):
            ostrel.SampleList.from_rows([{"data_file": "x", "method": "m", "plate_reference": "1", "volume": -5}])

    def test_the_acquisition_state_follows_the_list(self):
        ostrel.acquisition.load(ostrel.SampleList.read(BATCH_LIST))
        self.assertEqual(ostrel.acquisition.total_samples(), 3)
        self.assertEqual(ostrel.acquisition.current_sample(), 1)
        self.assertTrue(ostrel.acquisition.advance())
        self.assertEqual(ostrel.acquisition.current_sample(), 2)
        self.assertEqual(ostrel.acquisition.acquisition_sample(), 2)
        ostrel.acquisition.clear()
        self.assertEqual(ostrel.acquisition.total_samples(), 0)


class RegistryTest(HomeTest):
    KEY = r"Inlets\InletKernel\Ostrel\Ostrel AutoSampler\Communication"

    def test_values_round_trip_through_an_export_and_an_import(self):
        ostrel.registry.set(self.KEY + r"\Comm Port", "COM3")
        ostrel.registry.set(self.KEY + r"\Timeout", 250)
        self.assertEqual(ostrel.registry.get(self.KEY + r"\comm port"), "COM3")  # names ignore case
        self.assertEqual(ostrel.registry.get(self.KEY + r"\Timeout"), 250)
        exported = self.home / "export.reg"
        ostrel.registry.export_file(exported)
        self.assertIn('"Comm Port"="COM3"', exported.read_text())
        self.assertTrue(ostrel.registry.delete(self.KEY + r"\Comm Port"))
        self.assertIsNone(ostrel.registry.get(self.KEY + r"\Comm Port", None))
        with self.assertRaises(KeyError):
            ostrel.registry.get(self.KEY + r"\Comm Port")
        ostrel.registry.import_file(exported)
        self.assertEqual(ostrel.registry.values(self.KEY), {"Comm Port": "COM3", "Timeout": 250})
        self.assertIn("Ostrel AutoSampler", ostrel.registry.keys(r"Inlets\InletKernel\Ostrel"))

    def test_a_file_that_cannot_be_parsed_raises_registry_error_naming_it(self):
        bad = self.write("bad.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n")
        with self.assertRaises(ostrel.RegistryError) as caught:
            ostrel.registry.import_file(bad)
        self.assertIn("bad.reg", str(caught.exception))
        with self.assertRaises(ostrel.InputError):
            ostrel.registry.set("no key", 1)
        with self.assertRaises(TypeError):
            ostrel.registry.set(self.KEY + r"\X", 1.5)


class LayoutTest(HomeTest):
    def test_the_built_in_layouts_resolve_and_draw_a_reference(self):
        written = ostrel.layouts.write_defaults()
        listed = ostrel.layouts.list()
        self.assertEqual(listed["current"], written["current"])
        self.assertEqual(listed["layouts"], written["layouts"])
        where = ostrel.layouts.resolve("1,1:A1")
        self.assertEqual((where["column"], where["position"]), (1, 1))
        self.assertIsInstance(where["x"], int)
        svg = ostrel.layouts.draw(marks=["1,1:A1"])
        self.assertIn("</svg>", svg)
        self.assertIn('data-well="1,1:A1"', svg)
        with self.assertRaises(ostrel.InputError):
            ostrel.layouts.resolve("9,9:A1")
        with self.assertRaises(ostrel.InputError):
            ostrel.layouts.draw("../etc")


class BusTest(HomeTest):
    def test_identify_and_commands_reach_the_unit(self):
        with ostrel.Simulator(BATCH_SIM) as sim, ostrel.Bus(sim) as bus:
            self.assertEqual(bus.identify("SAMPLER"), "S48 V3.0")
            bus.send_buffered("PUMPA", "L")
            self.assertEqual(sim.transcript(PUMP_IDS[0])[-1], "buffered L")
            self.assertEqual(sim.transcript(SAMPLER_ID)[-1], "immediate %")

    def test_a_unit_that_does_not_answer_raises_bus_failure_with_its_cause(self):
        with ostrel.Simulator(BATCH_SIM) as sim:
            ostrel.registry.set(r"Inlets\InletKernel\Ostrel\Ostrel AutoSampler\Communication\Timeout", 20)
            sim.mute(SAMPLER_ID)
            with ostrel.Bus() as bus:  # the configured port: the simulator's
                with self.assertRaises(ostrel.BusFailure) as caught:
                    bus.identify("SAMPLER")
        e = caught.exception
        self.assertEqual(e.cause, "no answer")
        self.assertEqual(e.unit_id, SAMPLER_ID)
        self.assertIn("SAMPLER (ID 5)", str(e))
        self.assertTrue(e.text)
        self.assertIn(e.text, str(e))

    def test_scan_finds_the_simulated_units_with_their_identity_and_configuration(self):
        with ostrel.Simulator(BATCH_SIM) as sim, ostrel.Bus(sim) as bus:
            bus.identify("SAMPLER")  # the bus master gives the port up for the scan
            rows = bus.scan([10, 5, 5, 40, 1])
            self.assertEqual([r["id"] for r in rows], [1, 5, 10])
            by_id = {r["id"]: r for r in rows}
            self.assertEqual(by_id[5], {"id": 5, "identified": True, "identity": "S48 V3.0",
                                        "configured_as": "SAMPLER"})
            self.assertEqual(by_id[10]["identity"], "U46 V1.0")
            self.assertEqual(by_id[1]["configured_as"], "PUMPA")
            self.assertEqual(sim.transcript(40), [])
            # Asked on the wire: a connect byte for each ID, the identity of those that answer.
            self.assertEqual(sim.transcript(SAMPLER_ID)[-1], "immediate %")
            self.assertEqual(bus.identify("SAMPLER"), "S48 V3.0")  # and the master opens it again
            with self.assertRaises(ostrel.InputError):
                bus.scan([64])

    def test_bad_units_and_commands_are_refused_before_the_line(self):
        with ostrel.Simulator(BATCH_SIM) as sim, ostrel.Bus(sim) as bus:
            for call in (lambda: bus.identify("NOSUCH"), lambda: bus.send_immediate("PUMPA", "\n"),
                         lambda: bus.send_immediate("PUMPA", "AB"), lambda: bus.send_buffered("PUMPA", "a\x01")):
                with self.subTest():
                    with self.assertRaises(ostrel.InputError):
                        call()
            self.assertEqual(sim.transcript(PUMP_IDS[0]), [])


class StubTest(unittest.TestCase):
    """The stub beside the module names everything the module offers, for editors."""

    def test_every_public_name_and_member_is_in_the_stub(self):
        stub = pathlib.Path(ostrel.__file__).with_name("ostrel.pyi")
        tree = ast.parse(stub.read_text())
        top, classes = set(), {}
        for node in tree.body:
            if isinstance(node, ast.ClassDef):
                top.add(node.name)
                classes[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)} | {
                    n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
            elif isinstance(node, ast.FunctionDef):
                top.add(node.name)
            elif isinstance(node, ast.AnnAssign):
                top.add(node.target.id)
        public = {n for n in dir(ostrel) if not n.startswith("_")}
        self.assertEqual(public - top, set())
        exceptions = {"OstrelError", "InputError", "BusFailure", "RegistryError", "RunFailed"}
        for name in public:
            member = getattr(ostrel, name)
            if isinstance(member, type) and name not in exceptions:
                offered = {n for n in dir(member) if not n.startswith("_")}
                self.assertEqual(offered - classes[name], set(), name)
            elif type(member).__name__ == "module":
                offered = {n for n in dir(member) if not n.startswith("_")}
                self.assertEqual(offered - classes["_" + name.capitalize()], set(), name)


if __name__ == "__main__":
    unittest.main()
