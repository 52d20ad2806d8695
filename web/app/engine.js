// The one module that talks to the stereq package (bundled beside the app in
// ./stereq/ by the build): reading presets, the response measured through
// the engine, conversions, the fit, and the worklet for listening.
import { load } from './stereq/src/index.js';

let lib = null;
const equalizers = new Map(); // one per rate, reloaded on each edit

export async function start() {
  lib = await load();
  return lib;
}

// The preset in the editor's terms: { preamp, filters: [{ type, freq, gain, q, on }] },
// warnings. A refusal throws the library's error, whose message names the line.
const KindCodes = {
  peaking: 'PK', lowshelf: 'LSC', highshelf: 'HSC', lowpass: 'LPQ', highpass: 'HPQ',
  bandpass: 'BP', notch: 'NO', allpass: 'AP',
};

function editorFilter(f) {
  return { type: KindCodes[f.type], freq: f.freq, gain: f.gain, q: f.q, on: true };
}

// Filters with no cookbook form are kept as their lines of the text format
// (the library's own conversion, coefficients designed at `rate` where the
// text format has no other way), in their place in the cascade.
export function readPreset(text, name, rate = 48000) {
  const r = lib.readPreset(text, name);
  const fixed = r.filters.filter((f) => !KindCodes[f.type]);
  if (!fixed.length) {
    return { preset: { preamp: r.preamp, filters: r.filters.map(editorFilter) }, warnings: r.warnings };
  }
  const eqtext = lib.convert(text, name, 'eqtext', { rate });
  const lines = eqtext.split('\n').filter((l) => /^Filter \d+: ON /.test(l)).map((l) => l.replace(/^Filter \d+: ON /, ''));
  const again = lib.readPreset(eqtext, name);
  if (again.filters.length !== lines.length) throw new Error(`${name}: the editor cannot hold this preset's filters`);
  const filters = again.filters.map((f, i) => (KindCodes[f.type] ? editorFilter(f) : { type: 'FIXED', line: lines[i], on: true }));
  const warnings = [...r.warnings, `${name}: ${fixed.length} filter${fixed.length === 1 ? '' : 's'} kept as ` +
    `${fixed.length === 1 ? 'it is' : 'they are'} (${fixed[0].reason}); shown as fixed rows`];
  return { preset: { preamp: again.preamp, filters }, warnings };
}

function equalizerFor(rate, text) {
  let eq = equalizers.get(rate);
  if (!eq) {
    eq = new lib.Equalizer(rate, { preset: text, name: 'editor', precision: 'single' });
    equalizers.set(rate, eq);
  } else {
    eq.loadPreset(text, 'editor', { smooth: false });
  }
  return eq;
}

// Magnitude (dB) and phase (degrees) at the frequencies, through the engine:
// the package's full measurement (an impulse of 2.5 s or more and its
// spectrum), or, for `quick` redraws while a handle moves, the transform of
// the first QuickFrames of the impulse response at just those frequencies.
const QuickFrames = 8192;

export function response(text, rate, freqs, { quick = false } = {}) {
  const eq = equalizerFor(rate, text);
  if (!quick) {
    const r = eq.response(freqs);
    return { db: Array.from(r.db), phase: Array.from(r.phase, (x) => (x * 180) / Math.PI) };
  }
  const h = eq.impulseResponse(QuickFrames);
  const db = new Array(freqs.length);
  const phase = new Array(freqs.length);
  freqs.forEach((f, i) => {
    // Sum of h[n] e^(-jwn), the rotation carried by a complex product per step.
    const w = (2 * Math.PI * f) / rate;
    const cw = Math.cos(w);
    const sw = Math.sin(w);
    let c = 1;
    let s = 0;
    let re = 0;
    let im = 0;
    for (let n = 0; n < h.length; ++n) {
      re += h[n] * c;
      im -= h[n] * s;
      const c2 = c * cw - s * sw;
      s = s * cw + c * sw;
      c = c2;
    }
    db[i] = 10 * Math.log10(re * re + im * im);
    phase[i] = (Math.atan2(im, re) * 180) / Math.PI;
  });
  return { db, phase };
}

// { db, frequency } of the highest gain, preamp included.
export function peakGain(text, rate) {
  return equalizerFor(rate, text).peakGain();
}

export const ExportFormats = [
  { id: 'eqtext', label: 'Equaliser text (.txt)', ext: 'txt' },
  { id: 'camilladsp', label: 'CamillaDSP (.yml)', ext: 'yml' },
  { id: 'easyeffects', label: 'EasyEffects (.json)', ext: 'json' },
  { id: 'pipewire', label: 'PipeWire filter-chain (.conf)', ext: 'conf' },
  { id: 'biquads', label: 'Biquad coefficients (.txt)', ext: 'txt' },
];

export function convert(text, name, format, rate) {
  return lib.convert(text, name, format, { rate });
}

// Filters fitted to a target curve: { text, maxDb, rmsDb }.
export function fit(targetText, filters, rate) {
  const r = lib.fit(targetText, { filters, rate });
  return { text: r.preset, maxDb: r.maxDb, rmsDb: r.rmsDb };
}

// ---- Listening: the live equaliser in an AudioWorklet (2 in, 2 out) ----
export async function createWorkletNode(context, text) {
  const node = await lib.createNode(context, { preset: text, name: 'editor' });
  return {
    node,
    setPreset(t) {
      node.loadPreset(t, 'editor');
    },
  };
}
