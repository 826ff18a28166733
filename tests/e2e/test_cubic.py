"""Cubic and second-order anisotropy through the whole program: uniform-state
energies in the main log against the analytic densities, and equilibria
reached by LLG relaxation. The helpers serve test_elastic too."""
import math
import sys
import unittest

from vortan_run import DATA, run

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

# columns of the main log (0-based)
ETOT, MX, MY, MZ, EDEM, EANI, EEXT, EEXCH = 4, 6, 7, 8, 10, 11, 12, 13
CUBE = genmesh.box(2, 2, 2, 10, 10, 10)
EULER = (0.3, 0.7, 1.1)  # theta, phi, psi of the turned cubic crystal


def cubic_axes(theta, phi, psi):
    """The three axes of a cubic material (rows of the z-x-z rotation)."""
    ct, st, cf, sf, cp, sp = (math.cos(theta), math.sin(theta), math.cos(phi), math.sin(phi), math.cos(psi),
                              math.sin(psi))
    return [(cp * cf - ct * sf * sp, cp * sf + ct * cf * sp, sp * st),
            (-sp * cf - ct * sf * cp, -sp * sf + ct * cf * cp, cp * st),
            (st * sf, -st * cf, ct)]


def along(axes, c):
    """Unit vector of crystal components c in the laboratory frame."""
    n = math.sqrt(sum(x * x for x in c))
    return tuple(sum(c[k] * axes[k][i] for k in range(3)) / n for i in range(3))


def crystal(axes, m):
    return [sum(a[i] * m[i] for i in range(3)) for a in axes]


def cubic_line(K1, K2, Js=1.0, A=1e-11, alpha=0.1, euler=EULER):
    return "%.17g %.17g %g %g %g %g %g %.17g\n" % (euler[0], euler[1], K1, K2, Js, A, alpha, euler[2])


def uniaxial_line(K1, K2, Js=1.0, A=1e-11, alpha=0.1, theta=0.0):
    return "%.17g 0 %g %g %g %g %g uniaxial\n" % (theta, K1, K2, Js, A, alpha)


def log_rows(r):
    return [[float(x) for x in l.split()] for l in r.read("sim.log").splitlines() if l.strip() and not l.startswith("#")]


def sim(args, krn, mesh=CUBE, np=1, files=None, m=None):
    """A run on mesh; m (a direction) starts from that uniform state, read as a result set."""
    f = {"sim.inp": genmesh.inp_text(mesh), "sim.krn": krn}
    if m:
        f["sim.0001.inp"] = genmesh.inp_text(mesh, lambda p: m)
        args = ["-init_mag", "0", "-inp", "1"] + list(args)
    f.update(files or {})
    return run(["-simName", "sim", "-demag", "0"] + list(args), files=f, np=np)


def ball(n, r):
    """The cube [-1, 1]^3 of 2n cells per side, mapped radially onto a ball of radius r."""
    verts, tets, mats = genmesh.box(2 * n, 2 * n, 2 * n, 2, 2, 2, origin=(-1, -1, -1))
    out = []
    for p in verts:
        linf, l2 = max(abs(c) for c in p), math.sqrt(sum(c * c for c in p))
        out.append(tuple(c * r * linf / l2 for c in p) if l2 > 0 else p)
    return out, tets, mats


class CubicAnisotropy(unittest.TestCase):
    def test_uniform_state_energies(self):
        """m along the crystal's [100], [110], [111] gives 0, K1/4, K1/3 + K2/27; the
        K2 sin^4 term of a uniaxial material at 45 degrees K2/4, beside K1 sin^2."""
        K1, K2 = 4.8e4, -3e4
        axes, r2 = cubic_axes(*EULER), math.sqrt(0.5)
        cases = [(cubic_line(K1, K2, Js=1.5), along(axes, (1, 0, 0)), 0.0),
                 (cubic_line(K1, K2, Js=1.5), along(axes, (0, -1, 0)), 0.0),
                 (cubic_line(K1, K2, Js=1.5), along(axes, (1, 1, 0)), K1 / 4),
                 (cubic_line(K1, K2, Js=1.5), along(axes, (1, -1, 1)), K1 / 3 + K2 / 27),
                 (uniaxial_line(0, K2), (r2, 0, r2), K2 / 4),
                 (uniaxial_line(K1, K2), (0, r2, r2), K1 / 2 + K2 / 4)]
        for krn, m, want in cases:
            with self.subTest(krn=krn, m=m):
                r = sim(["-mode", "99"], krn, m=m)
                self.assertEqual(r.rc, 0, r)
                self.assertIn("Hcubic on\n", r.out)
                row = log_rows(r)[0]
                self.assertAlmostEqual(row[EANI], want, delta=1e-6 * K1)
                self.assertAlmostEqual(row[ETOT], want, delta=1e-6 * K1)

    def test_equilibrium_angle_in_a_perpendicular_field(self):
        """Easy axis z, K1 = 1e5 and K2 = 5e4 J/m^3, field along x: the energy
        K1 sin^2 + K2 sin^4 - Js H sin has its minimum at sin(theta) = 0.6 for
        Js H = 2 K1 0.6 + 4 K2 0.6^3 (0.816 without K2)."""
        K1, K2, s = 1e5, 5e4, 0.6
        hext = (2 * K1 * s + 4 * K2 * s ** 3) / 1000  # kA/m, Js = 1 T
        r = sim(["-mode", "0", "-init_mag", "3", "-hextini", repr(hext), "-htheta", repr(math.pi / 2),
                 "-ts_max_time", "10"], uniaxial_line(K1, K2, alpha=1.0))
        self.assertEqual(r.rc, 0, r)
        self.assertIn("gdata->equil 1 >= 1", r.out)
        row = log_rows(r)[-1]
        self.assertAlmostEqual(row[MX], s, delta=1e-3)
        self.assertAlmostEqual(row[MZ], math.sqrt(1 - s * s), delta=1e-3)

    def test_sphere_relaxes_onto_the_easy_axes(self):
        """A sphere of a turned cubic crystal, a few degrees off [111]: with K1 > 0
        the body diagonal is a maximum and M ends on a <100> axis; with K1 < 0 it
        is the minimum and M returns to <111>."""
        axes = cubic_axes(*EULER)
        m0 = along(axes, (1.05, 1, 0.95))
        for K1 in (1e5, -1e5):
            with self.subTest(K1=K1):
                r = sim(["-mode", "0", "-ts_max_time", "20"], cubic_line(K1, 0, alpha=1.0), mesh=ball(2, 5.0), m=m0)
                self.assertEqual(r.rc, 0, r)
                self.assertIn("gdata->equil 1 >= 1", r.out)
                c = sorted(abs(x) for x in crystal(axes, log_rows(r)[-1][MX:MZ + 1]))
                want = [0, 0, 1] if K1 > 0 else [1 / math.sqrt(3)] * 3
                for have, w in zip(c, want):
                    self.assertAlmostEqual(have, w, delta=2e-3, msg=str(c))


class Messages(unittest.TestCase):
    def test_terms_off_by_default(self):
        r = sim(["-mode", "99"], uniaxial_line(1e5, 0))
        self.assertEqual(r.rc, 0, r)
        self.assertIn("Hcubic off\n", r.out)
        self.assertIn("Option -helastic_propfile not found, using default value: 0 (field off)\nHelastic off\n", r.out)
        order = [r.out.index(s) for s in ("Hcubic off\n", "Hdemag off\n", "Helastic off\n", "Hexchani on\n")]
        self.assertEqual(order, sorted(order))


if __name__ == "__main__":
    unittest.main()
