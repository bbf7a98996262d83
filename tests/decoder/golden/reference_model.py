#!/usr/bin/env python3
"""Independent model of the block decode, used to derive the golden vectors in golden_vectors_test.cpp.

It is written from the written description of the signal chain only (coefficient tables and carrier tables
typed in from the published values, every wrapping step spelled out with explicit masks), shares no code with
the C++ decoder, and is slow on purpose: clarity over speed. Run it to regenerate the constants:

    python3 tests/decoder/golden/reference_model.py

The input signal is made from integers only (a rounded sine table and integer phase accumulators), so the C++
test can rebuild exactly the same bytes.
"""
import math
import struct

M32 = 0xFFFFFFFF
M64 = 0xFFFFFFFFFFFFFFFF


def s32(v):
    v &= M32
    return v - (1 << 32) if v & 0x80000000 else v


def s64(v):
    v &= M64
    return v - (1 << 64) if v & (1 << 63) else v


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def q16(text):
    return int(f32(float(text)) * 65536.0)  # int() truncates toward zero


CBP_HALF = "0.000421173987 -0.00123379193 0.00580402464 -0.000564340269 -0.0102040069 0.00294508343 " \
           "-0.00514722802 0.0375014655 -0.0222364888 -0.0349347815 0.00896548387 0.000677973789 " \
           "0.167080343 -0.209737971 -0.144683301 0.412519693".split()
LP_HALF = "-0.00413931068 0.00230314815 0.00538064865 0.00705799181 0.00450349413 -0.00247998559 " \
          "-0.0102824084 -0.0130130583 -0.00646354072 0.00784958433 0.0217254627 0.0241557471 0.0086398134 " \
          "-0.0203340985 -0.0463931896 -0.0479983278 -0.0101523902 0.0652315244 0.156831071 0.231795743 " \
          "0.260700703".split()
DISC_HALF = "0.00047722779 0.00251237932 0.00219222414 0.000818645349 -0.00260618376 -0.00626868941 " \
            "-0.00739029469 -0.00355267222 0.00507587567 0.0145912282 0.0184783787 0.0111375609 " \
            "-0.00775734475 -0.030708978 -0.0438766442 -0.0328173041 0.0098458631 0.0787909701 0.155878857 " \
            "0.216428205 0.239364088".split()


def symmetric(half):
    return half + half[-2::-1]


CBP = [q16(v) for v in symmetric(CBP_HALF)]
LP = [q16(v) for v in symmetric(LP_HALF)]
DISC = [q16(v) for v in symmetric(DISC_HALF)]
HP = [q16(v) for v in ["1.99537206", "-0.995382667", "1", "-2", "1"]]
COS = [32768, -12539, -23170, 30273, 0, -30273, 23170, 12539, -32768, 12539, 23170, -30273, 0, 30273, -23170, -12539]
SIN = [0, 30273, -23170, -12539, 32768, -12539, -23170, 30273, 0, -30273, 23170, 12539, -32768, 12539, 23170, -30273]
RIAA = [(10038, 12691, 14474, 22310), (12122, 8522, 0, 18065), (14336, 4095, -14635, 14527),
        (16610, -453, -25762, 11628)]
ANRS = [(796, 31174, 63635, 56209), (1002, 30763, 63046, 55597), (1259, 30248, 62252, 54898),
        (1581, 29604, 61174, 54093), (1982, 28802, 59695, 53158), (2481, 27805, 57655, 52057),
        (3097, 26572, 54823, 50742), (3857, 25052, 50886, 49145), (4789, 23188, 45432, 47165),
        (5927, 20912, 37958, 44649), (7313, 18141, 27952, 41350), (9004, 14759, 15133, 36853),
        (11090, 10587, 0, 30419), (13738, 5291, -15110, 20724), (17167, -1566, -24874, 6553)]
assert sum(CBP) == 122 and sum(LP) == 66135 and sum(DISC) == 65652 and HP == [130768, -65233, 65536, -131072, 65536]


class Fir:
    def __init__(self, taps):
        self.taps, self.hist = taps, []

    def process(self, x):
        self.hist.insert(0, x)
        del self.hist[len(self.taps):]
        return s32(sum(h * t for h, t in zip(self.hist, self.taps)))


class Biquad:
    def __init__(self):
        self.w1 = self.w2 = 0

    def process(self, x, a1, a2, b0, b1, b2):
        v = s32(x << 16)
        w = s64(v + a1 * self.w1 + a2 * self.w2) >> 16
        out = s64(b0 * w + b1 * self.w1 + b2 * self.w2)
        self.w2, self.w1 = self.w1, w
        return s32(out >> 16)


class Peaking:
    def __init__(self, bands):
        self.bands = bands
        self.state = [[0, 0, 0, 0] for _ in bands]  # x1, x2, y1, y2

    def process(self, x):
        for (alpha, beta, gamma, mu), st in zip(self.bands, self.state):
            x1, x2, y1, y2 = st
            y = s64(alpha * (x - x2) + gamma * y1 - beta * y2) >> 15
            st[:] = [x, x1, y, y1]
            r = s64(s32(mu - 65536) * y) >> 16
            x = s32(x + r)
        return x


