// The AudioWorklet processor 'stereq': a stereo stream through the host
// library's live equaliser (and, for presets of more than ten filters, its
// chains), settings taken by message and applied click-free. Load it with
// context.audioWorklet.addModule() (its URL: import.meta.resolve('stereq/worklet'))
// or let createNode() in the main package do it. Everything is allocated in
// the constructor; process() allocates nothing.
//
// Messages: { type: 'settings', blocks, smooth = true, atFrame } (blocks:
// Float32Array settings blocks made at this context's rate; atFrame: the
// context frame to apply them at, default at once) and { type: 'bypass', on,
// fade = true }; with an `id`, the processor answers { type: 'ack', id } once
// it has taken the message.
import createPlain from '../dist/stereq-wasm.js';
import createSimd from '../dist/stereq-wasm-simd.js';
import { Path, crossfadeGain } from './path.js';
import { instantiateSync } from './wasm.js';

const PIECE = 128; // frames run at a time
const SETTLE_PIECE = 1024;

class StereqProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    const m = instantiateSync(o.simd ? createSimd : createPlain, new WebAssembly.Module(o.wasm));
    this.m = m;
    const rate = Math.round(sampleRate);
    const common = { precision: o.precision ?? 0, bypass: Boolean(o.bypass), fadeMs: o.fadeMs, crossfadeMs: o.crossfadeMs };
    const flat = [Float32Array.of(1, 0, 0)];
    // The live equaliser for one block, two chains for more (one plays while
    // the other takes the next settings), as the plugins do.
    this.live = new Path(m, 32, false, rate, { ...common, blocks: flat, chained: false });
    this.chains = [0, 1].map(() => new Path(m, 32, false, rate, { ...common, blocks: flat, chained: true }));
    this.playing = this.live;
    this.fadingOut = null;
    this.fadeAt = 0;
    this.fadeFrames = Math.max(1, Math.round((rate * (o.crossfadeMs ?? 20)) / 1000));
    // Work memory, planar: input, output, the outgoing path's output, the
    // last second of input (a path switched to is first run over it, so its
    // filter memory is settled) and a discard buffer; channel pointer pairs.
    // A whole number of pieces, so a piece never wraps around the ring.
    this.ringFrames = Math.ceil(rate / PIECE) * PIECE;
    const bytes = 4 * (2 * 3 * PIECE + 2 * this.ringFrames + 2 * SETTLE_PIECE) + 40;
    const w = m._malloc(bytes);
    if (!w) throw new RangeError('stereq: out of WebAssembly memory');
    this.inAt = w;
    this.outAt = w + 8 * PIECE;
    this.oldAt = w + 16 * PIECE;
    this.ringAt = w + 24 * PIECE;
    this.discardAt = this.ringAt + 8 * this.ringFrames;
    this.pairs = this.discardAt + 8 * SETTLE_PIECE;
    this.setPair(0, this.inAt, PIECE);
    this.setPair(1, this.outAt, PIECE);
    this.setPair(2, this.oldAt, PIECE);
    this.setPair(4, this.discardAt, SETTLE_PIECE);
    this.ringPos = 0;
    this.seen = 0;
    this.views();
    this.pending = null; // a change waiting for its frame
    this.port.onmessage = (event) => this.message(event.data);
    if (o.blocks) this.apply(o.blocks, false);
  }

  // Views of the work memory for copies without allocation; made again only
  // if the module's memory grows (which detaches the old ones).
  views() {
    const b = this.m.HEAPU8.buffer;
    const at = (p, frames = PIECE) => new Float32Array(b, p, frames);
    this.buffer = b;
    this.outViews = [at(this.outAt), at(this.outAt + 4 * PIECE)];
  }

  setPair(slot, base, frames) {
    const u = this.m.HEAPU32;
    u[(this.pairs >> 2) + 2 * slot] = base;
    u[(this.pairs >> 2) + 2 * slot + 1] = base + 4 * frames;
  }

  message(data) {
    this.handle(data);
    // The sender may wait for the message to have reached the audio thread.
    if (data.id !== undefined) this.port.postMessage({ type: 'ack', id: data.id });
  }

  handle(data) {
    if (data.type === 'settings') {
      const change = { blocks: data.blocks, smooth: data.smooth !== false };
      if (typeof data.atFrame === 'number' && data.atFrame > currentFrame) this.pending = { ...change, at: data.atFrame };
      else this.apply(change.blocks, change.smooth);
    } else if (data.type === 'bypass') {
      for (const p of [this.live, ...this.chains]) p.bypass(data.on, data.fade !== false);
    }
  }

  // Runs a path over the remembered input, output discarded.
  settle(path) {
    const n = Math.min(this.seen, this.ringFrames);
    let at = (this.ringPos - n + this.ringFrames) % this.ringFrames;
    for (let left = n; left > 0;) {
      const k = Math.min(left, this.ringFrames - at, SETTLE_PIECE);
      this.setPair(3, this.ringAt + 4 * at, this.ringFrames);
      path.process(this.pairs + 24, this.pairs + 32, k);
      at = (at + k) % this.ringFrames;
      left -= k;
    }
  }

  apply(blocks, smooth) {
    if (blocks.length === 1 && this.playing === this.live && !this.fadingOut) {
      this.live.upload(blocks, smooth);
      return;
    }
    const next = blocks.length === 1 ? this.live : this.playing === this.chains[0] ? this.chains[1] : this.chains[0];
    next.upload(blocks, false);
    if (!smooth) {
      this.playing = next;
      this.fadingOut = null;
      return;
    }
    this.settle(next);
    // A switch still fading is cut short: its old path stops.
    this.fadingOut = this.playing === next ? null : this.playing;
    this.playing = next;
    this.fadeAt = 0;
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
          this.apply(p.blocks, p.smooth);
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
    const ring = (this.ringAt >> 2) + this.ringPos;
    const whole = n === PIECE && done === 0 && left && left.length === PIECE && this.ringPos + n <= this.ringFrames;
    if (whole) {
      // The common case: one quantum, copied with set() (no allocation).
      f.set(left, inL);
      f.set(right, inR);
      f.set(left, ring);
      f.set(right, ring + this.ringFrames);
    } else {
      for (let i = 0; i < n; i++) {
        const l = left ? left[done + i] : 0;
        const r = right ? right[done + i] : 0;
        const at = (this.ringAt >> 2) + ((this.ringPos + i) % this.ringFrames);
        f[inL + i] = l;
        f[inR + i] = r;
        f[at] = l;
        f[at + this.ringFrames] = r;
      }
    }
    this.ringPos = (this.ringPos + n) % this.ringFrames;
    this.seen += n;
    const outL = this.outAt >> 2;
    const outR = outL + PIECE;
    this.playing.process(this.pairs, this.pairs + 8, n);
    if (this.fadingOut) {
      this.fadingOut.process(this.pairs, this.pairs + 16, n);
      const oldL = this.oldAt >> 2;
      const oldR = oldL + PIECE;
      const fr = Math.fround;
      for (let i = 0; i < n; i++) {
        const g = crossfadeGain(this.fadeAt + i, this.fadeFrames);
        const keep = fr(1 - g);
        f[outL + i] = fr(fr(f[oldL + i] * keep) + fr(f[outL + i] * g));
        f[outR + i] = fr(fr(f[oldR + i] * keep) + fr(f[outR + i] * g));
      }
      this.fadeAt += n;
      if (this.fadeAt >= this.fadeFrames) this.fadingOut = null;
    }
    const l = output[0];
    const r = output[1];
    if (n === PIECE && done === 0 && l.length === PIECE) {
      l.set(this.outViews[0]);
      if (r) r.set(this.outViews[1]);
      return;
    }
    for (let i = 0; i < n; i++) {
      l[done + i] = f[outL + i];
      if (r) r[done + i] = f[outR + i];
    }
  }
}

registerProcessor('stereq', StereqProcessor);
