// The AudioWorklet processor 'stereq' (processorOptions: the compiled
// module, or its bytes, the build, uploads, precision, fade times): a stereo stream through the host
// library's live equaliser (presets of more than ten filters on its chains),
// settings taken by message and applied click-free. Load it with
// context.audioWorklet.addModule() (its URL: import.meta.resolve('stereq/worklet'))
// or let createNode() in the main package do it. Everything is allocated in
// the constructor; process() allocates nothing.
//
// Messages: { type: 'settings', uploads, smooth = true, atFrame } (uploads:
// StereqUpload records made at this context's rate and the processor's
// precision; atFrame: the context frame to apply them at, default at once) and { type: 'bypass', on,
// fade = true }; with an `id`, the processor answers { type: 'ack', id } once
// it has taken the message.
import createPlain from '../dist/stereq-wasm.js';
import createSimd from '../dist/stereq-wasm-simd.js';
import { Path } from './path.js';
import { instantiateSync } from './wasm.js';

const PIECE = 128; // frames run at a time

class StereqProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    const m = instantiateSync(o.simd ? createSimd : createPlain, o.module ?? new WebAssembly.Module(o.wasm));
    this.m = m;
    const rate = Math.round(sampleRate);
    const common = { precision: o.precision ?? 0, bypass: Boolean(o.bypass), fadeMs: o.fadeMs, crossfadeMs: o.crossfadeMs };
    this.live = new Path(m, 32, false, rate, { ...common, uploads: o.uploads });
    // Work memory, planar: input and output, and their channel pointer pairs.
    const w = m._malloc(4 * 4 * PIECE + 16);
    if (!w) throw new RangeError('stereq: out of WebAssembly memory');
    this.inAt = w;
    this.outAt = w + 8 * PIECE;
    this.pairs = w + 16 * PIECE;
    const u = m.HEAPU32;
    u[(this.pairs >> 2) + 0] = this.inAt;
    u[(this.pairs >> 2) + 1] = this.inAt + 4 * PIECE;
    u[(this.pairs >> 2) + 2] = this.outAt;
    u[(this.pairs >> 2) + 3] = this.outAt + 4 * PIECE;
    this.views();
    this.pending = null; // a change waiting for its frame
    this.port.onmessage = (event) => this.message(event.data);
  }

  // Views of the work memory for copies without allocation; made again only
  // if the module's memory grows (which detaches the old ones).
  views() {
    const b = this.m.HEAPU8.buffer;
    const at = (p, frames = PIECE) => new Float32Array(b, p, frames);
    this.buffer = b;
    this.outViews = [at(this.outAt), at(this.outAt + 4 * PIECE)];
  }

  message(data) {
    this.handle(data);
    // The sender may wait for the message to have reached the audio thread.
    if (data.id !== undefined) this.port.postMessage({ type: 'ack', id: data.id });
  }

  handle(data) {
    if (data.type === 'settings') {
      const change = { uploads: data.uploads, smooth: data.smooth !== false };
      if (typeof data.atFrame === 'number' && data.atFrame > currentFrame) this.pending = { ...change, at: data.atFrame };
      else this.apply(change.uploads, change.smooth);
    } else if (data.type === 'bypass') {
      this.live.bypass(data.on, data.fade !== false);
    }
  }

  apply(uploads, smooth) {
    this.live.upload(uploads, smooth);
  }

  process(inputs, outputs) {
    const output = outputs[0];
    if (!output || output.length === 0) return true;
    const input = inputs[0] ?? [];
    const frames = output[0].length;
    for (let done = 0; done < frames;) {
      let n = Math.min(PIECE, frames - done);
      const p = this.pending;
      if (p) {
        const due = p.at - (currentFrame + done);
        if (due <= 0) {
          this.pending = null;
          this.apply(p.uploads, p.smooth);
        } else if (due < n) n = due;
      }
      this.piece(input, output, done, n);
      done += n;
    }
    return true;
  }

  piece(input, output, done, n) {
    if (this.m.HEAPU8.buffer !== this.buffer) this.views();
    const f = this.m.HEAPF32;
    const inL = this.inAt >> 2;
    const inR = inL + PIECE;
    const left = input[0];
    const right = input[1] ?? input[0];
    if (n === PIECE && done === 0 && left && left.length === PIECE) {
      // The common case: one quantum, copied with set() (no allocation).
      f.set(left, inL);
      f.set(right, inR);
    } else {
      for (let i = 0; i < n; i++) {
        f[inL + i] = left ? left[done + i] : 0;
        f[inR + i] = right ? right[done + i] : 0;
      }
    }
    this.live.process(this.pairs, this.pairs + 8, n);
    const l = output[0];
    const r = output[1];
    if (n === PIECE && done === 0 && l.length === PIECE) {
      l.set(this.outViews[0]);
      if (r) r.set(this.outViews[1]);
      return;
    }
    const outL = this.outAt >> 2;
    for (let i = 0; i < n; i++) {
      l[done + i] = f[outL + i];
      if (r) r[done + i] = f[outL + PIECE + i];
    }
  }
}

registerProcessor('stereq', StereqProcessor);
