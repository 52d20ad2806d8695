// One stream in the module: the host library's live equaliser, which runs
// settings of up to four blocks (ten sections each; more than one on a chain
// of instances) and changes between any of them click-free. Used by the
// Equalizer and by the AudioWorklet processor; nothing here allocates after
// the constructor.
import { BypassFade, BypassOn, ChainMaxBlocks, ParamPrecision } from './wasm.js';

// sizeof(StereqUpload) (see host.js).
const UPLOAD_BYTES = 16 + 4 * (1 + 2 * (2 + 10 * 10));

export const PRECISIONS = { single: 0, double: 1 };

export class Path {
  // bits 16, 24 or 32; interleaved true/false; uploads: StereqUpload records
  // (Uint8Arrays) made for this precision.
  constructor(m, bits, interleaved, rate, { precision = 0, uploads, bypass = false, fadeMs, crossfadeMs }) {
    this.m = m;
    this.records = m._malloc(UPLOAD_BYTES * ChainMaxBlocks + 8);
    if (!this.records) throw new RangeError('stereq: out of WebAssembly memory');
    this.value = this.records + UPLOAD_BYTES * ChainMaxBlocks;
    this.handle = m._StereqLiveCreate(bits, interleaved ? 1 : 0, rate);
    if (!this.handle) {
      m._free(this.records);
      throw new RangeError('stereq: the equaliser could not be created for this format and rate');
    }
    try {
      if (precision) {
        m.HEAPU32[this.value >> 2] = precision;
        const status = m._StereqLiveSetEngineParam(this.handle, ParamPrecision, this.value);
        if (status !== 0) throw new RangeError(`stereq: precision refused (engine status ${status})`);
      }
      if (fadeMs !== undefined && fadeMs !== null) m._StereqLiveSetRampTimeMs(this.handle, fadeMs | 0);
      if (crossfadeMs !== undefined && crossfadeMs !== null) m._StereqLiveSetCrossfadeMs(this.handle, crossfadeMs);
      this.upload(uploads, false);
      if (bypass) this.bypass(true, false);
    } catch (e) {
      this.free();
      throw e;
    }
  }

  // New settings: smooth (the live equaliser's settled crossfade) or a plain upload.
  upload(uploads, smooth) {
    const m = this.m;
    if (uploads.length < 1 || uploads.length > ChainMaxBlocks) throw new RangeError('stereq: 1 to 4 uploads');
    uploads.forEach((u, i) => m.HEAPU8.set(u, this.records + i * UPLOAD_BYTES));
    const set = smooth ? m._StereqLiveSetUploads : m._StereqLiveUploadsNow;
    if (set(this.handle, this.records, uploads.length) !== 0) throw new RangeError('stereq: the equaliser refused the settings');
  }

  bypass(on, fade) {
    this.m._StereqLiveSetBypass(this.handle, (on ? BypassOn : 0) | (fade ? BypassFade : 0));
  }

  get bypassed() {
    return this.m._StereqLiveGetBypass(this.handle) === 1;
  }

  get busy() {
    return this.m._StereqLiveBusy(this.handle) === 1;
  }

  // Pointers into the module: an interleaved buffer, or an array of two channel pointers.
  process(input, output, frames) {
    const status = this.m._StereqLiveProcess(this.handle, input, output, frames);
    if (status !== 0) throw new RangeError(`stereq: processing refused (status ${status})`);
  }

  free() {
    if (this.handle) this.m._StereqLiveFree(this.handle);
    if (this.records) this.m._free(this.records);
    this.handle = 0;
    this.records = 0;
  }
}
