"""Uniform refinement through the whole program: the refined body keeps its
shape and volume, M is carried along, the demagnetising energy of a coarse
sphere improves, 1 and 3 processes agree, and a refinement that cannot fit
is refused."""
import math
import re
import sys
import unittest

from vortan_run import run, DATA, result_set

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

MU0 = 1.2566371e-06
KRN = "# theta phi K1 K2 Js A alpha\n0 0 0 0 1 0 1 uniaxial\n"
BASE = ["-simName", "sim", "-mode", "99"]


def ball(n):
    """Unit ball: the cube [-1,1]^3 of 2n cells per side mapped radially."""
    verts, tets, mats = genmesh.box(2 * n, 2 * n, 2 * n, 2, 2, 2, origin=(-1, -1, -1))
    out = []
    for p in verts:
        linf, l2 = max(abs(c) for c in p), math.sqrt(sum(c * c for c in p))
        s = linf / l2 if l2 > 0 else 0.0
        out.append(tuple(c * s for c in p))
    return out, tets, mats


COARSE = ball(2)  # 125 vertices, 384 tetrahedra


def files(mesh=COARSE, krn=KRN):
    return {"sim.inp": genmesh.inp_text(mesh), "sim.krn": krn}


def felog(r):
    """Counts and volume statistics of the mesh report."""
    text = r.read("sim.0001.felog")
    rep = {k: int(re.search(r"^%s:\s+(\d+)$" % k, text, re.M).group(1))
           for k in ("n_vert", "n_ele", "n_vert_bnd", "n_bnd_fac")}
    rep["Vtot"] = float(re.search(r"^elevol:\n(?:  .*\n)*?  Vtot:\s+(\S+)$", text, re.M).group(1))
    rep["elevol_min"] = float(re.search(r"^elevol:\n(?:  .*\n)*?  Vmin:\s+(\S+)$", text, re.M).group(1))
    rep["elequal_min"] = float(re.search(r"^elequal:\n  min:\s+(\S+)$", text, re.M).group(1))
    return rep


def first_log_row(r):
    rows = [l.split() for l in r.read("sim.log").splitlines() if l.strip() and not l.startswith("#")]
    return [float(x) for x in rows[0]]


def pattern5(p, t):
    """-init_mag 5: (x - t, y - t, 1), normalised."""
    m = (p[0] - t, p[1] - t, 1.0)
    n = math.sqrt(sum(c * c for c in m))
    return tuple(c / n for c in m)


class Invariants(unittest.TestCase):
    def test_body_volume_faces_quality_and_unit_m(self):
        runs = {}
        for ref in (0, 1, 2):
            r = run(BASE + ["-demag", "0", "-refine", str(ref), "-init_mag", "7", "-init_vortanm", "0.4"],
                    files=files(ball(1)))
            self.assertEqual(r.rc, 0, r)
            runs[ref] = r
            self.assertIn("Requested number of refinement steps: %d\n" % ref, r.out)
            self.assertEqual(r.out.count("Starting refinement step:"), ref)
        base = felog(runs[0])
        edges = [int(x) for x in re.findall(r"^Number of edges: (\d+)$", runs[2].out, re.M)]
        self.assertEqual(len(edges), 2)
        for ref in (1, 2):
            rep = felog(runs[ref])
            self.assertEqual(rep["n_ele"], base["n_ele"] * 8 ** ref)
            self.assertEqual(rep["n_bnd_fac"], base["n_bnd_fac"] * 4 ** ref)
            self.assertEqual(rep["Vtot"], base["Vtot"])
            self.assertGreater(rep["elevol_min"], 0.0)
            self.assertGreater(rep["elequal_min"], 0.0)
        self.assertEqual(felog(runs[1])["n_vert"], base["n_vert"] + edges[0])
        self.assertEqual(felog(runs[2])["n_vert"], felog(runs[1])["n_vert"] + edges[1])
        # the vortex core is carried by averaging: every vertex vector stays unit
        _, data = result_set(runs[2].read("sim.0001.inp"))
        self.assertEqual(len(data), felog(runs[2])["n_vert"])
        for m in data.values():
            self.assertAlmostEqual(math.sqrt(sum(c * c for c in m[0:3])), 1.0, delta=1e-5)

    def test_refinement_that_cannot_fit_is_refused_before_any_work(self):
        r = run(BASE + ["-refine", "9"], files=files())  # 384 * 8^9 elements
        self.assertEqual(r.rc, 63, r)
        self.assertIn("-refine 9 is too large for this mesh: its 384 elements would become more than 536870911!",
                      r.err)
        self.assertNotIn("Starting refinement step", r.out)


