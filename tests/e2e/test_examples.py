"""The examples of examples/ run as the README tells: prepare.sh makes the
mesh, run.sh runs vortan in the example's folder. The hysteresis example loops a
small particle by energy minimisation. The film example runs on a
coarse mesh (20 nm cells) to stay quick; it must still relax into the S-state
and reverse."""
import os
import shutil
import subprocess
import tempfile
import unittest

from vortan_run import BIN, DATA

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def run_example(name, env=None):
    folder = tempfile.mkdtemp(prefix="vortan_example_")
    shutil.copytree(os.path.join(EXAMPLES, name), folder, dirs_exist_ok=True)
    e = dict(os.environ, VORTAN_GENMESH=os.path.join(os.path.abspath(DATA), "genmesh.py"))
    e.update(env or {})
    out = ""
    for cmd in (["sh", "./prepare.sh"], ["sh", "./run.sh", os.path.abspath(BIN)]):
        p = subprocess.run(cmd, cwd=folder, env=e, capture_output=True, text=True, timeout=300,
                           stdin=subprocess.DEVNULL)
        out += p.stdout + p.stderr
        if p.returncode != 0:
            break
    return p.returncode, out, folder


def log_rows(path):
    with open(path) as f:
        return [[float(v) for v in l.split()] for l in f if l.strip() and not l.startswith("#")]


class Examples(unittest.TestCase):
    def tearDown(self):
        if getattr(self, "folder", None) and not os.environ.get("VORTAN_KEEP"):
            shutil.rmtree(self.folder, ignore_errors=True)

    def test_quickstart(self):
        rc, out, self.folder = run_example("quickstart")
        self.assertEqual(rc, 0, out[-3000:])
        rows = log_rows(os.path.join(self.folder, "cube.log"))
        self.assertEqual(rows[0][6:9], [1.0, 0.0, 0.0])  # starts along x
        self.assertAlmostEqual(rows[-1][2], 0.5, delta=0.01)  # runs to 0.5 ns
        self.assertTrue(os.path.exists(os.path.join(self.folder, "cube.0001.inp")))

    def test_film_relaxes_into_the_s_state_and_reverses(self):
        rc, out, self.folder = run_example("film", {"NX": "25", "NY": "7", "NP": "2"})
        self.assertEqual(rc, 0, out[-3000:])
        rows = log_rows(os.path.join(self.folder, "film.log"))
        # columns as the README plots them: 3 time (ns), 7-9 Mx, My, Mz
        t, mx, mz = [r[2] for r in rows], [r[6] for r in rows], [r[8] for r in rows]
        self.assertAlmostEqual(t[0], -1.0, delta=1e-9)
        self.assertAlmostEqual(mx[0], 3 ** -0.5, delta=1e-6)  # the (1, 1, 1) start
        # at t = 0 the S-state: mostly along x, in the film plane
        i0 = max(i for i, v in enumerate(t) if v <= 0.0)
        self.assertGreater(mx[i0], 0.9)
        self.assertLess(abs(mz[i0]), 1e-3)
        # the field reverses it: Mx passes 0 between 0.1 and 0.3 ns and ends near -1
        cross = next(t[i] for i in range(i0, len(t)) if mx[i] < 0.0)
        self.assertGreater(cross, 0.1)
        self.assertLess(cross, 0.3)
        self.assertLess(mx[-1], -0.8)
        self.assertAlmostEqual(t[-1], 1.0, delta=0.01)

    def test_hysteresis_loop_of_a_particle(self):
        rc, out, self.folder = run_example("hysteresis")
        self.assertEqual(rc, 0, out[-3000:])
        rows = log_rows(os.path.join(self.folder, "particle.log"))
        # columns as the README plots them: 4 Hext (kA/m), 6 J//Hext; one line per equilibrium
        loop = [(r[3], r[5]) for r in rows[1:-1]]
        self.assertEqual(len(loop), 61)
        self.assertTrue(all(r[0] == 1 for r in rows[1:-1]))
        down, up = loop[:31], loop[30:]
        # Stoner-Wohlfarth at 30 degrees: reversal at 0.524 H_K = 104.8 kA/m, past the step to -100 (+100)
        self.assertEqual(next(h for h, j in down if j < 0), -120.0)
        self.assertEqual(next(h for h, j in up if j > 0), 120.0)
        for (h1, j1), (h2, j2) in zip(down, up):  # the loop is symmetric
            self.assertAlmostEqual(h1, -h2, delta=1e-6)
            self.assertAlmostEqual(j1, -j2, delta=1e-4)


if __name__ == "__main__":
    unittest.main()
