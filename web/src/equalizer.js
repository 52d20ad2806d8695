// The Equalizer: one stereo stream through the host library's live equaliser
// (for more than ten sections on its chain of instances), as the Python
// package's Equalizer does; without changes, the engine's own bytes.
import { realSpectrum } from './fft.js';
import { PRECISIONS, Path } from './path.js';

const CHUNK = 8192; // frames copied into the module at a time
const FORMATS = new Map([[Float32Array, 32], [Int16Array, 16], [Int32Array, 24]]);
const NAMES = { 32: 'Float32Array', 16: 'Int16Array', 24: '24-bit Int32Array' };

function checkRate(rate) {
  if (typeof rate !== 'number' || !Number.isInteger(rate) || rate < 1 || rate > 768000) {
    throw new RangeError(`sampleRate ${rate}: a whole number of Hz from 1 to 768000`);
  }
  return rate;
}

// What a process() argument is: { bits, interleaved, frames, Type }.
function layoutOf(x) {
  if (Array.isArray(x)) {
    if (x.length !== 2) throw new TypeError('planar samples are [left, right]: two typed arrays');
    const [l, r] = x;
    const bits = FORMATS.get(l?.constructor);
    if (!bits || r?.constructor !== l.constructor) {
      throw new TypeError('planar samples: two Float32Arrays, Int16Arrays or Int32Arrays (24-bit) of one type');
    }
    if (l.length !== r.length) throw new RangeError('planar samples: left and right differ in length');
    return { bits, interleaved: false, frames: l.length, Type: l.constructor };
  }
  const bits = FORMATS.get(x?.constructor);
  if (!bits) {
    throw new TypeError('samples: a Float32Array, Int16Array or Int32Array (24-bit) of interleaved stereo, or [left, right]');
  }
  if (x.length % 2 !== 0) throw new RangeError('interleaved stereo samples: an even number of values');
  return { bits, interleaved: true, frames: x.length / 2, Type: x.constructor };
}

function check24(a) {
  for (let i = 0; i < a.length; i++) {
    const v = a[i];
    if (v < -8388608 || v > 8388607) throw new RangeError(`24-bit samples lie from -8388608 to 8388607; sample ${i} is ${v}`);
  }
}

