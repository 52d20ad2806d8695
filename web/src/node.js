// The main-thread side of the AudioWorklet processor: a node that takes
// presets and bands, converts them at the context's rate and hands the
// uploads to the processor (which converts nothing itself).
import { PRECISIONS } from './path.js';

const loaded = new WeakMap();

export function makeCreateNode(stereq) {
  /**
   * An AudioWorkletNode (two channels in, two out) running the equaliser.
   * options: preset, name, bands, precision, shelvesAsCentre, fadeMs, crossfadeMs, bypass.
   */
  return async function createNode(context, options = {}) {
    if (!loaded.has(context)) loaded.set(context, context.audioWorklet.addModule(new URL('./worklet.js', import.meta.url)));
    await loaded.get(context);
    const rate = Math.round(context.sampleRate);
    const { preset, name, bands, precision = 'single', shelvesAsCentre = false, fadeMs, crossfadeMs, bypass = false } = options;
    if (!(precision in PRECISIONS)) throw new RangeError(`precision ${JSON.stringify(precision)}: 'single' or 'double'`);
    const code = PRECISIONS[precision];
    const first = stereq.settings(rate, { preset, name, bands, shelvesAsCentre, precision });
    const node = new AudioWorkletNode(context, 'stereq', {
      numberOfInputs: 1,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      channelCount: 2,
      channelCountMode: 'explicit',
      processorOptions: {
        module: stereq.wasmModule, simd: stereq.simd, uploads: first.uploads, precision: code,
        fadeMs, crossfadeMs, bypass,
      },
    });
    node.settings = first;
    // Each message is answered once the processor has it: the returned
    // promise resolves then.
    const waiting = new Map();
    let nextId = 1;
    node.port.onmessage = (event) => {
      const done = waiting.get(event.data?.id);
      if (event.data?.type === 'ack' && done) {
        waiting.delete(event.data.id);
        done();
      }
    };
    const post = (message) => new Promise((resolve) => {
      const id = nextId++;
      waiting.set(id, resolve);
      node.port.postMessage({ ...message, id });
    });
    // at: the context time (s) to change at, to the frame; default at once.
    const send = (settings, smooth, at) => {
      node.settings = settings;
      const atFrame = at === undefined ? undefined : Math.round(at * context.sampleRate);
      return post({ type: 'settings', uploads: settings.uploads, smooth, atFrame });
    };
    node.setBands = (b, { smooth = true, at } = {}) => send(stereq.settings(rate, { bands: b, precision }), smooth, at);
    node.loadPreset = (text, presetName = 'preset', { smooth = true, at } = {}) =>
      send(stereq.settings(rate, { preset: text, name: presetName, shelvesAsCentre, precision }), smooth, at);
    node.bypass = (on = true, { fade = true } = {}) => post({ type: 'bypass', on: Boolean(on), fade });
    return node;
  };
}
