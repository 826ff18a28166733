"""Run life cycle: start-up, stage order, run modes, stop tests, processes."""
import re
import unittest

from vortan_run import run

TET = ("tet1.inp", "tet1.krn")
BASE = ["-simName", "tet1"]


class StartUp(unittest.TestCase):
    def test_missing_options_file(self):
        r = run(BASE, data=TET, allopt=None)
        self.assertNotEqual(r.rc, 0, r)
        self.assertIn("Unable to open options file allopt.txt", r.err + r.out)

    def test_empty_options_file_runs_all_stages_in_order(self):
        r = run(BASE, data=TET)
        self.assertEqual(r.rc, 0, r)
        self.assertTrue(r.out.startswith(">> main::main\n"), r.out[:200])
        self.assertRegex(r.out, r"PETSc    \(version 3\.18\.\d+\)")
        self.assertRegex(r.out, r"SUNDIALS \(version 6\.4\.\d+\)")
        stages = re.findall(r"^>> ([a-z/]+::[A-Za-z_]+)$", r.out, re.M)
        order = ["main::main", "init/serinit::SerInit", "init/initinfo::InitInfo",
                 "init/parinit::ParInit", "init/destroyinit::DataDestroyInit", "main::Solve"]
        seen = [s for s in stages if s in order]
        self.assertEqual(seen, order, stages)
        self.assertRegex(r.out, r"<< main::main took [0-9.e+-]+ s = [0-9.e+-]+ h\n$")
        for line in ("Option -mode not found, using default value: 99", "run mode: 99",
                     "Option -ts_init_time not found, using default value: 0",
                     "Option -jfinal not found, using default value: -0.95",
                     "Option -mfinal not found, using default value: -1e+300,-1e+300,-1e+300",
                     "Option -ts_max_time not found, using default value: 1e+300"):
            self.assertIn(line + "\n", r.out)

    def test_banner_and_stage_lines(self):
        r = run(BASE + ["-ts_init_time", "1"], data=TET)
        self.assertEqual(r.rc, 0, r)
        sep = "-" * 74 + "\n"
        self.assertRegex(r.out, r"^>> main::main\n" + sep + r"\nvortan version \S+ build \S+\n")
        for text in ("\ndata type sizes (bytes):\nint         4\nPetscInt    4\ndouble      8\nPetscReal   8\n"
                     "size_t      8\nD_EPS       1e-12\n\nvortan running with...\n - profiling disabled\n"
                     " - PetscInfo (debugging,profiling output) disabled\n\n" + sep +
                     "vortan running on 1 processor\n\nHello world from processor 0 on host ",
                     sep + "Starting single processor part\n",
                     sep + "Starting parallel part\n\nOption -mode not found, using default value: 99\nrun mode: 99\n",
                     # 1 ns in units of tscale = MU0/GAMMA0 s
                     "initial time: 1\nreduced initial time:      175.88 (1)\n",
                     sep + "Entering solution loop\n\n",
                     "reduced end time: 1.7588e+302 (1)\nWriting checkpoint file (9999) at: 1 ns\n"):
            self.assertIn(text, r.out)
        self.assertRegex(r.out, sep + r"Finished solution loop in \S+ s = \S+ h\n\n")
        # the set-up steps that report themselves, in the order of the run
        steps = ["init/serinit::SerInit", "init/initinfo::InitInfo", "io/readmesh::ReadMesh", "io/readkrn::ReadKrn",
                 "init/maginit::MagInit", "init/reorder::Reorder", "init/facnb::FacNB", "init/movedata::DataMoveData",
                 "init/parinit::ParInit", "init/elevertvol::EleVertVol", "field/htot::Htot_Init",
                 "init/destroyinit::DataDestroyInit", "main::Solve"]
        where = [r.out.find("\n>> %s\n" % s) for s in steps]
        self.assertNotIn(-1, where, steps)
        self.assertEqual(where, sorted(where), steps)
        self.assertLess(r.out.find("<< init/serinit::SerInit took"), r.out.find(">> init/parinit::ParInit"))
        self.assertLess(r.out.find("<< init/parinit::ParInit took"), r.out.find(">> main::Solve"))

    def test_options_file_is_read(self):
        r = run(BASE, data=TET, allopt="-mode 99\n-profile\n")
        self.assertEqual(r.rc, 0, r)
        self.assertIn("run mode: 99\n", r.out)
        self.assertIn(" - profiling enabled\n", r.out)
        self.assertNotIn("Option -mode not found", r.out)


