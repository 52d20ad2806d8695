// The engine's golden streams (tests/api/golden_test.cpp, ProcessedStreams
// and ProcessedStreamsInDoubleMode) computed through a loaded package's
// module: the same calls, the same pseudo-random input, the same FNV-1a hash.
// Runs in Node and in browsers.
export const GOLDEN = {
  single: { '16,0': 5056720214875385436n, '16,1': 383745919899277730n, '24,0': 16305623667970925820n,
    '24,1': 12320500271041939048n, '32,0': 974905006436121285n, '32,1': 9165862978747841451n },
  double: { '16,0': 6126837360035695064n, '16,1': 1216895580612170286n, '24,0': 1237392759122476615n,
    '24,1': 5857220261707628979n, '32,0': 17292974551264887803n, '32,1': 7581394204556215656n },
};

const MASK = (1n << 64n) - 1n;

// xorshift64, as TestRandom.
class TestRandom {
  constructor(seed) {
    this.state = (BigInt(seed) * 0x9E3779B97F4A7C15n + 1n) & MASK;
  }
  next() {
    let s = this.state;
    s ^= (s << 13n) & MASK;
    s ^= s >> 7n;
    s ^= (s << 17n) & MASK;
    this.state = s;
    return s;
  }
  uniform(lo, hi) {
    const f = Math.fround;
    const r = f(Number(this.next() >> 11n) / 9007199254740992);
    return f(f(lo) + f(f(f(hi) - f(lo)) * r));
  }
}

// FNV-1a over bytes, in two 32-bit halves (BigInt per byte is slow).
class Fnv {
  constructor() {
    // The suite's starting value, 1469598103934665603.
    this.hi = 0x14650fb0;
    this.lo = 0x739d0383;
  }
  add(bytes) {
    let { hi, lo } = this;
    for (let i = 0; i < bytes.length; i++) {
      lo ^= bytes[i];
      // times 0x100000001b3 = 2^40 + 0x1b3
      const l = lo >>> 0;
      const a = l * 0x1b3;
      const newLo = a >>> 0;
      const carry = Math.floor(a / 4294967296);
      hi = ((hi >>> 0) * 0x1b3 + carry + ((l << 8) >>> 0)) >>> 0;
      lo = newLo;
    }
    this.hi = hi;
    this.lo = lo;
  }
  get value() {
    return (BigInt(this.hi >>> 0) << 32n) | BigInt(this.lo >>> 0);
  }
}

const ParamEqSettings = 0x10010080;
const ParamBypass = 0x10010040;
const ParamPrecision = 0x10010090;

function streamHash(m, bits, layout, doublePrecision) {
  const e = m._InitEffect(bits, 2, layout, 44100);
  if (!e) throw new Error('InitEffect failed');
  const scratch = m._malloc(4096);
  const setWords = (words) => {
    m.HEAPF32.set(words, scratch >> 2);
    return m._SetParam(e, ParamEqSettings, scratch);
  };
  const setU32 = (id, v) => {
    m.HEAPU32[scratch >> 2] = v >>> 0;
    return m._SetParam(e, id, scratch);
  };
  const check = (status) => {
    if (status !== 0) throw new Error(`SetParam returned ${status}`);
  };
  if (doublePrecision) check(setU32(ParamPrecision, 1));
  const bytes = bits / 8;
  const frames = 480;
  const blocks = 40;
  const size = frames * bytes;
  const buf = m._malloc(8 * size + 32);
  const left = buf;
  const right = buf + size;
  const inter = buf + 2 * size;
  const outL = buf + 4 * size;
  const outR = buf + 5 * size;
  const outI = buf + 6 * size;
  const pairs = buf + 8 * size;
  const rng = new TestRandom(bits * 10 + layout);
  const hash = new Fnv();
  const some = [0, 3, 0, 100, 0.7, 6, 17, 1000, 2, -4, 11, 8000, 0.7, 3, 16];
  const coefficients = [0, 2, 1, 0.9, -1.6, 0.72, 1.7, -0.75, 1.2, 0, 0, 0, 0];
  const f32 = new Float32Array(1);
  const u8 = new Uint8Array(f32.buffer);
  for (let b = 0; b < blocks; b++) {
    if (b === 0) check(setWords(some));
    if (b === 10) check(setU32(ParamBypass, 0x10000 | 1));
    if (b === 25) check(setWords(coefficients));
    if (b === 28) check(setU32(ParamBypass, 0x10000));
    for (const [p, length] of [[left, size], [right, size], [inter, 2 * size]]) {
      const heap = m.HEAPU8;
      for (let i = 0; i < length; i += bytes) {
        const v = rng.uniform(-0.9, 0.9);
        if (bits === 32) {
          f32[0] = v;
          heap.set(u8, p + i);
        } else {
          const s = Math.trunc(Math.fround(v * (bits === 16 ? 32767 : 8388607)));
          for (let k = 0; k < bytes; k++) heap[p + i + k] = (s >> (8 * k)) & 0xff;
        }
      }
    }
    if (layout) {
      if (m._Process(inter, outI, e, frames) !== 0) throw new Error('Process failed');
      hash.add(m.HEAPU8.subarray(outI, outI + 2 * size));
    } else {
      m.HEAPU32[pairs >> 2] = left;
      m.HEAPU32[(pairs >> 2) + 1] = right;
      m.HEAPU32[(pairs >> 2) + 2] = outL;
      m.HEAPU32[(pairs >> 2) + 3] = outR;
      if (m._Process(pairs, pairs + 8, e, frames) !== 0) throw new Error('Process failed');
      hash.add(m.HEAPU8.subarray(outL, outL + size));
      hash.add(m.HEAPU8.subarray(outR, outR + size));
    }
  }
  m._free(buf);
  m._free(scratch);
  m._Deallocate(e);
  return hash.value;
}

// { 'single 16,0': [got, want], ... } for every case.
export function goldenStreams(stereq) {
  const results = {};
  for (const mode of ['single', 'double']) {
    for (const key of Object.keys(GOLDEN[mode])) {
      const [bits, layout] = key.split(',').map(Number);
      results[`${mode} ${key}`] = [streamHash(stereq.module, bits, layout, mode === 'double'), GOLDEN[mode][key]];
    }
  }
  return results;
}
