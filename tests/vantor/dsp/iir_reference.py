#!/usr/bin/python3
"""Reference IIR designs from scipy for the vantor IIR tests.

Run by iir_test at test time (Debian's python3-scipy). Prints one record per
line, space separated:

  bessel_poles ORDER RE IM ...      scipy's unit-delay Bessel prototype poles
  smoother FS B0 B1 B2 A1 A2        30 Hz matched-z Bessel low-pass
  step FS N Y0 ... Y(N-1)           its response to a unit step from rest
  design NAME TYPE ORDER FC FS RIPPLE STOP COUNT (F RE IM)*COUNT
                                    scipy's digital design, response at F
                                    (cycles per sample) divided by the
                                    magnitude at DC (low-pass) or Nyquist
                                    (high-pass), keeping its sign
"""
import numpy as np
from scipy import signal


def fmt(x):
    return repr(float(x))


def bessel_prototype(order):
    _, p, _ = signal.bessel(order, 1.0, analog=True, norm="delay", output="zpk")
    return sorted(p, key=lambda c: (round(c.real, 9), round(c.imag, 9)))


def matched_bessel(order, fc, fs):
    # The engine keeps its prototype poles to four decimals; round scipy's
    # the same way so that the comparison below can be tight.
    poles = np.round(np.array(bessel_prototype(order)), 4)
    zp = np.exp(poles * 2.0 * np.pi * fc / fs)
    b = np.real(np.poly(-np.ones(order)))
    a = np.real(np.poly(zp))
    b = b * (np.sum(a) / np.sum(b))  # unit gain at DC
    return b, a


def main():
    out = []
    for order in range(2, 9):
        p = bessel_prototype(order)
        out.append("bessel_poles %d %s" % (order, " ".join("%s %s" % (fmt(c.real), fmt(c.imag)) for c in p)))

    for fs in (44100.0, 48000.0, 96000.0):
        b, a = matched_bessel(2, 30.0, fs)
        out.append("smoother %s %s" % (fmt(fs), " ".join(fmt(v) for v in (b[0], b[1], b[2], a[1], a[2]))))
        n = 4000
        y = signal.lfilter(b, a, np.ones(n))
        out.append("step %s %d %s" % (fmt(fs), n, " ".join(fmt(v) for v in y)))

    freqs = np.array([0.0, 0.001, 0.01, 0.03, 0.05, 0.08, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.49, 0.5])
    cases = []
    for btype in ("lowpass", "highpass"):
        for order in (1, 2, 3, 4):
            cases.append(("butterworth", btype, order, 0.0, 0.0))
            cases.append(("chebyshev1", btype, order, 1.0, 0.0))
            cases.append(("chebyshev2", btype, order, 0.0, 40.0))
    fs, fc = 48000.0, 3000.0
    for name, btype, order, ripple, stop in cases:
        if name == "butterworth":
            z, p, k = signal.butter(order, fc, btype=btype, fs=fs, output="zpk")
        elif name == "chebyshev1":
            z, p, k = signal.cheby1(order, ripple, fc, btype=btype, fs=fs, output="zpk")
        else:
            z, p, k = signal.cheby2(order, stop, fc, btype=btype, fs=fs, output="zpk")
        _, h = signal.freqz_zpk(z, p, k, worN=2.0 * np.pi * freqs)
        _, ref = signal.freqz_zpk(z, p, k, worN=[0.0 if btype == "lowpass" else np.pi])
        h = h / abs(ref[0])
        items = " ".join("%s %s %s" % (fmt(f), fmt(v.real), fmt(v.imag)) for f, v in zip(freqs, h))
        out.append("design %s %s %d %s %s %s %s %d %s" % (name, btype, order, fmt(fc), fmt(fs), fmt(ripple),
                                                         fmt(stop), len(freqs), items))
    print("\n".join(out))


if __name__ == "__main__":
    main()
