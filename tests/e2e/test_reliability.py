"""Reliability: bad option values end the run at once, nothing computed with them."""
import math
import os
import re
import unittest

from vortan_run import run

TET = ("tet1.inp", "tet1.krn")
BASE = ["-simName", "tet1"]
LLG = BASE + ["-mode", "0", "-ts_max_time", "0.002"]


def nonfinite_files(r):
    """Names of the files written in the run folder that hold a NaN or infinity."""
    bad = []
    for name in os.listdir(r.dir):
        if name in ("allopt.txt",) or name.startswith("tet1.inp") or name == "tet1.krn":
            continue
        with open(r.path(name), errors="replace") as f:
            if re.search(r"\b(nan|inf)\b", f.read(), re.I):
                bad.append(name)
    return bad


class BadOptionValues(unittest.TestCase):
    def test_each_value_ends_the_run_with_its_status_and_message(self):
        cases = [
            # option, value, base arguments, status, message
            ("-ts_init_time", "nan", BASE, 64, 'Option -ts_init_time: "nan" is not a finite number!'),
            ("-ts_init_time", "inf", BASE, 64, 'Option -ts_init_time: "inf" is not a finite number!'),
            ("-ts_init_time", "-1e308", BASE, 63, "Option -ts_init_time: -1e308 is out of range, it must be in [-1e+09, 1e+09]!"),
            ("-ts_init_time", "1e999", BASE, 64, 'Option -ts_init_time: "1e999" is not a finite number!'),
            ("-inp", "2147483648", BASE, 63, "Option -inp: 2147483648 is out of range, it must be in 0..10000!"),
            ("-inp", "-1", BASE, 63, "Option -inp: -1 is out of range, it must be in 0..10000!"),
            ("-inp", "2.5", BASE, 64, 'Option -inp: "2.5" is not an integer!'),
            ("-init_mag", "2147483648", BASE, 63, "Option -init_mag (value 1): 2147483648 is out of range"),
            ("-init_mag", "1,x", BASE, 64, 'Option -init_mag (value 2): "x" is not an integer!'),
            ("-mode", "4294967296", BASE, 63, "Option -mode: 4294967296 is out of range"),
            ("-tol", "nan", LLG, 64, 'Option -tol: "nan" is not a finite number!'),
            ("-tol", "-1", LLG, 63, "Option -tol: -1 is out of range, it must be >= 0!"),
            ("-renormtol", "nan", LLG, 64, 'Option -renormtol: "nan" is not a finite number!'),
            ("-ts_max_time", "nan", LLG, 64, 'Option -ts_max_time: "nan" is not a finite number!'),
            ("-mfinal", "nan,nan,nan", LLG, 64, 'Option -mfinal (value 1): "nan" is not a finite number!'),
            ("-ts_pvode_linear_tolerance", "-1", LLG, 63,
             "Option -ts_pvode_linear_tolerance: -1 is out of range, it must be >= 0!"),
            ("-ts_pvode_rtol", "-1e-6", LLG, 63, "Option -ts_pvode_rtol: -1e-6 is out of range, it must be >= 0!"),
            ("-ts_dt", "1e300", LLG, 63, "Option -ts_dt: 1e300 is out of range"),
            ("-size", "0x", BASE, 64, 'Option -size: "0x" is not a finite number!'),
        ]
        for opt, val, base, rc, msg in cases:
            with self.subTest(option=opt, value=val):
                r = run(base + [opt, val], data=TET, timeout=30)
                self.assertEqual(r.rc, rc, r)
                self.assertIn(msg, r.err)
                self.assertEqual(nonfinite_files(r), [])

    def test_on_every_process(self):
        r = run(LLG + ["-tol", "nan"], data=TET, np=2, timeout=30)
        self.assertEqual(r.rc, 64, r)
        self.assertIn('Option -tol: "nan" is not a finite number!', r.err)


class StrictInputFiles(unittest.TestCase):
    def test_output_time_files(self):
        example = "# output times, ns\n2\n0.5\n1.0\n"
        cases = [
            # the README's example without its count line
            ("# output times, ns\n0.5\n1.0\n", "could not read number of user inp values"),
            ("2.5\n0.5\n1.0\n", "could not read number of user inp values"),
            ("4294967298\n0.5\n1.0\n", "could not read number of user inp values"),
            ("1e3\n0.5\n", "could not read number of user inp values"),
            ("2 0.5\n1.0\n", "could not read number of user inp values"),
            ("2\n0.5 1.0\n", "could not read user inp time value 0"),
            ("2\n0.5\n0n5\n", "could not read user inp time value 1"),
            ("2\n0.5\n1,5\n", "could not read user inp time value 1"),
            ("2\n0.001xyz\n1\n", "could not read user inp time value 0"),
        ]
        r = run(LLG + ["-condinp_file_t_ns", "t.txt"], data=TET, files={"t.txt": example}, timeout=30)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Number of user inp output times read in: 2\n", r.out)
        for text, msg in cases:
            with self.subTest(text=text):
                r = run(LLG + ["-condinp_file_t_ns", "t.txt"], data=TET, files={"t.txt": text}, timeout=30)
                self.assertEqual(r.rc, 79, r)
                self.assertIn(msg + "\n(t.txt: ", r.err)

    def test_restart_set_cut_short_is_refused(self):
        r = run(BASE, data=TET, timeout=30)
        self.assertEqual(r.rc, 0, r)
        full = r.read("tet1.0001.inp")
        lines = full.rstrip("\n").split("\n")
        last = lines[-1].split()
        cases = {
            "cut in the last line": "\n".join(lines[:-1] + [" ".join(last[:9])]) + "\n",
            "cut before the magnetisation": "\n".join(lines[:-1] + [" ".join(last[:3])]),
        }
        for what, text in cases.items():
            with self.subTest(what):
                r2 = run(BASE + ["-init_mag", "0", "-inp", "1"], data=TET, files={"tet1.0001.inp": text}, timeout=30)
                self.assertEqual(r2.rc, 79, r2)
                self.assertIn("Data in tet1.0001.inp corrupt! Line %d (node-data line) holds" % len(lines), r2.err)
        # the whole set is read back
        r3 = run(BASE + ["-init_mag", "0", "-inp", "1"], data=TET, files={"tet1.0001.inp": full}, timeout=30)
        self.assertEqual(r3.rc, 0, r3)

    def test_restart_from_the_checkpoint_warns(self):
        r = run(BASE, data=TET, timeout=30)
        self.assertEqual(r.rc, 0, r)
        r2 = run(BASE + ["-init_mag", "0", "-inp", "9999"], data=TET,
                 files={"tet1.9999.inp": r.read("tet1.9999.inp")}, timeout=30)
        self.assertEqual(r2.rc, 0, r2)
        self.assertIn("Warning: restart from set 9999: no set above 10000 is written, so this run writes only set "
                      "10000.", r2.out)

    def test_mesh_line_without_end_is_capped(self):
        # 3 MB without a newline: refused at the cap, never read whole
        long = "0" * (3 << 20)
        for mesh, text in (("tet1.inp", "4 1 0 0 0\n1 " + long), ("tet1.out", "25 0 0 1 0 0 0 0 0\n" + long)):
            with self.subTest(mesh):
                args = BASE + (["-meshtype", "0"] if mesh == "tet1.out" else [])
                r = run(args, data=("tet1.krn",), files={mesh: text}, timeout=30)
                self.assertEqual(r.rc, 79, r)
                self.assertIn("Data in %s corrupt! Line " % mesh, r.err)
                self.assertIn("is longer than 1048576 characters.", r.err)


if __name__ == "__main__":
    unittest.main()