class Modes(unittest.TestCase):
    def test_invalid_modes(self):
        cases = [("50", "EBM not compiled in! Exiting!"), ("4", "-mode out of valid range! Exiting!"),
                 ("53", "-mode out of valid range! Exiting!"), ("-1", "-mode out of valid range! Exiting!")]
        for mode, msg in cases:
            with self.subTest(mode=mode):
                r = run(BASE + ["-mode", mode], data=TET)
                self.assertEqual(r.rc, 63, r)
                self.assertIn(msg, r.err)
                # after the volumes, the mesh report and the first field evaluation
                self.assertIn("\n>> init/elevertvol::EleVertVol\n", r.out)
                self.assertTrue(r.exists("tet1.0001.felog"))
                self.assertIn("\n<< field/htot::Htot_Init took", r.out)
                self.assertNotIn("Entering solution loop", r.out)

    def test_llg_modes_stopped_by_the_first_stop_test(self):
        """A stop at the first stop test: no pass of the loop, yet the final set is written."""
        for mode in ("0", "2"):
            with self.subTest(mode=mode):
                r = run(BASE + ["-mode", mode, "-jfinal", "2"], data=TET)
                self.assertEqual(r.rc, 0, r)
                self.assertIn("Option -ts_max_time not found, using default value: 5\n"
                              "reduced end time: 879.4 (1)\n", r.out)
                self.assertRegex(r.out, r"J//Hext 1 <= jfinal 2\n-{74}\nFinished solution loop in ")
                for name in ("tet1.0001.inp", "tet1.9999.inp", "tet1.0002.inp"):
                    self.assertTrue(r.exists(name), name)
                self.assertFalse(r.exists("tet1.0003.inp"))

    def test_bare_option_is_an_error(self):
        r = run(BASE + ["-mode"], data=TET)
        self.assertEqual(r.rc, 64, r)
        self.assertIn("Option -mode needs a value!", r.err)


class StopTest(unittest.TestCase):
    def test_mfinal_needs_three_values(self):
        for val in ("1,2", "1,2,3,4"):
            with self.subTest(mfinal=val):
                r = run(BASE + ["-mfinal", val], data=TET)
                self.assertEqual(r.rc, 75, r)
                self.assertIn("Wrong number of values for option -mfinal!", r.err)

    def test_first_call_writes_checkpoint(self):
        r = run(BASE, data=TET)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out.count("Writing checkpoint file (9999) at:"), 1)

    # The initial state of tet1 is M = (0, 0, 1) along the applied-field direction:
    # j = 1, averages (0, 0, 1); -ts_init_time 1 makes the time 1 ns.
    def test_several_stop_tests_each_print(self):
        r = run(BASE + ["-mfinal", "1e-9,1e-9,1.000001", "-jfinal", "1.000001", "-ts_init_time", "1",
                        "-ts_max_time", "0.999999"], data=TET)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("mfinal: 1e-09,1e-09,1 (1)\n", r.out)
        self.assertIn("J//Hext 1 <= jfinal 1\nM_0 0 <= mfinal\nM_1 0 <= mfinal\nM_2 1 <= mfinal\n"
                      "gdata->time 1 ns >= tstop 0.999999 ns\n", r.out)

    def test_thresholds_are_strict(self):
        r = run(BASE + ["-mfinal", "0,0,1", "-jfinal", "1", "-ts_init_time", "1", "-ts_max_time", "1"], data=TET)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("jfinal: 1 (1)\nmfinal: 0,0,1 (1)\nreduced end time: 175.88 (1)\n", r.out)
        for text in ("<= jfinal", "<= mfinal", ">= tstop"):
            self.assertNotIn(text, r.out)


class Filters(unittest.TestCase):
    # a vertex that no element uses is removed before the mesh is prepared
    MESH = "5 1 0 0 0\n1 0 0 0\n2 1 0 0\n3 3 3 3\n4 0 1 0\n5 0 0 1\n1 1 tet 1 2 4 5\n"

    def test_unused_vertex_is_removed(self):
        for np in (1, 2):
            with self.subTest(np=np):
                r = run(["-simName", "u"], files={"u.inp": self.MESH, "u.krn": "0 0 0 0 1 1e-11 1\n"}, np=np)
                self.assertEqual(r.rc, 0, r)
                self.assertIn("No elements to be removed\n", r.out)
                self.assertIn("Unassigned vertices: 1 out of 5\nUpdated elements\n"
                              "Updated Cartesian coordinates of 4 vertices\n", r.out)
                self.assertTrue(r.read("u.0001.inp").startswith("4 1 "), r.read("u.0001.inp")[:40])

    def test_every_vertex_used(self):
        r = run(BASE, data=TET)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("No unassigned vertices\n", r.out)


class Unavailable(unittest.TestCase):
    """Features this version lacks end the run with a clear error instead of being skipped."""

    def test_switched_off_values_are_accepted(self):
        r = run(BASE + ["-refine", "0", "-hext_kq", "0", "-logpid", "0"], data=TET)
        self.assertEqual(r.rc, 0, r)

    def test_scripted_field(self):
        r = run(BASE + ["-hext_py", "field.py"], data=TET)
        self.assertEqual(r.rc, 64, r)
        self.assertIn("vortan not linked with Python interpreter. Cannot execute Python scripts!", r.err)


class Processes(unittest.TestCase):
    def test_two_processes(self):
        r = run(BASE, data=TET, np=2)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.out.count("vortan version"), 1)
        self.assertIn("vortan running on 2 processors\n", r.out)
        hosts = re.findall(r"Hello world from processor (\d+) on host", r.out)
        self.assertEqual(hosts, ["0", "1"])

    def test_error_on_two_processes_ends_run(self):
        r = run(BASE + ["-mode", "50"], data=TET, np=2)
        self.assertNotEqual(r.rc, 0, r)
        self.assertIn("EBM not compiled in! Exiting!", r.err)


if __name__ == "__main__":
    unittest.main()
