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

function editorFilter(f, index) {
  const type = KindCodes[f.type];
  if (!type) {
    throw new Error(`filter ${index + 1}: ${f.reason || `a ${f.type} filter`}; the editor changes cookbook filters ` +
      '(peaking, shelves, pass, notch, all-pass) only');
  }
  return { type, freq: f.freq, gain: f.gain, q: f.q, on: true };
}

export function readPreset(text, name) {
  const r = lib.readPreset(text, name);
  return { preset: { preamp: r.preamp, filters: r.filters.map(editorFilter) }, warnings: r.warnings };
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

// Magnitude (dB) and phase (degrees) at the frequencies, through the engine.
export function response(text, rate, freqs) {
  const r = equalizerFor(rate, text).response(freqs);
  return { db: Array.from(r.db), phase: Array.from(r.phase, (x) => (x * 180) / Math.PI) };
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
