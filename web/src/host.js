// Calls into the host library's C functions: memory, strings, errors, and
// presets and bands turned into settings blocks for one rate.
import { SettingsMaxWords } from './wasm.js';

const ERROR_SIZE = 2048;
const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8');

const STATUS_NAMES = { 1: 'invalid', 2: 'refused', 3: 'out of memory', 4: 'engine refused' };

/** A call into the library was refused; `reason` is its message, `line` the preset line it names (or null). */
export class StereqError extends Error {
  constructor(fn, status, reason, line = null) {
    super(`${reason} (${fn} returned status ${status}: ${STATUS_NAMES[status] ?? 'error'})`);
    this.name = 'StereqError';
    this.function = fn;
    this.status = status;
    this.reason = reason;
    this.line = line;
  }
}

// Filter kinds of StereqFilterKind and the short names preset files use.
export const FILTER_KINDS = {
  off: 0, peaking: 1, lowshelf: 2, highshelf: 3, lowpass: 4, highpass: 5, bandpass: 6, notch: 7,
  allpass: 8, lowpass1: 9, highpass1: 10, lowshelf1: 11, highshelf1: 12, allpass1: 13,
};
const KIND_NAMES = Object.fromEntries(Object.entries(FILTER_KINDS).map(([k, v]) => [v, k]));
const ALIASES = {
  pk: 'peaking', peak: 'peaking', ls: 'lowshelf', lsc: 'lowshelf', hs: 'highshelf', hsc: 'highshelf',
  lp: 'lowpass', lpq: 'lowpass', hp: 'highpass', hpq: 'highpass', bp: 'bandpass', no: 'notch',
  ap: 'allpass', gain: 'preamp',
};
export const DEFAULT_Q = 0.707;
// sizeof(StereqUpload): param, words, sections, coefficientForm and the
// block of StereqChannelSettingsMaxWords words.
export const UPLOAD_BYTES = 16 + 4 * (1 + 2 * (2 + 10 * 10));

// The upload of the engine's flat block (pass-through).
function flatUpload() {
  const u = new Uint8Array(UPLOAD_BYTES);
  const w = new DataView(u.buffer);
  w.setUint32(0, 0x10010080, true); // ParamEqSettings
  w.setInt32(4, 3, true);
  w.setFloat32(16, 1, true);
  return u;
}
const FORMATS = { eqtext: 0, camilladsp: 1, easyeffects: 2, pipewire: 3, biquads: 4 };

export const PRESET_SHELVES_AS_CENTRE = 0x1;
export const PRESET_SKIP_UNSUPPORTED = 0x2;
export const PRESET_CHANNEL_LEFT = 0x4;
export const PRESET_CHANNEL_RIGHT = 0x8;

export class Host {
  constructor(m) {
    this.m = m;
    this.error = m._malloc(ERROR_SIZE);
    this.scratch = m._malloc(64); // small out-values (doubles, ints)
    if (!this.error || !this.scratch) throw new Error('stereq: out of memory');
  }

  alloc(bytes) {
    const p = this.m._malloc(Math.max(1, bytes));
    if (!p) throw new RangeError('stereq: out of WebAssembly memory');
    return p;
  }

  free(p) {
    if (p) this.m._free(p);
  }

  // UTF-8 bytes of a string (or the bytes given), copied into the module.
  bytes(text) {
    const data = typeof text === 'string' ? encoder.encode(text) : new Uint8Array(text);
    const p = this.alloc(data.length + 1);
    this.m.HEAPU8.set(data, p);
    this.m.HEAPU8[p + data.length] = 0;
    return { p, length: data.length };
  }

  string(p, max = Infinity) {
    const heap = this.m.HEAPU8;
    let end = p;
    const limit = Math.min(heap.length, p + max);
    while (end < limit && heap[end] !== 0) end++;
    return decoder.decode(heap.subarray(p, end));
  }

  message() {
    return this.string(this.error, ERROR_SIZE);
  }

  check(fn, status, name = null) {
    if (status === 0) return;
    const reason = this.message() || 'refused';
    if (status === 3) throw new RangeError(`${fn}: out of memory`);
    let line = null;
    if (name !== null) {
      const at = reason.indexOf(`${name}:`);
      if (at === 0) {
        const match = /^(\d+)/.exec(reason.slice(name.length + 1));
        if (match) line = Number(match[1]);
      }
    }
    throw new StereqError(fn, status, reason, line);
  }

