"""Physics through the whole program, against known answers: the energy of a
spin spiral, the demagnetising factors of a film, a macrospin precessing and
relaxing in a field, the Kittel frequency of a film, the switching field of a
Stoner-Wohlfarth particle and a restart from the result of an LLG run."""
import bisect
import math
import os
import re
import shutil
import sys
import unittest

from vortan_run import DATA, result_set, run

sys.path.insert(0, DATA)
import genmesh  # noqa: E402

MU0 = 1.2566371e-06
GAMMA = 221017.3 / MU0        # gyromagnetic ratio, rad/(s T)
TSCALE_NS = MU0 / 221017.3 * 1e9  # ns per reduced time unit
TESLA_PER_KAM = MU0 * 1e3     # mu0 * (1 kA/m) in T


inp_text = genmesh.inp_text


def krn(Js=1.0, A=1e-11, K1=0.0, alpha=0.1, theta=0.0, phi=0.0):
    return "# theta phi K1 K2 Js A alpha\n%.17g %.17g %g 0 %g %g %g uniaxial\n" % (theta, phi, K1, Js, A, alpha)


def log_rows(r, name="sim.log"):
    return [[float(x) for x in l.split()] for l in r.read(name).splitlines() if l.strip() and not l.startswith("#")]


# columns of the main log (0-based)
TIME, HEXT, ETOT, JH, MX, MY, MZ, EDEM, EANI, EEXT, EEXCH = 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13


def sim(args, mesh, kfile, np=1, extra_files=None):
    files = {"sim.inp": mesh, "sim.krn": kfile}
    files.update(extra_files or {})
    r = run(["-simName", "sim"] + list(args), files=files, np=np)
    return r


class Energies(unittest.TestCase):
    def test_spin_spiral_exchange_and_anisotropy(self):
        """m = (cos kx, sin kx, 0) along a bar of 20 cells, read as a result set.

        Linear elements see m as linear between the planes of vertices, so the
        exchange energy density is A (2 sin(kh/2) / h)^2 exactly (A k^2 in the
        limit), and the uniaxial energy along x the mean over the cells of
        K1 (1 - (a^2 + ab + b^2) / 3), a and b the m_x of the two planes."""
        n, length, A, K1 = 20, 40.0, 1e-11, 1e5
        mesh = genmesh.box(n, 1, 1, length, 2, 2)
        k = math.pi / length  # half a turn over the bar
        files = {"sim.0001.inp": inp_text(mesh, lambda p: (math.cos(k * p[0]), math.sin(k * p[0]), 0.0))}
        kfile = krn(A=A, K1=K1, theta=math.pi / 2)  # easy axis x
        mx = [math.cos(k * length * i / n) for i in range(n + 1)]
        eani = K1 * sum(1 - (a * a + a * b + b * b) / 3 for a, b in zip(mx, mx[1:])) / n
        for size, np in (("1e-9", 1), ("2e-9", 1), ("1e-9", 3)):
            with self.subTest(size=size, np=np):
                r = sim(["-mode", "99", "-demag", "0", "-init_mag", "0", "-inp", "1", "-size", size],
                        inp_text(mesh), kfile, np=np, extra_files=files)
                self.assertEqual(r.rc, 0, r)
                row = log_rows(r)[0]
                h = length / n * float(size)
                eexch = A * (2 * math.sin(k * length / n / 2) / h) ** 2
                self.assertAlmostEqual(row[EEXCH], eexch, delta=1e-5 * eexch)
                self.assertAlmostEqual(row[EEXCH], A * (k / float(size)) ** 2, delta=3e-3 * eexch)
                self.assertAlmostEqual(row[EANI], eani, delta=1e-5 * eani)
                self.assertAlmostEqual(row[ETOT], eexch + eani, delta=1e-5 * (eexch + eani))
                self.assertAlmostEqual(row[MX], 0.0, delta=1e-6)
                self.assertAlmostEqual(row[MY], 2 / math.pi, delta=2e-3)  # mean of sin over half a turn


