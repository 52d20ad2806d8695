// One equaliser path in the module: the host library's live equaliser for
// settings of one block (ten sections), its chain of instances for more.
// Used by the Equalizer and by the AudioWorklet processor; nothing here
// allocates after create().
import { BypassFade, BypassOn, ParamBypass, ParamPrecision, ParamRampTimeMs, SettingsMaxWords } from './wasm.js';

export const PRECISIONS = { single: 0, double: 1 };

export class Path {
  // bits 16, 24 or 32; interleaved true/false; blocks: Float32Array settings blocks.
  // chained: a chain even for one block (default: a chain for more than one).
  constructor(m, bits, interleaved, rate, { precision = 0, blocks, bypass = false, fadeMs, crossfadeMs, chained }) {
    this.m = m;
    this.chained = chained ?? blocks.length > 1;
    this.words = m._malloc(4 * SettingsMaxWords * 4 + 16 + 16);
    if (!this.words) throw new RangeError('stereq: out of WebAssembly memory');
    this.list = this.words + 4 * SettingsMaxWords * 4;
    this.value = this.list + 16;
    const il = interleaved ? 1 : 0;
    this.handle = this.chained ? m._StereqChainCreate(bits, il, rate) : m._StereqLiveCreate(bits, il, rate);
    if (!this.handle) {
      m._free(this.words);
      throw new RangeError('stereq: the equaliser could not be created for this format and rate');
    }
    try {
      if (precision) this.param(ParamPrecision, precision, 'precision refused');
      if (fadeMs !== undefined && fadeMs !== null) {
        if (this.chained) this.param(ParamRampTimeMs, fadeMs | 0, 'fade time refused');
        else m._StereqLiveSetRampTimeMs(this.handle, fadeMs | 0);
      }
      if (crossfadeMs !== undefined && crossfadeMs !== null && !this.chained) {
        m._StereqLiveSetCrossfadeMs(this.handle, crossfadeMs);
      }
      this.upload(blocks, false);
      if (bypass) this.bypass(true, false);
    } catch (e) {
      this.free();
      throw e;
    }
  }

  stage(blocks) {
    const m = this.m;
    blocks.forEach((b, i) => {
      const at = (this.words >> 2) + i * SettingsMaxWords;
      m.HEAPF32.fill(0, at, at + SettingsMaxWords);
      m.HEAPF32.set(b, at);
      m.HEAP32[(this.list >> 2) + i] = this.words + 4 * i * SettingsMaxWords;
    });
  }

  // New settings: smooth (the live equaliser's crossfade) or a plain upload.
  upload(blocks, smooth) {
    const m = this.m;
    this.stage(blocks);
    let status;
    if (this.chained) status = m._StereqChainSetSettings(this.handle, this.list, blocks.length);
    else status = (smooth ? m._StereqLiveSetSettings : m._StereqLiveUploadNow)(this.handle, this.words);
    if (status !== 0) throw new RangeError('stereq: the equaliser refused the settings');
  }

  param(id, value, what) {
    const m = this.m;
    m.HEAPU32[this.value >> 2] = value >>> 0;
    const status = this.chained
      ? m._StereqChainSetEngineParam(this.handle, id, this.value)
      : m._StereqLiveSetEngineParam(this.handle, id, this.value);
    if (status !== 0) throw new RangeError(`stereq: ${what} (engine status ${status})`);
  }

  bypass(on, fade) {
    const flags = (on ? BypassOn : 0) | (fade ? BypassFade : 0);
    if (this.chained) this.param(ParamBypass, flags, 'bypass refused');
    else this.m._StereqLiveSetBypass(this.handle, flags);
  }

  get bypassed() {
    return this.chained ? null : this.m._StereqLiveGetBypass(this.handle) === 1;
  }

  get busy() {
    return !this.chained && this.m._StereqLiveBusy(this.handle) === 1;
  }

  // Pointers into the module: an interleaved buffer, or an array of two channel pointers.
  process(input, output, frames) {
    const m = this.m;
    const status = this.chained
      ? m._StereqChainProcess(this.handle, input, output, frames)
      : m._StereqLiveProcess(this.handle, input, output, frames);
    if (status !== 0) throw new RangeError(`stereq: processing refused (status ${status})`);
  }

  reset() {
    if (!this.chained) this.m._StereqLiveReset(this.handle);
  }

  free() {
    const m = this.m;
    if (this.handle) {
      if (this.chained) m._StereqChainFree(this.handle);
      else m._StereqLiveFree(this.handle);
    }
    if (this.words) m._free(this.words);
    this.handle = 0;
    this.words = 0;
  }
}

// The live equaliser's crossfade curve (a raised cosine over `length`
// frames, the incoming path's gain at frame k), for the switches to and
// from chains that happen outside it.
export function crossfadeGain(k, length) {
  if (k >= length) return 1;
  return Math.fround(0.5 - 0.5 * Math.cos((Math.PI * (k + 1)) / (length + 1)));
}

// outgoing (1 - g) + incoming g, as the live equaliser mixes: float samples
// in float arithmetic, integers rounded to the nearest and clipped.
export function mixSample(outgoing, incoming, g, bits) {
  const f = Math.fround;
  const v = f(f(outgoing * f(1 - g)) + f(incoming * g));
  if (bits === 32) return v;
  const top = bits === 16 ? 32767 : 8388607;
  const r = Math.floor(f(v + 0.5));
  return r > top ? top : r < -top - 1 ? -top - 1 : r;
}
