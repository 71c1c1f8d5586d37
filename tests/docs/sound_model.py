"""The pulse models of docs/sound-model.md, three-level legs too (and the angle patterns of
docs/drive-definitions.md), written from those pages alone: one tick's leg levels
from the tick's request and the state the tick before left. Plain Python floats,
in the order the pages give them."""
import decimal
import math
from fractions import Fraction

FRAMES = 2205
S = 1 / 44100
UNIT = 2.0 ** 32
MASK = (1 << 64) - 1
RISE = [0, 250, 500, 750, 1000, 1250, 1500, 2000, 2500, 3000, 3500, 3750, 4000, 4250, 4500, 4750, 5000]
FALL = RISE[::-1]


def edge_entry(c):
    return int(c) if -1 < c < 16 else 16


def mix(u, v, w, g):
    left = int(((v + u * 1.5) + w * 0.5) * g)
    right = int(((v + 0.5 * u) + w * 1.5) * g)
    return (left + 0x8000) % 0x10000 - 0x8000, (right + 0x8000) % 0x10000 - 0x8000


# The project's sine and cosine of u cycles, and sinc.
R6, R120, R5040 = -1 / 6, 1 / 120, -1 / 5040
R362880, R39916800, R6227020800, R1307674368000 = 1 / 362880, -1 / 39916800, 1 / 6227020800, -1 / 1307674368000
R24, R720, R40320, R3628800 = 1 / 24, -1 / 720, 1 / 40320, -1 / 3628800
R479001600, R87178291200, R20922789888000 = 1 / 479001600, -1 / 87178291200, 1 / 20922789888000


def sincos(u):
    if not 0 <= u < 2.0 ** 50:
        u = u - math.floor(u)
    quarters = math.floor(u * 4)
    y = u - quarters * 0.25
    swap = y > 0.125
    if swap:
        y = 0.25 - y
    x = y * 6.283185307179586
    z = x * x
    z2 = z * z
    z4 = z2 * z2
    s01, s23 = 1 + z * R6, R120 + z * R5040
    s45, s67 = R362880 + z * R39916800, R6227020800 + z * R1307674368000
    c01, c23 = 1 + z * -0.5, R24 + z * R720
    c45, c67 = R40320 + z * R3628800, R479001600 + z * R87178291200
    sine = x * ((s01 + z2 * s23) + z4 * (s45 + z2 * s67))
    cosine = (c01 + z2 * c23) + z4 * ((c45 + z2 * c67) + z4 * R20922789888000)
    if swap:
        sine, cosine = cosine, sine
    q = quarters % 4
    return [(sine, cosine), (cosine, -sine), (-sine, -cosine), (-cosine, sine)][q]


SIN_OVER_X = [(-1.0) ** k / float(math.factorial(2 * k + 1)) for k in range(11)]


def sinc(d):
    x = abs(d) * math.pi
    if x <= math.pi / 2:
        x2 = x * x
        p = SIN_OVER_X[10]
        for k in range(9, -1, -1):
            p = p * x2 + SIN_OVER_X[k]
        return p
    return sincos(abs(d) * 0.5)[0] / x


class Generator:
    def __init__(self):
        self.count = 0

    def draw(self, seed):
        self.count += 1
        z = (seed + self.count * 0x9E3779B97F4A7C15) & MASK
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        z ^= z >> 31
        return (z >> 11) * 2.0 ** -52 - 1


def starts(p):
    return [p, p + 1 / 3, p + 2 / 3]


# --- segments, locked ---------------------------------------------------------------

def sin_rounded(a):
    """sin(a), correctly rounded: its Taylor series in 60-digit decimals from the exact
    value of the double a, rounded once to the nearest double (Fraction to float)."""
    with decimal.localcontext() as context:
        context.prec = 60
        fraction = Fraction(a)
        x = decimal.Decimal(fraction.numerator) / fraction.denominator
        term = total = x
        k = 1
        while abs(term) > decimal.Decimal(10) ** -58:
            term *= -x * x / ((2 * k) * (2 * k + 1))
            total += term
            k += 1
        return float(Fraction(total))


def pulse_table(n):
    table = []
    for i in range(n):
        a = ((i / n) * math.pi) * 2
        b = (((i + 1) / n) * math.pi) * 2
        table.append((((b + ((sin_rounded(a) - a) - sin_rounded(b))) * 0.25) * n) * 0.3183098861837907)
    return table