def prism_nz(lx, ly, lz):
    """Demagnetising factor along z of a uniformly magnetised rectangular prism
    (Aharoni, J. Appl. Phys. 83, 3432 (1998))."""
    a, b, c = lx / 2, ly / 2, lz / 2
    r = math.sqrt(a * a + b * b + c * c)
    rab, rbc, rac = math.hypot(a, b), math.hypot(b, c), math.hypot(a, c)
    s = ((b * b - c * c) / (2 * b * c) * math.log((r - a) / (r + a))
         + (a * a - c * c) / (2 * a * c) * math.log((r - b) / (r + b))
         + b / (2 * c) * math.log((rab + a) / (rab - a)) + a / (2 * c) * math.log((rab + b) / (rab - b))
         + c / (2 * a) * math.log((rbc - b) / (rbc + b)) + c / (2 * b) * math.log((rac - a) / (rac + a))
         + 2 * math.atan(a * b / (c * r)) + (a ** 3 + b ** 3 - 2 * c ** 3) / (3 * a * b * c)
         + (a * a + b * b - 2 * c * c) / (3 * a * b * c) * r + c / (a * b) * (rac + rbc)
         - (rab ** 3 + rbc ** 3 + rac ** 3) / (3 * a * b * c))
    return s / math.pi


def demag_factors(mesh, modes="13", np=1):
    """N from the demagnetising energy Js^2 N / (2 mu0) of the uniform states along the axes."""
    out = []
    for mode in modes:
        r = sim(["-mode", "99", "-init_mag", mode], mesh, krn(A=0.0), np=np)
        assert r.rc == 0, r
        out.append(log_rows(r)[0][EDEM] * 2 * MU0)
    return out


class FieldsAndEnergies(unittest.TestCase):
    def test_result_fields_give_the_logged_energies(self):
        """Every energy density of the log is -1/2 (or -1 for the applied field) the
        Js- and volume-weighted sum of M times the field columns of the result file
        (the uniaxial one plus the offset the program prints), also on 2 processes
        with METIS numbering."""
        js = 1.2
        mesh = inp_text(genmesh.box(4, 3, 2, 20, 15, 10))
        kfile = krn(Js=js, A=1.3e-11, K1=3e4, theta=0.3, phi=1.1)
        for np, extra in ((1, []), (2, ["-metispartition", "1"])):
            with self.subTest(np=np):
                r = sim(["-mode", "99", "-init_mag", "7", "-init_vortanm", "6", "-hextini", "80", "-htheta", "0.7",
                         "-hphi", "0.4"] + extra, mesh, kfile, np=np)
                self.assertEqual(r.rc, 0, r)
                row = log_rows(r)[0]
                vol, data = result_set(r.read("sim.0001.inp"))

                def dot(col):  # Js-weighted volume average of M . H, H in T, as J/m^3
                    return sum(js * vol[v] * sum(m[k] * m[col + k] for k in range(3))
                               for v, m in data.items()) / sum(vol) / MU0
                offset = float(re.search(r"Eanioffset: \S+ = \S+ J = (\S+) J/m\^3", r.out).group(1))
                for col, want in ((EDEM, -dot(3) / 2), (EANI, -dot(6) / 2 + offset), (EEXCH, -dot(9) / 2),
                                  (EEXT, -dot(12))):
                    self.assertAlmostEqual(row[col], want, delta=2e-5 * abs(want), msg="column %d" % (col + 1))
                self.assertGreater(min(abs(row[c]) for c in (EDEM, EANI, EEXCH, EEXT)), 1e4)


