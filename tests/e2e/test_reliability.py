"""Reliability: bad option values end the run at once, nothing computed with them."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from vortan_run import BIN, DATA, MPIEXEC, run

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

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

    def test_long_simulation_name_is_refused_before_any_file_is_made(self):
        for n, rc in ((232, 64), (231, 65)):  # 231 fits: then only the mesh is missing
            with self.subTest(length=n):
                r = run(["-simName", "x" * n], timeout=30)
                self.assertEqual(r.rc, rc, r)
                if rc == 64:
                    self.assertIn("Value of option -simName too long: at most 231 characters", r.err)
                    self.assertEqual(os.listdir(r.dir), ["allopt.txt"])

    def test_on_every_process(self):
        r = run(LLG + ["-tol", "nan"], data=TET, np=2, timeout=30)
        self.assertEqual(r.rc, 64, r)
        self.assertIn('Option -tol: "nan" is not a finite number!', r.err)


class StrictInputFiles(unittest.TestCase):
    def test_negative_exchange_stiffness(self):
        r = run(BASE, data=("tet1.inp",), files={"tet1.krn": "0 0 0 0 1 -1e-11 0.1\n"}, timeout=30)
        self.assertEqual(r.rc, 79, r)
        self.assertIn("Data in tet1.krn corrupt: material 1 has a negative exchange stiffness A=-1e-11!", r.err)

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


def complete_set(path):
    """True when the result file at path holds its whole mesh and node data."""
    with open(path) as f:
        lines = f.read().split("\n")
    if lines[-1] != "":
        return False
    head = lines[0].split()
    nv, ne, nd = int(head[0]), int(head[1]), int(head[2])
    sizes = lines[1 + nv + ne].split()
    data = lines[2 + nv + ne + int(sizes[0]):-1]
    nvalues = sum(int(x) for x in sizes[1:])
    return nd == int(sizes[0]) and len(data) == nv and all(len(l.split()) == 1 + nvalues for l in data)


class Writes(unittest.TestCase):
    def folder(self, name="box", n=4):
        d = tempfile.mkdtemp(prefix="vortan_")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        genmesh.write_inp(os.path.join(d, name + ".inp"), *genmesh.box(n, n, n))
        shutil.copy(os.path.join(DATA, "tet1.krn"), os.path.join(d, name + ".krn"))
        open(os.path.join(d, "allopt.txt"), "w").close()
        return d

    def test_file_size_limit_leaves_earlier_sets_intact(self):
        for np in (1, 2):
            with self.subTest(np=np):
                d = self.folder()
                r = run(["-simName", "box"], keep=d, timeout=30)
                self.assertEqual(r.rc, 0, r)
                before = {n: open(os.path.join(d, n)).read() for n in ("box.0001.inp", "box.0002.inp", "box.9999.inp")}
                # the limit binds vortan only, not the MPI launcher's own files
                cmd = [MPIEXEC, "-np", str(np), "sh", "-c", 'ulimit -f 20; exec "$0" "$@"', os.path.abspath(BIN),
                       "-simName", "box", "-inp", "3"]
                p = subprocess.run(cmd, cwd=d, capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
                self.assertEqual(p.returncode, 67, p.stderr[-2000:])
                self.assertIn("Cannot write to file box.0003.femsh.inp: File too large", p.stderr)
                for name, text in before.items():
                    self.assertEqual(open(os.path.join(d, name)).read(), text, name)
                self.assertFalse(os.path.exists(os.path.join(d, "box.0003.femsh.inp")))
                self.assertEqual([n for n in os.listdir(d) if n.endswith(".tmp")], [])

    def test_killed_run_leaves_whole_sets_and_frees_its_name(self):
        d = self.folder(n=3)
        args = [os.path.abspath(BIN), "-simName", "box", "-mode", "0", "-tol", "0", "-ts_max_time", "1000",
                "-condinp_t", "0.001"]
        first = subprocess.Popen(args, cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.time() + 20
            while time.time() < deadline and not os.path.exists(os.path.join(d, "box.0005.inp")):
                time.sleep(0.05)
            # a second run of the same name stops at once and leaves the first alone
            r = run(["-simName", "box"], keep=d, timeout=30)
            self.assertEqual(r.rc, 73, r)
            self.assertIn("Simulation box is running already in this folder (process %d holds box.lock)!"
                          % first.pid, r.err)
            self.assertIsNone(first.poll())
        finally:
            first.send_signal(signal.SIGKILL)
            first.wait()
        sets = sorted(n for n in os.listdir(d) if re.fullmatch(r"box\.\d{4,5}\.inp", n))
        self.assertGreater(len(sets), 5)
        for name in sets:
            self.assertTrue(complete_set(os.path.join(d, name)), name)
        # the lock died with the process
        r = run(["-simName", "box"], keep=d, timeout=30)
        self.assertEqual(r.rc, 0, r)


if __name__ == "__main__":
    unittest.main()