def locked_segments(req, p):
    n, f, m = req["segments"], req["f"], req["m"]
    table = pulse_table(n)
    legs = []
    for start in starts(p):
        out = []
        for i in range(FRAMES):
            y = math.fmod(start + f * (i * S), 1) * n
            k = int(y)
            x = y - k
            if x / f < 0.0001:
                x = 0.0
            elif x <= 0.002:
                x = 0.002
            t = table[k]
            w = t * m
            d = abs(x - 0.5) + abs(x - 0.5)
            if d <= w:
                out.append(RISE[edge_entry((((x + t * 0.5) - 0.5) * 44100) / f / n)])
            elif w > 0:
                xx = x if x > 0.5 else x + 1
                out.append(FALL[edge_entry((((xx - t * 0.5) - 0.5) * 44100) / f / n)])
            else:
                out.append(0)
        legs.append(out)
    return legs


# --- segments, free carrier -----------------------------------------------------------

def leg_duties(p, f, start, length):
    frm = p + f * ((start / UNIT) * S)
    span = f * ((length / UNIT) * S)
    sn, cs = sincos(frm + span * 0.5)
    q = sinc(span)
    h = -0.5 * cs
    r = sn * 0.8660254037844386
    return [0.5 - (0.5 * cs) * q, 0.5 - (0.5 * (h - r)) * q, 0.5 - (0.5 * (h + r)) * q]


def free_length(hz, dither, seed, gen):
    frames = 44100 / hz
    if dither:
        frames = frames * (1 + (dither / 100) * gen.draw(seed))
    return int(frames * UNIT)