class Demagnetisation(unittest.TestCase):
    def test_prism_factors(self):
        self.assertAlmostEqual(prism_nz(1, 1, 1), 1 / 3, places=12)
        self.assertAlmostEqual(prism_nz(40, 40, 4) + 2 * prism_nz(4, 40, 40), 1.0, places=12)

    def test_film_out_of_plane_and_in_plane(self):
        """A 40 x 40 x 4 film: N_z tends to 0.8051, N_x to 0.0975 as the mesh is refined."""
        nz, nx = prism_nz(40, 40, 4), prism_nz(4, 40, 40)
        coarse = demag_factors(inp_text(genmesh.box(10, 10, 1, 40, 40, 4)))
        fine = demag_factors(inp_text(genmesh.box(20, 20, 2, 40, 40, 4)))
        print("film N_x, N_z: 10x10x1 cells %s, 20x20x2 cells %s, prism %s" % (coarse, fine, [nx, nz]))
        self.assertAlmostEqual(fine[1], nz, delta=0.02 * nz)
        self.assertAlmostEqual(fine[0], nx, delta=0.08 * nx)
        self.assertLess(abs(fine[1] - nz), abs(coarse[1] - nz))
        self.assertLess(abs(fine[0] - nx), abs(coarse[0] - nx))
        self.assertAlmostEqual(2 * fine[0] + fine[1], 1.0, delta=0.03)
        three = demag_factors(inp_text(genmesh.box(20, 20, 2, 40, 40, 4)), modes="3", np=3)
        self.assertAlmostEqual(three[0], fine[1], delta=1e-5)

    def test_non_magnetic_neighbours_leave_the_stray_field_energy(self):
        """A cube magnetised along x between two non-magnetic cubes on the x axis has
        the stray-field energy of the cube alone: the field on the moments at its
        faces is that inside the magnet, not a mean with the field outside (which
        differs by Js along the normal and made the energy 25 % low on this mesh)."""
        alone = demag_factors(inp_text(genmesh.box(4, 4, 4, 1, 1, 1)), modes="1")[0]
        mesh = inp_text(genmesh.box(12, 4, 4, 3, 1, 1, material=lambda c: 1 if 1 < c[0] < 2 else 2))
        kfile = krn(A=0.0) + "0 0 0 0 0 0 0.1 uniaxial\n"  # material 2: Js = 0
        for np in (1, 3):
            with self.subTest(np=np):
                r = sim(["-mode", "99", "-init_mag", "1"], mesh, kfile, np=np)
                self.assertEqual(r.rc, 0, r)
                n = log_rows(r)[0][EDEM] * 2 * MU0
                self.assertAlmostEqual(n, alone, delta=0.05 * alone)


def macrospin(alpha, h, t_ns, theta0):
    """Polar angle and azimuth of a macrospin in a field h (T) along z, from theta0 and azimuth 0."""
    g = 1.0 / (1.0 + alpha * alpha)
    t = t_ns / TSCALE_NS
    theta = 2.0 * math.atan(math.tan(theta0 / 2) * math.exp(-alpha * g * h * t))
    return theta, g * h * t


def zero_crossings(ts, ys):
    out = []
    for i in range(1, len(ts)):
        if (ys[i - 1] < 0) != (ys[i] < 0):
            out.append(ts[i - 1] + (ts[i] - ts[i - 1]) * ys[i - 1] / (ys[i - 1] - ys[i]))
    return out


def interpolate(ts, ys, t):
    i = min(max(bisect.bisect(ts, t), 1), len(ts) - 1)
    return ys[i - 1] + (ys[i] - ys[i - 1]) * (t - ts[i - 1]) / (ts[i] - ts[i - 1])


