// stereq for the web: the engine and host library as WebAssembly.
//
//   import { load } from 'stereq';
//   const stereq = await load();
//   const eq = new stereq.Equalizer(48000, { preset: text, name: 'HD 650.txt' });
//   const y = eq.process(x);
import { makeEqualizer } from './equalizer.js';
import { makeCreateNode } from './node.js';
import { PRECISIONS } from './path.js';
import { DEFAULT_Q, FILTER_KINDS, Host, PRESET_CHANNEL_LEFT, PRESET_CHANNEL_RIGHT, PRESET_SHELVES_AS_CENTRE,
  PRESET_SKIP_UNSUPPORTED, StereqError } from './host.js';
import { hasSimd, instantiate } from './wasm.js';

export { StereqError, hasSimd };
export const version = '0.1.0';

const isNode = typeof process === 'object' && typeof process.versions?.node === 'string';

/** The URL of a build's .wasm file inside the package (simd: the SIMD128 build). */
export function wasmUrl(simd = hasSimd()) {
  return new URL(simd ? '../dist/stereq-wasm-simd.wasm' : '../dist/stereq-wasm.wasm', import.meta.url);
}

async function readBytes(url) {
  if (isNode && url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return new Uint8Array(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`stereq: ${url} could not be loaded (HTTP ${response.status})`);
  return new Uint8Array(await response.arrayBuffer());
}

function flagsOf({ shelvesAsCentre = false, skipUnsupported = false, channel } = {}) {
  if (channel !== undefined && channel !== 'left' && channel !== 'right') {
    throw new RangeError(`channel ${JSON.stringify(channel)}: 'left' or 'right'`);
  }
  return (shelvesAsCentre ? PRESET_SHELVES_AS_CENTRE : 0) | (skipUnsupported ? PRESET_SKIP_UNSUPPORTED : 0) |
    (channel === 'left' ? PRESET_CHANNEL_LEFT : 0) | (channel === 'right' ? PRESET_CHANNEL_RIGHT : 0);
}

function checkRate(rate) {
  if (typeof rate !== 'number' || !(rate >= 1 && rate <= 768000)) throw new RangeError(`rate ${rate}: 1 to 768000 Hz`);
  return rate;
}

/**
 * Compiles and starts the WebAssembly module (once per call; keep the result).
 * options.simd: true/false to choose the build (default: SIMD128 where the runtime has it);
 * options.wasm: the .wasm bytes or a URL, where the package's own file cannot be read.
 */
export async function load(options = {}) {
  const simd = options.simd ?? hasSimd();
  const source = options.wasm ?? wasmUrl(simd);
  const bytes = source instanceof URL || typeof source === 'string' ? await readBytes(new URL(source, import.meta.url))
    : new Uint8Array(source);
  const { default: factory } = await (simd ? import('../dist/stereq-wasm-simd.js') : import('../dist/stereq-wasm.js'));
  const compiled = await WebAssembly.compile(bytes);
  const m = await instantiate(factory, compiled);
  const host = new Host(m);
  const Equalizer = makeEqualizer(host);

  function readPreset(text, name = 'preset', opts = {}) {
    const preset = host.readPreset(text, name, [], flagsOf(opts));
    try {
      return host.describe(preset);
    } finally {
      m._StereqPresetFree(preset);
    }
  }

  function convert(text, name = 'preset', format = 'eqtext', opts = {}) {
    const rate = checkRate(opts.rate ?? 48000);
    const preset = host.readPreset(text, name, [], flagsOf(opts));
    try {
      return host.write(preset, format, rate);
    } finally {
      m._StereqPresetFree(preset);
    }
  }

  function fit(text, opts = {}) {
    const { filters = 10, rate = 48000, name = 'preset' } = opts;
    if (!Number.isInteger(filters) || filters < 1 || filters > 40) throw new RangeError(`filters ${filters}: 1 to 40`);
    checkRate(rate);
    const preset = m._StereqPresetCreate();
    if (!preset) throw new RangeError('StereqPresetCreate: out of memory');
    const t = host.bytes(text);
    const n = host.bytes(name);
    try {
      const out = host.scratch + 16;
      host.check('StereqPresetFitText',
        m._StereqPresetFitText(preset, t.p, t.length, n.p, filters, rate, out, out + 8, host.error, 2048), name);
      const maxDb = m.HEAPF64[out >> 3];
      const rmsDb = m.HEAPF64[(out >> 3) + 1];
      return { preset: host.write(preset, 'eqtext', rate), maxDb, rmsDb, ...host.describe(preset) };
    } finally {
      host.free(t.p);
      host.free(n.p);
      m._StereqPresetFree(preset);
    }
  }

  const stereq = {
    Equalizer,
    readPreset,
    convert,
    fit,
    StereqError,
    FILTER_KINDS: Object.keys(FILTER_KINDS),
    DEFAULT_Q,
    simd,
    version,
    /** The .wasm bytes this instance runs and the compiled module, for an AudioWorklet (see createNode). */
    wasmBytes: bytes,
    wasmModule: compiled,
    /** What the equaliser runs for presets or bands at a rate: { uploads, blocks, sections } (docs/web.md). */
    settings: (rate, { precision = 'single', ...opts } = {}) => {
      if (!(precision in PRECISIONS)) throw new RangeError(`precision ${JSON.stringify(precision)}: 'single' or 'double'`);
      return host.settings(checkRate(rate), opts, PRECISIONS[precision]);
    },
    /** The emscripten module: the C functions of stereq.h and stereq_host.h as _Name, and HEAP views. */
    module: m,
  };
  /** An AudioWorkletNode running the equaliser in a context (see docs/web.md). */
  stereq.createNode = makeCreateNode(stereq);
  return stereq;
}