  double(i) {
    return this.m.HEAPF64[(this.scratch >> 3) + i];
  }

  int(i) {
    return this.m.HEAP32[(this.scratch >> 2) + i];
  }

  // A preset object holding `text` (and string bands), freed by the caller.
  readPreset(text, name, bands = [], flags = 0) {
    const m = this.m;
    const preset = m._StereqPresetCreate();
    if (!preset) throw new RangeError('StereqPresetCreate: out of memory');
    try {
      if (text !== undefined && text !== null) {
        const t = this.bytes(text);
        const n = this.bytes(name);
        try {
          this.check('StereqPresetReadText',
            m._StereqPresetReadText(preset, t.p, t.length, n.p, flags, this.error, ERROR_SIZE), name);
        } finally {
          this.free(t.p);
          this.free(n.p);
        }
      }
      bands.forEach((band, i) => {
        const b = this.bytes(band);
        try {
          this.check('StereqPresetAddBand', m._StereqPresetAddBand(preset, b.p, i + 1, this.error, ERROR_SIZE));
        } finally {
          this.free(b.p);
        }
      });
      return preset;
    } catch (e) {
      m._StereqPresetFree(preset);
      throw e;
    }
  }

  // What the live equaliser runs for a preset object at `rate` and
  // precision (0 single, 1 double): { uploads, blocks, sections }. uploads:
  // StereqPresetUpload's records (per-channel settings, and in double
  // precision sections designed in double), the tool's very uploads;
  // blocks: the plain settings blocks (Float32Arrays), or null for a preset
  // that equalises its channels differently.
  presetSettings(preset, rate, precision) {
    const m = this.m;
    const count = m._StereqPresetUploadCount(preset, rate, precision, this.error, ERROR_SIZE);
    if (count === 0) this.check('StereqPresetUploadCount', 2);
    const record = this.alloc(UPLOAD_BYTES);
    const uploads = [];
    let sections = 0;
    try {
      for (let i = 0; i < count; i++) {
        this.check('StereqPresetUpload', m._StereqPresetUpload(preset, rate, precision, i, record, this.error, ERROR_SIZE));
        sections += m.HEAP32[(record >> 2) + 2];
        uploads.push(m.HEAPU8.slice(record, record + UPLOAD_BYTES));
      }
    } finally {
      this.free(record);
    }
    const blocks = m._StereqPresetChannelsDiffer(preset) ? null : this.presetBlocks(preset, rate).blocks;
    return { uploads, blocks, sections };
  }

  // The settings blocks of a preset object at `rate`: 1 .. 4 Float32Arrays.
  presetBlocks(preset, rate) {
    const m = this.m;
    const count = m._StereqPresetBlockCount(preset, rate, this.error, ERROR_SIZE);
    if (count === 0) this.check('StereqPresetBlockCount', 2);
    const words = this.alloc(4 * SettingsMaxWords);
    const info = this.scratch;
    try {
      const blocks = [];
      let sections = 0;
      for (let b = 0; b < count; b++) {
        this.check('StereqPresetBlockSettings',
          m._StereqPresetBlockSettings(preset, rate, b, words, info, this.error, ERROR_SIZE));
        sections += this.int(0);
        blocks.push(this.words(words));
      }
      return { blocks, sections };
    } finally {
      this.free(words);
    }
  }

  // The words a block's header calls for, copied out of the module.
  words(p) {
    const all = this.m.HEAPF32.subarray(p >> 2, (p >> 2) + SettingsMaxWords);
    const coefficient = all[2] !== 0 || Number.isNaN(all[2]);
    const count = Math.min(10, Math.max(0, Math.ceil(Number.isNaN(all[1]) ? 0 : all[1])));
    return Float32Array.from(all.subarray(0, 3 + (coefficient ? 5 : 4) * count));
  }