class Dynamics(unittest.TestCase):
    def test_macrospin_with_demagnetising_field(self):
        """A 10 nm cube with strong exchange, tilted 0.5 rad from a field of 100 kA/m
        along z: its average follows the macrospin (the cube's demagnetising field
        is the same along every axis and adds no torque), precessing at
        f = gamma mu0 H / (2 pi (1 + alpha^2)) while theta decays."""
        alpha, hext = 0.05, 100.0
        mesh = inp_text(genmesh.box(2, 2, 2, 10, 10, 10))
        for np in (1, 2):
            with self.subTest(np=np):
                r = sim(["-mode", "0", "-hextini", str(hext), "-init_mag", "6", "-init_vortanm", "0.5",
                         "-ts_max_time", "0.2"], mesh, krn(A=1e-10, alpha=alpha), np=np)
                self.assertEqual(r.rc, 0, r)
                rows = log_rows(r)
                self.assertGreaterEqual(rows[-1][TIME], 0.2)
                for row in rows:
                    theta, phi = macrospin(alpha, hext * TESLA_PER_KAM, row[TIME], 0.5)
                    have_theta = math.atan2(math.hypot(row[MX], row[MY]), row[MZ])
                    have_phi = math.atan2(row[MY], row[MX])
                    dphi = (have_phi - phi + math.pi) % (2 * math.pi) - math.pi
                    self.assertAlmostEqual(have_theta, theta, delta=2e-3, msg="t=%g ns" % row[TIME])
                    self.assertAlmostEqual(dphi, 0.0, delta=1e-2, msg="t=%g ns" % row[TIME])
                self.assertLess(rows[-1][ETOT], rows[0][ETOT])

    def test_undamped_precession_with_stray_field_keeps_its_energy(self):
        """alpha = 0: the energy and M_z of the cube of the test above stay constant,
        with the default tolerances and with tight ones for both the integrator and
        the potential solver (a loose solver under a tight integrator lets the field
        lag behind M, and M_z then falls by 2e-3 in 0.05 ns)."""
        mesh = inp_text(genmesh.box(2, 2, 2, 10, 10, 10))
        tight = ["-ts_pvode_rtol", "1e-8", "-ts_pvode_atol", "1e-8", "-hdemag_u1_ksp_rtol", "1e-9"]
        for extra in ([], tight):
            with self.subTest(extra=extra):
                r = sim(["-mode", "0", "-hextini", "50", "-init_mag", "6", "-init_vortanm", "1", "-ts_max_time", "0.05",
                         "-ts_logsteps", "10"] + extra, mesh, krn(A=1e-10, alpha=0.0))
                self.assertEqual(r.rc, 0, r)
                rows = log_rows(r)
                for row in rows:
                    self.assertAlmostEqual(row[ETOT], rows[0][ETOT], delta=1e-3 * rows[0][EDEM])
                    self.assertAlmostEqual(row[MZ], math.cos(1.0), delta=3e-4)

    def test_energy_rise_is_reported_for_a_positive_energy(self):
        """Random disturbances every 0.01 ns raise the energy of a damped macrospin;
        each rise is reported while the total energy is positive (400 kA/m against M's
        side); with the field reversed the energy is negative and is not watched."""
        mesh = inp_text(genmesh.box(2, 2, 2, 10, 10, 10))
        for hext in ("400", "-400"):
            with self.subTest(hext=hext):
                r = sim(["-mode", "0", "-demag", "0", "-hextini", hext, "-init_mag", "6", "-init_vortanm", "0.5",
                         "-tol", "1e-12", "-ts_max_time", "0.05", "-magdist_llg", "0.2", "-magdist_ns", "0.01"],
                        mesh, krn(alpha=0.5))
                self.assertEqual(r.rc, 0, r)
                negative = log_rows(r)[0][ETOT] < 0
                self.assertEqual(negative, hext == "400")
                disturbances = r.out.count("Disturbing magnetization distribution")
                self.assertGreaterEqual(disturbances, 3)
                rises = re.findall(r"Etot increased by (\S+) \((\S+)\*Etot\)", r.out)
                self.assertEqual(len(rises), 0 if negative else disturbances, r.out[-3000:])
                for by, rel in rises:
                    self.assertGreater(float(by), 0.0)
                    self.assertGreater(float(rel), 0.0)

    def test_film_precesses_at_the_kittel_frequency(self):
        """A 20 x 20 x 4 nm platelet with strong exchange, M 5 degrees from a field of
        100 kA/m along x in its plane. Its small oscillation has the Kittel frequency
        gamma/(2 pi (1 + alpha^2)) sqrt(B1 B2), B1 = mu0 H + (N_y - N_x) Js,
        B2 = mu0 H + (N_z - N_x) Js, with the factors N the program computes for
        this mesh, and its amplitude decays at alpha gamma (B1 + B2) / (2 (1 + alpha^2))."""
        alpha, hext = 0.02, 100.0
        mesh = inp_text(genmesh.box(4, 4, 1, 20, 20, 4))
        n = demag_factors(mesh, modes="123")
        b1 = hext * TESLA_PER_KAM + n[1] - n[0]
        b2 = hext * TESLA_PER_KAM + n[2] - n[0]
        f_kittel = GAMMA / (2 * math.pi) * math.sqrt(b1 * b2) / (1 + alpha * alpha) * 1e-9  # GHz
        decay = alpha * GAMMA * (b1 + b2) / (2 * (1 + alpha * alpha)) * 1e-9  # 1/ns
        r = sim(["-mode", "0", "-hextini", str(hext), "-htheta", repr(math.pi / 2), "-init_mag", "11",
                 "-init_vortanm", "5", "-ts_max_time", "0.3"], mesh, krn(A=1e-10, alpha=alpha))
        self.assertEqual(r.rc, 0, r)
        rows = log_rows(r)
        ts = [row[TIME] for row in rows]
        cross = zero_crossings(ts, [row[MY] for row in rows])
        self.assertGreaterEqual(len(cross), 5, cross)
        f = (len(cross) - 1) / 2 / (cross[-1] - cross[0])
        # M_z is largest where M_y passes 0; compare it a whole period apart
        mz = [abs(interpolate(ts, [row[MZ] for row in rows], t)) for t in cross]
        rates = [math.log(mz[i] / mz[i + 2]) / (cross[i + 2] - cross[i]) for i in range(len(cross) - 2)]
        print("Kittel: %g GHz, film: %g GHz; decay: %g/ns, film: %s/ns" % (f_kittel, f, decay, rates))
        self.assertAlmostEqual(f, f_kittel, delta=3e-3 * f_kittel)
        self.assertGreater(f, 2 * GAMMA / (2 * math.pi) * hext * TESLA_PER_KAM * 1e-9)  # not the Larmor frequency
        for rate in rates:
            self.assertAlmostEqual(rate, decay, delta=0.02 * decay)