class Physics(unittest.TestCase):
    def test_sphere_demag_energy_closer_to_one_sixth(self):
        # Js^2/(6 mu0) for a uniformly magnetised sphere (Js = 1 T)
        err = []
        for ref in (0, 1):
            r = run(BASE + ["-refine", str(ref)], files=files())
            self.assertEqual(r.rc, 0, r)
            err.append(abs(first_log_row(r)[10] * MU0 - 1 / 6))
        self.assertLess(err[1], 0.6 * err[0], err)
        self.assertLess(err[1], 0.015 / 6, err)

    def test_llg_starts_from_the_carried_magnetisation(self):
        t = 0.2
        krn = "0 0 0 0 1 1e-11 1 uniaxial\n"
        args = ["-simName", "sim", "-mode", "0", "-size", "1e-8", "-init_mag", "5", "-init_vortanm", str(t),
                "-ts_max_time", "0.0001"]
        avg = {}
        for ref in (0, 1):
            r = run(args + ["-refine", str(ref)], files=files(krn=krn))
            self.assertEqual(r.rc, 0, r)
            avg[ref] = first_log_row(r)[6:9]
        # continuum average of the pattern over the unit ball (midpoint rule)
        n, want, cnt = 40, [0.0, 0.0, 0.0], 0
        for i in range(n):
            for j in range(n):
                for k in range(n):
                    p = [-1 + (2 * q + 1) / n for q in (i, j, k)]
                    if sum(c * c for c in p) < 1:
                        m = pattern5(p, t)
                        want = [w + c for w, c in zip(want, m)]
                        cnt += 1
        want = [w / cnt for w in want]
        for a, b, w in zip(avg[0], avg[1], want):
            self.assertAlmostEqual(b, a, delta=0.02)
            self.assertAlmostEqual(b, w, delta=0.01)
        # the vertices of the coarse mesh keep the pattern's value, the new ones are unit means
        _, data = result_set(r.read("sim.0001.inp"))
        xyz = [tuple(float(x) for x in l.split()[1:4])
               for l in r.read("sim.0001.inp").splitlines()[1:1 + len(data)]]
        for m in data.values():
            self.assertAlmostEqual(math.sqrt(sum(c * c for c in m[0:3])), 1.0, delta=1e-5)
        kept = 0
        for p in COARSE[0]:
            v = min(range(len(xyz)), key=lambda k: sum((a - b) ** 2 for a, b in zip(xyz[k], p)))
            if math.dist(xyz[v], p) < 1e-5:
                kept += 1
                for have, w in zip(data[v][0:3], pattern5(xyz[v], t)):
                    self.assertAlmostEqual(have, w, delta=1e-5)
        self.assertEqual(kept, len(COARSE[0]))


class Processes(unittest.TestCase):
    def test_one_and_three_processes_agree(self):
        args = BASE + ["-refine", "1", "-init_mag", "5", "-init_vortanm", "0.3"]
        r1 = run(args, files=files())
        r3 = run(args, files=files(), np=3)
        self.assertEqual(r1.rc, 0, r1)
        self.assertEqual(r3.rc, 0, r3)
        # the positions of the largest and smallest vertex volume are ties at
        # rounding level, which the summation order of the processes decides
        rep1, rep3 = (re.sub(r"  id_m(in|ax): \d+\n", "", r.read("sim.0001.felog")) for r in (r1, r3))
        self.assertEqual(rep1, rep3)
        self.assertIn("n_ele:         3072\n", rep1)
        row1, row3 = first_log_row(r1), first_log_row(r3)
        for col in (4, 6, 7, 8, 10):  # Etot, Mx, My, Mz, Edem
            self.assertAlmostEqual(row3[col], row1[col], delta=5e-6 * max(1.0, abs(row1[col])))


if __name__ == "__main__":
    unittest.main()