export function makeEqualizer(host) {
  const m = host.m;

  class Equalizer {
    constructor(sampleRate, options = {}) {
      const { preset, name = 'preset', bands, precision = 'single', shelvesAsCentre = false, fadeMs, crossfadeMs } = options;
      this.sampleRate = checkRate(sampleRate);
      if (!(precision in PRECISIONS)) throw new RangeError(`precision ${JSON.stringify(precision)}: 'single' or 'double'`);
      if (fadeMs !== undefined && !(Number.isInteger(fadeMs) && fadeMs >= 0 && fadeMs <= 1000000)) {
        throw new RangeError(`fadeMs ${fadeMs}: a whole number of ms from 0 to 1000000`);
      }
      if (crossfadeMs !== undefined && !(crossfadeMs >= 0 && crossfadeMs <= 1000)) {
        throw new RangeError(`crossfadeMs ${crossfadeMs}: from 0 to 1000 ms`);
      }
      this.precision = precision;
      this._precision = PRECISIONS[precision];
      this._fadeMs = fadeMs;
      this._crossfadeMs = crossfadeMs ?? 20;
      this._shelvesAsCentre = shelvesAsCentre;
      this.settings = host.settings(this.sampleRate, { preset, name, bands, shelvesAsCentre }, this._precision);
      this._bypass = false;
      this._path = null; // the stream's live equaliser once process() starts it
      this._format = null;
      this._buffers = 0;
      this._spectrum = null;
    }

    _open(bits, interleaved, uploads, bypass = this._bypass) {
      return new Path(m, bits, interleaved, this.sampleRate, {
        precision: this._precision, uploads, bypass, fadeMs: this._fadeMs, crossfadeMs: this._crossfadeMs,
      });
    }

    _stream(bits, interleaved) {
      if (this._format && (this._format.bits !== bits || this._format.interleaved !== interleaved)) {
        const had = `${NAMES[this._format.bits]} ${this._format.interleaved ? 'interleaved' : 'planar'}`;
        const now = `${NAMES[bits]} ${interleaved ? 'interleaved' : 'planar'}`;
        throw new TypeError(`this stream is ${had}; ${now} samples need reset() first or another Equalizer`);
      }
      if (!this._path) {
        this._path = this._open(bits, interleaved, this.settings.uploads);
        this._format = { bits, interleaved };
      }
      if (!this._buffers) {
        // Input, output and their channel pointer pairs.
        this._buffers = host.alloc(2 * CHUNK * 8 + 16);
      }
      return this._path;
    }

    /** Equalises x (interleaved stereo typed array, or planar [left, right]) into new arrays of its type. */
    process(x) {
      if (!this._live()) throw new Error('this Equalizer was freed');
      const { bits, interleaved, frames, Type } = layoutOf(x);
      if (bits === 24) {
        if (interleaved) check24(x);
        else x.forEach(check24);
      }
      const path = this._stream(bits, interleaved);
      const y = interleaved ? new Type(x.length) : [new Type(frames), new Type(frames)];
      const size = bits / 8;
      const inAt = this._buffers;
      const outAt = inAt + CHUNK * 8;
      const pairs = outAt + CHUNK * 8;
      for (let done = 0; done < frames; done += CHUNK) {
        const n = Math.min(CHUNK, frames - done);
        this._copyIn(x, interleaved, bits, done, n, inAt);
        if (interleaved) path.process(inAt, outAt, n);
        else path.process(this._pair(pairs, inAt, n * size), this._pair(pairs + 8, outAt, n * size), n);
        this._copyOut(y, interleaved, bits, done, n, outAt);
      }
      return y;
    }

    _pair(p, base, channelBytes) {
      m.HEAPU32[p >> 2] = base;
      m.HEAPU32[(p >> 2) + 1] = base + channelBytes;
      return p;
    }

    _copyIn(x, interleaved, bits, from, n, p) {
      if (bits === 32) {
        if (interleaved) m.HEAPF32.set(x.subarray(2 * from, 2 * (from + n)), p >> 2);
        else {
          m.HEAPF32.set(x[0].subarray(from, from + n), p >> 2);
          m.HEAPF32.set(x[1].subarray(from, from + n), (p >> 2) + n);
        }
      } else if (bits === 16) {
        if (interleaved) m.HEAP16.set(x.subarray(2 * from, 2 * (from + n)), p >> 1);
        else {
          m.HEAP16.set(x[0].subarray(from, from + n), p >> 1);
          m.HEAP16.set(x[1].subarray(from, from + n), (p >> 1) + n);
        }
      } else {
        const u8 = m.HEAPU8;
        const pack = (src, start, count, at) => {
          for (let i = 0; i < count; i++, at += 3) {
            const v = src[start + i];
            u8[at] = v & 0xff;
            u8[at + 1] = (v >> 8) & 0xff;
            u8[at + 2] = (v >> 16) & 0xff;
          }
        };
        if (interleaved) pack(x, 2 * from, 2 * n, p);
        else {
          pack(x[0], from, n, p);
          pack(x[1], from, n, p + 3 * n);
        }
      }
    }

    // Copies n frames of output at p into y at frame `from`.
    _copyOut(y, interleaved, bits, from, n, p) {
      const u8 = m.HEAPU8;
      const channels = interleaved ? [[y, 2 * from, 2 * n]] : [[y[0], from, n], [y[1], from, n]];
      channels.forEach(([dst, start, count], c) => {
        if (bits === 32) dst.set(m.HEAPF32.subarray((p >> 2) + c * n, (p >> 2) + c * n + count), start);
        else if (bits === 16) dst.set(m.HEAP16.subarray((p >> 1) + c * n, (p >> 1) + c * n + count), start);
        else {
          for (let i = 0, q = p + 3 * c * n; i < count; i++, q += 3) {
            dst[start + i] = ((u8[q] | (u8[q + 1] << 8) | (u8[q + 2] << 16)) << 8) >> 8;
          }
        }
      });
    }

    _live() {
      return this.settings !== null;
    }

    /** New bands; smooth: click-free from the next process() call, else a plain upload (may click). */
    setBands(bands, { smooth = true } = {}) {
      this._change(host.settings(this.sampleRate, { bands }, this._precision), smooth);
    }

    /** A preset text in place of the present settings; smooth as for setBands. */
    loadPreset(text, name = 'preset', { smooth = true } = {}) {
      if (typeof text !== 'string' && !(text instanceof Uint8Array)) throw new TypeError('loadPreset needs the preset text');
      this._change(host.settings(this.sampleRate, { preset: text, name, shelvesAsCentre: this._shelvesAsCentre },
        this._precision), smooth);
    }

    _change(next, smooth) {
      this._path?.upload(next.uploads, smooth);
      this.settings = next;
      this._spectrum = null;
    }

    /** Bypass on or off; fade: through the engine's click-free fade, else at once. */
    bypass(on = true, { fade = true } = {}) {
      this._bypass = Boolean(on);
      this._path?.bypass(this._bypass, fade);
    }

    /** The bypass state in force (during a fade it changes at the silence). */
    get bypassed() {
      return this._path ? this._path.bypassed : this._bypass;
    }

    /** True while a click-free change runs or waits. */
    get busy() {
      return Boolean(this._path?.busy);
    }

    /** Clears filter memory and forgets the stream's format; settings and bypass are kept. */
    reset() {
      this._path?.free();
      this._path = null;
      this._format = null;
    }

    /** The settings' impulse response (Float64Array), through a fresh float stream in this precision. */
    impulseResponse(length) {
      if (length === undefined) {
        length = 1;
        while (length < 2.5 * this.sampleRate) length *= 2;
      }
      const probe = this._open(32, true, this.settings.uploads, false);
      const p = host.alloc(8 * length);
      try {
        m.HEAPF32.fill(0, p >> 2, (p >> 2) + 2 * length);
        m.HEAPF32[p >> 2] = 1;
        m.HEAPF32[(p >> 2) + 1] = 1;
        probe.process(p, p, length);
        const h = new Float64Array(length);
        const f = m.HEAPF32;
        for (let i = 0; i < length; i++) h[i] = f[(p >> 2) + 2 * i];
        return h;
      } finally {
        host.free(p);
        probe.free();
      }
    }

    /** The response at freqs (Hz, 0 .. rate/2): { re, im, db, phase }, measured through the engine. */
    response(freqs) {
      const f = Float64Array.from(freqs);
      const half = this.sampleRate / 2;
      for (const v of f) {
        if (!(v >= 0 && v <= half)) throw new RangeError(`freqs must lie between 0 and ${half} Hz (half the rate)`);
      }
      if (!this._spectrum) {
        const h = this.impulseResponse();
        this._spectrum = realSpectrum(h, 4 * h.length);
      }
      const { re: sr, im: si, size } = this._spectrum;
      const bins = sr.length;
      const re = new Float64Array(f.length);
      const im = new Float64Array(f.length);
      const db = new Float64Array(f.length);
      const phase = new Float64Array(f.length);
      for (let i = 0; i < f.length; i++) {
        const pos = (f[i] * size) / this.sampleRate;
        const low = Math.min(Math.floor(pos), bins - 2);
        const t = pos - low;
        re[i] = sr[low] * (1 - t) + sr[low + 1] * t;
        im[i] = si[low] * (1 - t) + si[low + 1] * t;
        db[i] = 20 * Math.log10(Math.max(Math.hypot(re[i], im[i]), 1e-12));
        phase[i] = Math.atan2(im[i], re[i]);
      }
      return { re, im, db, phase };
    }

    /** The highest gain of the settings from 10 Hz to rate/2 (dB, preamp included) and its frequency. */
    peakGain() {
      return host.peakGain(this.settings.blocks, this.sampleRate);
    }

    /** Frees the module memory this equaliser holds; it cannot be used afterwards. */
    free() {
      this.reset();
      if (this._buffers) host.free(this._buffers);
      this._buffers = 0;
      this.settings = null;
    }
  }
  return Equalizer;
}
