"""Plot a preset's response, from the sections the library runs, to a PNG.

    python3 plot_response.py ParametricEQ.txt response.png [RATE]
"""
import sys

import matplotlib.pyplot as plt
import numpy as np

import stereq

preset, png = sys.argv[1], sys.argv[2]
rate = int(sys.argv[3]) if len(sys.argv) > 3 else 48000

eq = stereq.Equalizer(rate, preset=preset)
freqs = np.geomspace(10, rate / 2, 800)
h = eq.response(freqs)  # complex: exact, from the sections the engine runs

fig, (mag, phase) = plt.subplots(2, 1, sharex=True, figsize=(8, 6))
mag.semilogx(freqs, 20 * np.log10(np.abs(h)))
mag.set_ylabel("gain (dB)")
mag.set_title(f"{preset} at {rate} Hz: {eq.settings.sections} sections")
phase.semilogx(freqs, np.degrees(np.angle(h)))
phase.set_ylabel("phase (degrees)")
phase.set_xlabel("frequency (Hz)")
for axes in (mag, phase):
    axes.grid(True, which="both", alpha=0.3)
fig.tight_layout()
fig.savefig(png, dpi=100)
print(f"wrote {png}")
