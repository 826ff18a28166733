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
            ("-inp", "2147483648", BASE, 63, "Option -inp: 2147483648 is out of range, it must be in 0..99999999!"),
            ("-inp", "-1", BASE, 63, "Option -inp: -1 is out of range, it must be in 0..99999999!"),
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


if __name__ == "__main__":
    unittest.main()