  // Filters in preset conventions ({type, freq, gain, q} or [type, freq, gain, q],
  // ['preamp', gain]) as a preset (StereqPresetAddFilters: any number, more
  // than ten run as a chain); freed by the caller.
  filterPreset(bands) {
    const m = this.m;
    const filters = [];
    let preamp = 0;
    bands.forEach((spec, i) => {
      const f = filterFrom(spec, i + 1);
      if (f.type === 'preamp') preamp += f.gain;
      else filters.push({ ...f, index: i + 1 });
    });
    const preset = m._StereqPresetCreate();
    if (!preset) throw new RangeError('StereqPresetCreate: out of memory');
    const array = this.alloc(32 * Math.max(1, filters.length));
    try {
      filters.forEach((f, k) => {
        const at = array + 32 * k;
        m.HEAP32[at >> 2] = FILTER_KINDS[f.type];
        m.HEAPF64[(at + 8) >> 3] = f.freq;
        m.HEAPF64[(at + 16) >> 3] = f.gain;
        m.HEAPF64[(at + 24) >> 3] = f.q;
      });
      const status = m._StereqPresetAddFilters(preset, array, filters.length, preamp, this.error, ERROR_SIZE);
      if (status !== 0) {
        // "filter 3: ..." counts the filters; the caller counts bands.
        const reason = this.message().replace(/^filter (\d+):/, (all, k) => {
          const f = filters[Number(k) - 1];
          return f ? `band ${f.index} (${f.type} at ${f.freq} Hz):` : all;
        });
        if (status === 3) throw new RangeError('StereqPresetAddFilters: out of memory');
        throw new StereqError('StereqPresetAddFilters', status, reason || 'refused');
      }
      return preset;
    } catch (e) {
      m._StereqPresetFree(preset);
      throw e;
    } finally {
      this.free(array);
    }
  }

  // Settings for a preset text and/or bands: { uploads, blocks, sections }
  // (see presetSettings) for precision 0 (single) or 1 (double).
  settings(rate, { preset, name = 'preset', bands, shelvesAsCentre = false } = {}, precision = 0) {
    if (typeof bands === 'string' || (bands && !Array.isArray(bands))) bands = [bands];
    bands = bands ?? [];
    const strings = bands.filter((b) => typeof b === 'string');
    const filters = bands.filter((b) => typeof b !== 'string');
    if (strings.length && filters.length) {
      throw new TypeError("bands: use either strings (the tool's --band syntax) or objects/arrays (preset conventions) in one list, not both");
    }
    if (filters.length) {
      if (preset !== undefined && preset !== null) {
        throw new TypeError('object bands cannot be combined with a preset; write them as --band strings or add them to the preset text');
      }
      const handle = this.filterPreset(filters);
      try {
        return this.presetSettings(handle, rate, precision);
      } finally {
        this.m._StereqPresetFree(handle);
      }
    }
    if ((preset === undefined || preset === null) && strings.length === 0) {
      return { uploads: [flatUpload()], blocks: [Float32Array.of(1, 0, 0)], sections: 0, defaults: true };
    }
    const handle = this.readPreset(preset, name, strings, shelvesAsCentre ? PRESET_SHELVES_AS_CENTRE : 0);
    try {
      return this.presetSettings(handle, rate, precision);
    } finally {
      this.m._StereqPresetFree(handle);
    }
  }

  // Blocks copied into the module, with an array of their pointers: freed by the caller.
  blockPointers(blocks) {
    const m = this.m;
    const list = this.alloc(4 * blocks.length);
    const ptrs = [];
    blocks.forEach((b, i) => {
      const p = this.alloc(4 * SettingsMaxWords);
      m.HEAPF32.fill(0, p >> 2, (p >> 2) + SettingsMaxWords);
      m.HEAPF32.set(b, p >> 2);
      m.HEAP32[(list >> 2) + i] = p;
      ptrs.push(p);
    });
    return { list, ptrs, free: () => { ptrs.forEach((p) => this.free(p)); this.free(list); } };
  }

  peakGain(blocks, rate) {
    if (!blocks) throw new StereqError('StereqSettingsPeakGain', 1, 'the preset equalises its channels differently: no one peak gain');
    const b = this.blockPointers(blocks);
    try {
      const status = this.m._StereqSettingsPeakGain(b.list, blocks.length, rate, this.scratch, this.scratch + 8);
      if (status !== 0) throw new StereqError('StereqSettingsPeakGain', status, 'the settings cannot be evaluated');
      return { db: this.double(0), frequency: this.double(1) };
    } finally {
      b.free();
    }
  }