class FreeSegments:
    """A free carrier's segment under way: start (units from the tick's first frame), its
    length, each leg's (T, W, R) and the segment before's R."""

    def __init__(self):
        self.seg = None
        self.pending = None

    def tick(self, req, p, gen):
        end = FRAMES * int(UNIT)
        legs = [[0] * FRAMES for _ in range(3)]
        if self.seg is None:
            self.seg = self.begin(0, req, p, gen, self.pending)
        n = 0
        while True:
            start, length, pulses, before = self.seg
            stop = start + length
            while n < FRAMES and n * int(UNIT) < stop:
                e = n * int(UNIT) - start
                for leg in range(3):
                    T, W, R = pulses[leg]
                    if W > 0 and abs(2 * e - length) <= W:
                        c, table = e - R, RISE
                    elif W > 0 and 2 * e > length:
                        c, table = e - (length - R), FALL
                    elif W > 0:
                        c, table = e + before[leg], FALL
                    else:
                        legs[leg][n] = 0
                        continue
                    c = int(c / UNIT)
                    legs[leg][n] = table[edge_entry(c)]
                n += 1
            if stop >= end:
                self.seg = (start - end, length, pulses, before)
                if stop == end:
                    self.seg, self.pending = None, [r for _, _, r in pulses]
                return legs
            self.seg = self.begin(stop, req, p, gen, [r for _, _, r in pulses])

    def begin(self, start, req, p, gen, before):
        length = free_length(req["carrier_hz"], req["dither"], req["seed"], gen)
        pulses = []
        for t in leg_duties(p, req["f"], start, length):
            T = int(t * length)
            W = int((t * req["m"]) * length)
            pulses.append((T, W, (length - T) // 2))
        return (start, length, pulses, before if before is not None else [r for _, _, r in pulses])


# --- carrier comparison ------------------------------------------------------------------

SINE = [sincos(k / 4096.0)[0] for k in range(4097)]


def ref_sine(u):
    x = u * 4096
    fx = math.floor(x)
    i = int(fx) % 4096
    w = x - fx
    return SINE[i] + (SINE[i + 1] - SINE[i]) * w


def edge_row(q):
    row = []
    for k in range(4):
        x = (k + 1) - (q + 0.5) / 1024
        u = x * 0.25
        b = (((u * u) * u) * u) * (35 + u * (-84 + u * (70 + u * -20)))
        row.append(math.floor(5000 * b + 0.5))
    return row


EDGES = [edge_row(q) for q in range(1024)]


class Piece:
    """A straight piece of carrier from begin to end (frames from the tick's first),
    c_begin to c_end, its held reference phase for regular sampling."""
    __slots__ = ("begin", "end", "c0", "c1", "slope", "held")

    def __init__(self, begin, end, c0, c1, slope, held):
        self.begin, self.end, self.c0, self.c1, self.slope, self.held = begin, end, c0, c1, slope, held


def locked_pieces(req, p):
    """One leg's carrier pieces covering the tick: [0, FRAMES)."""
    n, f = req["pulses"], req["f"]
    tri = req["pwm"] == "triangle"
    F = 44100 / f
    h = 0.5 / n if tri else 1 / n
    p0 = 0.25 if tri else 0.0
    hf = h * F
    slope = 2 / hf

    def piece(j):
        begin = ((j * h + p0) - p) * F
        end = (((j + 1) * h + p0) - p) * F
        if tri:
            up = j % 2 == 0
            c0, c1 = (-1.0, 1.0) if up else (1.0, -1.0)
            sl = slope if up else -slope
        else:
            c0, c1, sl = -1.0, 1.0, slope
        return Piece(begin, end, c0, c1, sl, j * h + p0)

    j = math.floor((p - p0) * 2 * n) if tri else math.floor(p * n)
    while piece(j).end <= 0:
        j += 1
    while piece(j).begin > 0:
        j -= 1
    out = []
    while True:
        pc = piece(j)
        out.append(pc)
        if pc.end >= FRAMES:
            return out
        j += 1


class FreeCarrier:
    """The free comparison carrier: periods in units, one for all three legs."""

    def __init__(self):
        self.period = None  # (start units from this tick's first frame, length)
        self.jump = None    # next jump in units from this tick's first frame
        self.v = 0.0

    def pieces(self, req, p, gen):
        tri = req["pwm"] == "triangle"
        end = FRAMES * int(UNIT)
        if self.period is None:
            self.period = self.begin(0, req, gen, first=self.jump is None)
        out = []
        start, length = self.period
        while True:
            s0, s1 = start / UNIT, (start + length) / UNIT
            if tri:
                mid = (2 * start + length) / 2.0 ** 33
                sl = 4 / (length / UNIT)
                out.append(Piece(s0, mid, -1.0, 1.0, sl, None))
                out.append(Piece(mid, s1, 1.0, -1.0, -sl, None))
            else:
                out.append(Piece(s0, s1, -1.0, 1.0, 2 / (length / UNIT), None))
            if start + length >= end:
                # one that ends on the tick's end leaves none: the next begins with the next tick
                self.period = (start - end, length) if start + length > end else None
                self.jump -= end
                return out
            start, length = self.begin(start + length, req, gen)

    def begin(self, start, req, gen, first=False):
        hz = req["carrier_hz"]
        if first:
            self.jump = 0
        if req["random_hz"]:
            J = int((req["random_ms"] * 44.1) * UNIT)
            while self.jump <= start:
                self.v = gen.draw(req["seed"])
                self.jump += J
            hz = hz + req["random_hz"] * self.v
        return start, free_length(hz, req["dither"], req["seed"], gen)


class Comparison:
    """Each leg's carried point (g, time) and level, and the edges whose ramps run on."""

    def __init__(self):
        self.last = None               # per leg (g, time from the next tick's first frame)
        self.base = [0, 0, 0]          # each leg's level from the edges already settled
        self.pending = [[], [], []]    # (k0, q, +1 | -1), k0 from this tick's first frame

    def tick(self, req, p, pieces_of_leg, natural_peak="time"):
        m, f = req["m"], req["f"]
        regular = req["sampling"] == "regular"
        legs = []
        last = []
        for leg, start in enumerate(starts(p)):
            pieces = pieces_of_leg(leg, start)

            def r(t, pc, peak=False):
                if regular:
                    if pc.held is not None:
                        return m * ref_sine(pc.held)
                    return m * ref_sine(start + f * (pc.begin * S))
                if peak and natural_peak == "phase" and pc.held is not None:
                    return m * ref_sine(pc.held)
                return m * ref_sine(start + f * (t * S))

            points = []
            at = 0
            for n in range(FRAMES):
                while pieces[at].end <= n:
                    at += 1
                    pc, prev = pieces[at], pieces[at - 1]
                    if pc.begin >= 0:
                        gr = r(pc.begin, pc, True) - pc.c0
                        # a peak at the tick's first instant has its right value only
                        gl = r(pc.begin, prev, True) - prev.c1 if pc.begin > 0 else gr
                        points.append((pc.begin, gl, gr))
                if n == 0 and pieces[0].begin == 0:
                    g = r(0, pieces[0], True) - pieces[0].c0
                    points.append((0.0, g, g))
                pc = pieces[at]
                g = r(n, pc) - (pc.c0 + pc.slope * (n - pc.begin))
                points.append((n, g, g))
            while at + 1 < len(pieces) and pieces[at + 1].begin < FRAMES:
                at += 1
                pc, prev = pieces[at], pieces[at - 1]
                points.append((pc.begin, r(pc.begin, prev, True) - prev.c1, r(pc.begin, pc, True) - pc.c0))

            edges = self.pending[leg]
            if self.last is None:
                self.base[leg] = 5000 if points[0][1] > 0 else 0
                a, ga = points[0][0], points[0][1]
            else:
                ga, a = self.last[leg]
            for b, gl, gr in points:
                if (ga > 0) != (gl > 0):
                    edges.append(edge(a + (b - a) * (ga / (ga - gl)), gl > 0))
                if (gl > 0) != (gr > 0):
                    edges.append(edge(b, gr > 0))
                a, ga = b, gr
            last.append((ga, a - FRAMES))
            legs.append(self.render(leg, edges))
        self.last = last
        return legs

    def render(self, leg, edges):
        """The leg's levels from its settled level and its edges' ramps; what runs on stays pending."""
        out = []
        for n in range(FRAMES):
            level = self.base[leg]
            for k0, q, sign in edges:
                if k0 <= n:
                    level += sign * (EDGES[q][n - k0] if n - k0 < 4 else 5000)
            out.append(level)
        self.pending[leg] = []
        for k0, q, sign in edges:
            if k0 + 4 <= FRAMES:
                self.base[leg] += sign * 5000
            else:
                self.pending[leg].append((k0 - FRAMES, q, sign))
        return out


def edge(t, rise):
    ft = math.floor(t)
    return (int(ft) + 1, min(int((t - ft) * 1024), 1023), 1 if rise else -1)


# --- angle patterns ----------------------------------------------------------------

def angle_toggles(angles):
    quarter = [a / 360 for a in angles]
    return sorted([0.0] + quarter + [(180 - a) / 360 for a in angles] + [0.5] +
                  [(180 + a) / 360 for a in angles] + [(360 - a) / 360 for a in angles])


def angle_tick(comparison, req, p, angles):
    """Each leg's edges at the pattern's phases, rendered and carried as the comparison models' are."""
    toggles = angle_toggles(angles)
    before_zero = len(angles) % 2 == 1
    frames_per_cycle = 44100 / req["f"]
    last = []
    legs = []
    for leg, start in enumerate(starts(p)):
        phi = start - math.floor(start)
        level = before_zero
        for x in toggles:
            if x <= phi:
                level = not level
        edges = comparison.pending[leg]
        if comparison.last is None:
            comparison.base[leg] = 5000 if level else 0
        elif (comparison.last[leg][0] > 0) != level:
            edges.append(edge(0.0, level))
        c = 0
        while True:
            t = None
            for x in toggles:
                if c == 0 and x <= phi:
                    continue
                t = ((c + x) - phi) * frames_per_cycle
                if t >= FRAMES:
                    break
                level = not level
                edges.append(edge(t, level))
            if t is not None and t >= FRAMES:
                break
            c += 1
        last.append((1.0 if level else -1.0, -1.0))
        legs.append(comparison.render(leg, edges))
    comparison.last = last
    return legs


# --- three-level legs ----------------------------------------------------------------

SUB_LEGS = {"unipolar": ((0.5, 0.5), (0.5, -0.5)), "dipolar": ((1, -0.5), (1, 0.5))}


def mapped(pieces, k, d):
    return [Piece(pc.begin, pc.end, pc.c0 * k + d, pc.c1 * k + d, pc.slope * k, pc.held) for pc in pieces]


def three_level_tick(subs, req, p, pieces_of_leg, scheme):
    """Each leg the mean of two sub-legs, each a two-level comparison against its mapped carrier."""
    halves = []
    for sub, (k, d) in zip(subs, SUB_LEGS[scheme]):
        halves.append(sub.tick(req, p, lambda leg, start: mapped(pieces_of_leg(leg, start), k, d)))
    return [[(a + b) * 0.5 for a, b in zip(la, lb)] for la, lb in zip(*halves)]