def sw_equilibrium(h, psi):
    """Polar angle of a Stoner-Wohlfarth particle (easy axis z, from theta = 0) in a
    reduced field h = H / H_K along (sin psi, 0, cos psi): minimum of
    sin^2(theta) / 2 - h cos(theta - psi), followed from theta = 0."""
    theta = 0.0
    for _ in range(200):
        g = math.sin(2 * theta) / 2 + h * math.sin(theta - psi)
        dg = math.cos(2 * theta) + h * math.cos(theta - psi)
        theta -= g / dg
    return theta


class Switching(unittest.TestCase):
    def test_stoner_wohlfarth_particle(self):
        """A uniformly magnetised cube (uniaxial along z, no stray field) in a field
        at psi = 0.05 rad from the easy axis, stepped against M from -0.6 H_K by
        -0.02 H_K, H_K = 2 K1 / Js: at every step M rests in the Stoner-Wohlfarth
        minimum, and it reverses at the first step past the switching field
        H_K / (cos^(2/3) psi + sin^(2/3) psi)^(3/2) = 0.8272 H_K; then J//Hext
        passes -jfinal and the run ends."""
        K1, js, psi = 1e5, 1.0, 0.05
        hk = 2 * K1 / js / 1000  # kA/m
        hsw = hk / (math.cos(psi) ** (2 / 3) + math.sin(psi) ** (2 / 3)) ** 1.5
        step = 0.02 * hk
        r = sim(["-mode", "0", "-demag", "0", "-init_mag", "3", "-hextini", repr(-0.6 * hk),
                 "-hstep", repr(-step), "-hfinal", repr(-1.2 * hk), "-htheta", repr(psi), "-ts_max_time", "100"],
                inp_text(genmesh.box(1, 1, 1, 5, 5, 5)), krn(K1=K1, Js=js, alpha=1.0))
        self.assertEqual(r.rc, 0, r)
        rows = log_rows(r)
        equilibria = [row for row in rows if row[0] >= 1]
        self.assertGreater(len(equilibria), 3)
        for row in equilibria:
            theta = sw_equilibrium(row[HEXT] / hk, psi)
            self.assertAlmostEqual(row[MX], math.sin(theta), delta=1e-3, msg="H=%g kA/m" % row[HEXT])
            self.assertAlmostEqual(row[MZ], math.cos(theta), delta=1e-3, msg="H=%g kA/m" % row[HEXT])
        last_up = min(row[HEXT] for row in equilibria)
        self.assertLess(-last_up, hsw)
        self.assertGreater(-last_up + step, hsw)  # the next step is past the switching field ...
        self.assertAlmostEqual(rows[-1][HEXT], last_up - step, delta=1e-6)  # ... and reverses M
        self.assertLess(rows[-1][MZ], -0.9)
        self.assertIn("<= jfinal -0.95", r.out)


