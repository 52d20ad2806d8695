// The AudioWorklet processor 'stereq': a stereo stream through the host
// library's live equaliser (and, for presets of more than ten filters, its
// chains), settings taken by message and applied click-free. Load it with
// context.audioWorklet.addModule(new URL('stereq/worklet', ...)) or let
// createNode() in the main package do it. Everything is allocated in the
// constructor; process() allocates nothing.
import createPlain from '../dist/stereq-wasm.js';
import createSimd from '../dist/stereq-wasm-simd.js';
import { Path } from './path.js';
import { instantiateSync } from './wasm.js';

const QUANTUM = 128;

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
    this.fadeLeft = 0;
    this.fadeFrames = Math.max(1, Math.round((rate * (o.crossfadeMs ?? 20)) / 1000));
    // Work memory: input, output and the outgoing path's output, planar, and their channel pointer pairs.
    this.work = m._malloc(6 * 4 * QUANTUM + 24);
    const w = this.work;
    this.inL = w;
    this.outL = w + 2 * 4 * QUANTUM;
    this.oldL = w + 4 * 4 * QUANTUM;
    this.pairs = w + 6 * 4 * QUANTUM;
    [this.inL, this.outL, this.oldL].forEach((p, i) => {
      m.HEAPU32[(this.pairs >> 2) + 2 * i] = p;
      m.HEAPU32[(this.pairs >> 2) + 2 * i + 1] = p + 4 * QUANTUM;
    });
    this.port.onmessage = (event) => this.message(event.data);
    if (o.blocks) this.settings(o.blocks, false);
  }

  message(data) {
    if (data.type === 'settings') this.settings(data.blocks, data.smooth !== false);
    else if (data.type === 'bypass') {
      for (const p of [this.live, ...this.chains]) p.bypass(data.on, data.fade !== false);
    }
  }

  settings(blocks, smooth) {
    if (blocks.length === 1 && this.playing === this.live && !this.fadingOut) {
      this.live.upload(blocks, smooth);
      return;
    }
    let next;
    if (blocks.length === 1) {
      next = this.live;
      next.upload(blocks, false);
    } else {
      next = this.playing === this.chains[0] ? this.chains[1] : this.chains[0];
      next.upload(blocks, false);
    }
    if (!smooth) {
      this.playing = next;
      this.fadingOut = null;
      this.fadeLeft = 0;
      return;
    }
    // A switch still fading is cut short: its old path stops.
    this.fadingOut = this.playing === next ? null : this.playing;
    this.playing = next;
    this.fadeLeft = this.fadingOut ? this.fadeFrames : 0;
  }

  process(inputs, outputs) {
    const output = outputs[0];
    if (!output || output.length === 0) return true;
    const input = inputs[0] ?? [];
    const frames = output[0].length;
    const m = this.m;
    for (let done = 0; done < frames; done += QUANTUM) {
      const n = Math.min(QUANTUM, frames - done);
      const f = m.HEAPF32;
      const inL = this.inL >> 2;
      const inR = inL + QUANTUM;
      const left = input[0];
      const right = input[1] ?? input[0];
      for (let i = 0; i < n; i++) {
        f[inL + i] = left ? left[done + i] : 0;
        f[inR + i] = right ? right[done + i] : 0;
      }
      const outL = this.outL >> 2;
      const outR = outL + QUANTUM;
      if (this.fadingOut && this.fadeLeft > 0) {
        const k = Math.min(n, this.fadeLeft);
        this.fadingOut.process(this.pairs, this.pairs + 16, k);
        this.playing.process(this.pairs, this.pairs + 8, k);
        const oldL = this.oldL >> 2;
        const oldR = oldL + QUANTUM;
        const from = this.fadeFrames - this.fadeLeft;
        for (let i = 0; i < k; i++) {
          const g = Math.fround((from + i + 1) / this.fadeFrames);
          f[outL + i] = Math.fround(f[oldL + i] + Math.fround(Math.fround(f[outL + i] - f[oldL + i]) * g));
          f[outR + i] = Math.fround(f[oldR + i] + Math.fround(Math.fround(f[outR + i] - f[oldR + i]) * g));
        }
        this.fadeLeft -= k;
        if (this.fadeLeft === 0) this.fadingOut = null;
        if (k < n) {
          // The rest of this piece on the new path alone, from where the fade ended.
          for (let i = k; i < n; i++) {
            f[inL + i - k] = f[inL + i];
            f[inR + i - k] = f[inR + i];
          }
          this.playing.process(this.pairs, this.pairs + 16, n - k);
          const oldL2 = this.oldL >> 2;
          for (let i = k; i < n; i++) {
            f[outL + i] = f[oldL2 + i - k];
            f[outR + i] = f[oldL2 + QUANTUM + i - k];
          }
        }
      } else {
        this.playing.process(this.pairs, this.pairs + 8, n);
      }
      const l = output[0];
      const r = output[1];
      for (let i = 0; i < n; i++) {
        l[done + i] = f[outL + i];
        if (r) r[done + i] = f[outR + i];
      }
    }
    return true;
  }
}

registerProcessor('stereq', StereqProcessor);