class Channel:
    def __init__(self):
        self.bp, self.lpi, self.lpq = Fir(CBP), Fir(LP), Fir(LP)
        self.slp, self.dlp = Fir(LP), Fir(DISC)
        self.dhp, self.shp = Biquad(), Biquad()
        self.riaa, self.anrs = Peaking(RIAA), Peaking(ANRS)
        self.delay = [0] * 31
        self.last_phase = 0


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def meter_term(v):
    mag = s32(-v) if v < 0 else v
    return trunc_div(s32(trunc_div(mag, 96000) * 500), 1000)


def decode(channels, frames, controls):
    t, g, sep = controls
    meters, carrier_seen, out = [0, 0, 0, 0], False, bytearray(len(frames) * 12)
    for i, frame in enumerate(frames):
        ck, sk = COS[i % 16], SIN[i % 16]
        for c, ch in enumerate(channels):
            x = s32(frame[c] * 256 << g) >> 16
            a = ch.bp.process(x) >> 16
            fi = ch.lpi.process(s32(a * ck) >> 16)
            fq = ch.lpq.process(s32(a * sk) >> 16)
            p = s32((fi >> 16) * (fi >> 16) + (fq >> 16) * (fq >> 16))
            if p > t * t:
                r = f32(math.atan2(f32(fi), f32(fq)))
                phase = int(32768.0 * r / 3.141592653589793)
                carrier_seen = True
            else:
                phase = ch.last_phase
            d = phase - ch.last_phase
            ch.last_phase = phase
            if d > 32768:
                d -= 65536
            if d < -32768:
                d += 65536
            d1 = ch.dlp.process(d)
            d2 = s32(ch.dhp.process(d1 >> 16, *HP) << 16)
            diff = s32(ch.anrs.process(d2) << 2)
            s1 = ch.slp.process(x)
            s2 = s32(ch.shp.process(s1 >> 16, *HP) << 16)
            s3 = ch.riaa.process(s2)
            k = ch.delay.pop(0)
            ch.delay.append(s3)
            front, rear = s32(sep[c] * k + diff), s32(sep[c] * k - diff)
            for slot, v in ((c, front), (2 + c, rear)):
                out[12 * i + 3 * slot:12 * i + 3 * slot + 3] = ((v & M32) >> 8).to_bytes(3, "little")
            meters[2 * c] = s32(meters[2 * c] + meter_term(front))
            meters[2 * c + 1] = s32(meters[2 * c + 1] + meter_term(rear))
    return out, meters, carrier_seen


# --- the input signal, integers only (the C++ test rebuilds it the same way) ---
SINE_BITS = 12
SINE = [round(math.sin(2 * math.pi * k / (1 << SINE_BITS)) * 32767) for k in range(1 << SINE_BITS)]


def sine(phase):  # phase: unsigned 32-bit, a full turn is 2^32
    return SINE[phase >> (32 - SINE_BITS)]


def golden_input(frames):
    """Left: a 440 Hz sum tone plus a 30 kHz carrier, FM by +-3.5 kHz at 700 Hz, which drops out for frames
    30000..32999. Right: noise from a 32-bit LCG under a carrier FM by a 1.3 kHz tone, loud enough that a
    pre-gain of 8 wraps."""
    audio_step, fm_step_l, fm_step_r = (440 << 32) // 96000, (700 << 32) // 96000, (1300 << 32) // 96000
    carrier_step = (30000 << 32) // 96000
    dev_l, dev_r = (3500 << 32) // 96000, (6000 << 32) // 96000
    pa = pl = pr = cl = cr = 0
    lcg = 12345
    out = []
    for i in range(frames):
        cl = (cl + carrier_step + (dev_l * sine(pl) >> 15)) & M32
        cr = (cr + carrier_step + (dev_r * sine(pr) >> 15)) & M32
        carrier_l = 0 if 30000 <= i < 33000 else sine(cl) * 12
        left = sine(pa) * 96 + carrier_l
        lcg = (lcg * 1664525 + 1013904223) & M32
        right = (s32(lcg) >> 12) + sine(cr) * 40
        out.append((left, right))
        pa, pl, pr = (pa + audio_step) & M32, (pl + fm_step_l) & M32, (pr + fm_step_r) & M32
    return out


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & M64
    return h


BLOCKS = [(24000, (10, 0, (50, 70))), (24000, (30, 3, (100, 0))), (5000, (0, 8, (100, 100)))]

if __name__ == "__main__":
    frames = golden_input(sum(n for n, _ in BLOCKS))
    channels = [Channel(), Channel()]
    start = 0
    for n, controls in BLOCKS:
        out, meters, carrier = decode(channels, frames[start:start + n], controls)
        print(f"{{{n}, {{{controls[0]}, {controls[1]}, {{{controls[2][0]}, {controls[2][1]}}}}}, "
              f"0x{fnv1a64(out):016X}ull, {{{', '.join(map(str, meters))}}}, {'true' if carrier else 'false'}, "
              f"{{{channels[0].last_phase}, {channels[1].last_phase}}}}},")
        start += n