def restart_folder(r):
    """A folder "again" in the run's folder holding its last result set (not the
    checkpoint) as the mesh and as the restart file, and its material file."""
    last = max(int(f.split(".")[1]) for f in os.listdir(r.dir) if f.startswith("sim.") and f.endswith(".inp")
               and f.split(".")[1].isdigit() and f.split(".")[1] != "9999")
    name = "sim.%04d.inp" % last
    again = os.path.join(r.dir, "again")
    os.makedirs(again)
    for dst in ("sim.inp", name):
        shutil.copy(r.path(name), os.path.join(again, dst))
    shutil.copy(r.path("sim.krn"), os.path.join(again, "sim.krn"))
    return again, last


def pinned_chain(n, h, A, jsh, psi, iters=20000):
    """Angles in the plane at the planes x = 0, h, ..., n h of a bar whose last plane is
    held at angle 0, in a field (Js H = jsh, J/m^3) at angle psi: the minimum of the
    energy per area that the program's elements give for a state that depends on x
    only, sum_i w_i (-jsh cos(theta_i - psi)) + sum_slabs A |m_i+1 - m_i|^2 / h, with
    the vertex weights w_i = h (h/2 at the ends), by gradient descent."""
    theta = [0.0] * (n + 1)
    w = [h] * (n + 1)
    w[0] = w[n] = h / 2
    step = 0.3 / (4 * A / h + h * jsh)
    for _ in range(iters):
        g = [w[i] * jsh * math.sin(theta[i] - psi) for i in range(n + 1)]
        for i in range(n):
            gd = 2 * A * math.sin(theta[i + 1] - theta[i]) / h
            g[i + 1] += gd
            g[i] -= gd
        for i in range(n):
            theta[i] -= step * g[i]
    return theta


class Pinning(unittest.TestCase):
    def test_twist_against_a_pinned_end(self):
        """A 30 nm bar along x whose last cell is of a material with alpha = 999: its
        end plane keeps M along x, and in a field of 200 kA/m at -8.1 degrees in the
        xy plane the free part twists into the equilibrium of exchange and Zeeman
        energy, plane by plane."""
        n, h, A = 6, 5.0, 1.3e-11
        mesh = genmesh.box(n, 1, 1, n * h, 5, 5, material=lambda c: 2 if c[0] > (n - 1) * h else 1)
        kfile = krn(A=A, alpha=0.5) + "0 0 0 0 1 %g 999 uniaxial\n" % A
        phi = -0.1416  # direction of the field
        r = sim(["-mode", "0", "-demag", "0", "-init_mag", "1", "-hextini", "200", "-htheta", repr(math.pi / 2),
                 "-hphi", repr(phi), "-ts_max_time", "5", "-tol", "1e-7", "-ts_pvode_rtol", "1e-8",
                 "-ts_pvode_atol", "1e-8"], inp_text(mesh), kfile)
        self.assertEqual(r.rc, 0, r)
        self.assertIn("gdata->equil 1 >= 1", r.out)
        _, last = restart_folder(r)
        text = r.read("sim.%04d.inp" % last)
        vol, data = result_set(text)
        xs = [float(l.split()[1]) for l in text.splitlines()[1:1 + len(vol)]]
        want = [math.sin(t) for t in pinned_chain(n, h * 1e-9, A, 2e5, phi)]
        # the mesh is not symmetric within a plane, so M varies there a little: compare
        # the volume-weighted mean of each plane
        planes = {}
        for v, m in data.items():
            planes.setdefault(round(xs[v] / h), []).append((vol[v], m))
        self.assertEqual(sorted(planes), list(range(n + 1)))
        for i, ms in planes.items():
            mean = [sum(w * m[c] for w, m in ms) / sum(w for w, _ in ms) for c in range(3)]
            self.assertAlmostEqual(mean[1], want[i], delta=2e-4, msg="x=%g" % (i * h))
            self.assertAlmostEqual(mean[2], 0.0, delta=1e-5)
            for _, m in ms:
                self.assertAlmostEqual(m[1], want[i], delta=1e-3, msg="x=%g" % (i * h))
        self.assertLess(want[0], -0.1)
        self.assertEqual(want[n], 0.0)