  // Everything a preset holds, in preset conventions.
  describe(preset) {
    const m = this.m;
    const count = m._StereqPresetFilterCount(preset);
    const filters = [];
    const f = this.alloc(32);
    try {
      for (let i = 0; i < count; i++) {
        const status = m._StereqPresetFilter(preset, i, f, this.error, ERROR_SIZE);
        if (status === 0) {
          filters.push({
            type: KIND_NAMES[m.HEAP32[f >> 2]] ?? 'off',
            freq: m.HEAPF64[(f + 8) >> 3],
            gain: m.HEAPF64[(f + 16) >> 3],
            q: m.HEAPF64[(f + 24) >> 3],
          });
        } else {
          filters.push({ type: null, reason: this.message() });
        }
      }
    } finally {
      this.free(f);
    }
    const warnings = [];
    const text = this.alloc(ERROR_SIZE);
    try {
      const n = m._StereqPresetWarningCount(preset);
      for (let i = 0; i < n; i++) {
        m._StereqPresetWarning(preset, i, text, ERROR_SIZE);
        warnings.push(this.string(text, ERROR_SIZE));
      }
    } finally {
      this.free(text);
    }
    return { filters, preamp: m._StereqPresetPreampDb(preset), warnings };
  }

  write(preset, format, rate) {
    const code = FORMATS[format];
    if (code === undefined) {
      throw new TypeError(`format ${JSON.stringify(format)}: one of ${Object.keys(FORMATS).join(', ')}`);
    }
    const m = this.m;
    let size = 1 << 16;
    for (;;) {
      const text = this.alloc(size);
      const length = this.scratch;
      try {
        this.check('StereqPresetWrite',
          m._StereqPresetWrite(preset, code, rate, text, size, length, 0, 0, this.error, ERROR_SIZE));
        const full = m.HEAPU32[length >> 2];
        if (full < size) return this.string(text, size);
        size = full + 1;
      } finally {
        this.free(text);
      }
    }
  }
}

function number(value, what, index) {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new TypeError(`band ${index}: ${what} must be a finite number, not ${JSON.stringify(value)}`);
  }
  return value;
}

// {type, freq, gain, q} from an object or array band.
function filterFrom(spec, index) {
  let kind;
  let freq;
  let gain;
  let q;
  if (Array.isArray(spec)) {
    if (spec.length < 1 || spec.length > 4) throw new TypeError(`band ${index}: an array is [type, freq, gain, q]`);
    [kind, freq, gain, q] = spec;
    if (typeof kind === 'string' && (ALIASES[kind.toLowerCase()] ?? kind.toLowerCase()) === 'preamp') {
      if (spec.length !== 2) throw new TypeError(`band ${index}: a preamp is ['preamp', gainDb]`);
      return { type: 'preamp', gain: number(spec[1], 'gain', index) };
    }
  } else if (spec && typeof spec === 'object') {
    const unknown = Object.keys(spec).filter((k) => !['type', 'freq', 'gain', 'q'].includes(k));
    if (unknown.length) throw new TypeError(`band ${index}: unknown key(s) ${unknown.join(', ')}; use type, freq, gain, q`);
    ({ type: kind, freq, gain, q } = spec);
  } else {
    throw new TypeError(`band ${index}: a band is a string, an object or an array`);
  }
  if (typeof kind !== 'string') throw new TypeError(`band ${index}: type must be a name such as 'peaking'`);
  const name = ALIASES[kind.toLowerCase()] ?? kind.toLowerCase();
  gain = gain ?? 0;
  if (name === 'preamp') return { type: 'preamp', gain: number(gain, 'gain', index) };
  if (!(name in FILTER_KINDS)) {
    throw new TypeError(`band ${index}: unknown type ${JSON.stringify(kind)}; one of ${Object.keys(FILTER_KINDS).join(', ')} or preamp`);
  }
  if ((freq === undefined || freq === null) && name !== 'off') {
    throw new TypeError(`band ${index}: ${name} needs a frequency (freq)`);
  }
  return {
    type: name,
    freq: freq === undefined || freq === null ? 0 : number(freq, 'freq', index),
    gain: number(gain, 'gain', index),
    q: number(q ?? DEFAULT_Q, 'q', index),
  };
}
