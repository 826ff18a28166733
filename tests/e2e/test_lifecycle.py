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
                self.assertNotIn("Entering solution loop", r.out)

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

    def test_several_stop_tests_each_print(self):
        r = run(BASE + ["-mfinal", "2,2,2", "-jfinal", "2"], data=TET)
        self.assertEqual(r.rc, 0, r)
        self.assertRegex(r.out, r"J//Hext \S+ <= jfinal 2\n")
        for i in range(3):
            self.assertRegex(r.out, r"M_%d \S+ <= mfinal\n" % i)

    def test_thresholds_are_strict(self):
        r = run(BASE + ["-mfinal", "-1,-1,-1", "-jfinal", "-1"], data=TET)
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("<= jfinal", r.out)
        self.assertNotIn("<= mfinal", r.out)


class Unavailable(unittest.TestCase):
    """Features this version lacks end the run with a clear error instead of being skipped."""

    def test_options_of_missing_features(self):
        cases = [(["-refine", "1"], "Uniform refinement of the mesh (option -refine)"),
                 (["-mesh_scale", "2,2,2"], "Scaling of the mesh (option -mesh_scale)"),
                 (["-meshdist", "1"], "Random distortion of the mesh (option -meshdist)"),
                 (["-nslicepropser", "2"], "serial material-id modifier (option -nslicepropser)"),
                 (["-helastic_propfile", "el.txt"], "magnetoelastic field (option -helastic_propfile)"),
                 (["-hext_kq", "1"], "gap field of a write head (option -hext_kq)"),
                 (["-hext_cu", "1"], "box field (option -hext_cu)"),
                 (["-logpid", "1"], "Per-material logs (option -logpid)"),
                 (["-line_p", "0,0,0"], "sampling line (option -line_p)"),
                 (["-slice_p", "0,0,0"], "Slice images (option -slice_p)"),
                 (["-mode", "1"], "Energy minimisation (-mode 1 and 3)"),
                 (["-mode", "3"], "Energy minimisation (-mode 1 and 3)")]
        for args, msg in cases:
            with self.subTest(args=args):
                r = run(BASE + args, data=TET)
                self.assertEqual(r.rc, 56, r)
                self.assertIn("Not yet implemented!", r.err)
                self.assertIn(msg, r.err)

    def test_switched_off_values_are_accepted(self):
        r = run(BASE + ["-refine", "0", "-hext_kq", "0", "-logpid", "0"], data=TET)
        self.assertEqual(r.rc, 0, r)

    def test_scripted_field(self):
        r = run(BASE + ["-hext_py", "field.py"], data=TET)
        self.assertEqual(r.rc, 64, r)
        self.assertIn("vortan not linked with Python interpreter. Cannot execute Python scripts!", r.err)

    def test_cubic_material(self):
        krn = "0 0 1e4 0 1 1e-11 0.1 0.3\n"  # a number in column 8 makes it cubic
        r = run(BASE, data=("tet1.inp",), files={"tet1.krn": krn})
        self.assertEqual(r.rc, 56, r)
        self.assertIn("Material 1 needs cubic or second-order (K2) anisotropy", r.err)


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