class Restart(unittest.TestCase):
    def test_result_of_a_two_process_run_restarts_a_one_process_run(self):
        """An LLG run on 2 processes writes its final set; a mode-99 run on one
        process that reads it (the set as mesh and as restart file) holds the same M."""
        mesh = inp_text(genmesh.box(3, 2, 2, 15, 10, 10))
        r = sim(["-mode", "0", "-hextini", "200", "-htheta", "1.2", "-init_mag", "7", "-init_vortanm", "4",
                 "-ts_max_time", "0.02", "-size", "2e-9"], mesh, krn(A=1.3e-11, K1=2e4, alpha=0.5), np=2)
        self.assertEqual(r.rc, 0, r)
        again, last = restart_folder(r)
        r2 = run(["-simName", "sim", "-mode", "99", "-init_mag", "0", "-inp", str(last), "-size", "2e-9",
                  "-hextini", "200", "-htheta", "1.2"], keep=again)
        self.assertEqual(r2.rc, 0, r2)
        before, after = log_rows(r)[-1], log_rows(r2)[0]
        for col in (JH, MX, MY, MZ):
            self.assertAlmostEqual(after[col], before[col], delta=2e-6, msg="column %d" % (col + 1))
        for col in (ETOT, EDEM, EANI, EEXT, EEXCH):
            self.assertAlmostEqual(after[col], before[col], delta=1e-4 * abs(before[col]) + 1e-6,
                                   msg="column %d" % (col + 1))
        self.assertGreater(before[EEXCH], 100.0)  # not a uniform state

    def test_restarted_run_continues_the_trajectory(self):
        """A macrospin run to 0.05 ns, restarted from its final set at the time it
        reached and run on to 0.1 ns, ends where the analytic solution is."""
        alpha, hext, theta0 = 0.1, 400.0, 1.0
        args = ["-mode", "0", "-demag", "0", "-hextini", str(hext), "-maxorder", "5", "-ts_pvode_rtol", "1e-8",
                "-ts_pvode_atol", "1e-8"]
        r = sim(args + ["-init_mag", "6", "-init_vortanm", str(theta0), "-ts_max_time", "0.05"],
                inp_text(genmesh.box(2, 2, 2, 10, 10, 10)), krn(alpha=alpha))
        self.assertEqual(r.rc, 0, r)
        t1 = log_rows(r)[-1][TIME]
        again, last = restart_folder(r)
        r2 = run(["-simName", "sim"] + args + ["-init_mag", "0", "-inp", str(last), "-ts_init_time", repr(t1),
                                                "-ts_max_time", "0.1"], keep=again)
        self.assertEqual(r2.rc, 0, r2)
        rows = log_rows(r2)
        self.assertAlmostEqual(rows[0][TIME], t1, delta=1e-6)
        t = rows[-1][TIME]
        self.assertGreaterEqual(t, 0.1)
        theta, phi = macrospin(alpha, hext * TESLA_PER_KAM, t, theta0)
        want = [math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi), math.cos(theta)]
        for have, w in zip(rows[-1][MX:MZ + 1], want):
            self.assertAlmostEqual(have, w, delta=2e-5, msg="t=%g ns" % t)


if __name__ == "__main__":
    unittest.main()
