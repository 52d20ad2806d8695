// The preset being edited: filters in the equaliser text format's terms,
// the preamp, and their text. The engine reads that text (engine.js), so
// what is drawn, heard, exported and saved is one and the same preset.

export const MaxFilters = 40;

// The filter types the editor offers, as the text format names them.
export const Types = [
  { code: 'PK', name: 'Peaking', gain: true },
  { code: 'LSC', name: 'Low shelf', gain: true },
  { code: 'HSC', name: 'High shelf', gain: true },
  { code: 'LPQ', name: 'Low pass', gain: false },
  { code: 'HPQ', name: 'High pass', gain: false },
  { code: 'BP', name: 'Band pass', gain: false },
  { code: 'NO', name: 'Notch', gain: false },
  { code: 'AP', name: 'All pass', gain: false },
];

// A filter the editor cannot change (coefficients, a bandwidth in octaves, a
// first-order kind) rides along as its line of the text format.
export const Fixed = { code: 'FIXED', name: 'Fixed', gain: false, fixed: true };

export function typeInfo(code) {
  return code === Fixed.code ? Fixed : Types.find((t) => t.code === code) || Types[0];
}

export function newFilter(freq = 1000, gain = 0, type = 'PK', q = 1.41) {
  return { type, freq, gain, q, on: true };
}

export function emptyPreset() {
  return { preamp: 0, filters: [] };
}

// Numbers exactly as typed: JavaScript's shortest form reads back as the same double.
function num(x) {
  return String(x);
}

// The text format reads "1.234" in a frequency as 1234 Hz (grouped
// thousands): a frequency with three decimals gets a fourth.
function hz(f) {
  let s = String(f);
  const dot = s.indexOf('.');
  if (dot >= 0 && !/e/i.test(s) && s.length - dot - 1 === 3) s += '0';
  return s;
}

export function filterLine(f, index) {
  const t = typeInfo(f.type);
  if (t.fixed) return `Filter ${index + 1}: ${f.on ? 'ON' : 'OFF'} ${f.line}`;
  let s = `Filter ${index + 1}: ${f.on ? 'ON' : 'OFF'} ${t.code} Fc ${hz(f.freq)} Hz`;
  if (t.gain) s += ` Gain ${num(f.gain)} dB`;
  s += ` Q ${num(f.q)}`;
  return s;
}

// The preset as equaliser text; `onlyEnabled` leaves switched-off filters out
// (for the engine, which must not be given a preset without any filter).
export function presetText(p, { onlyEnabled = false } = {}) {
  const lines = [];
  if (p.preamp !== 0) lines.push(`Preamp: ${num(p.preamp)} dB`);
  p.filters.forEach((f, i) => {
    if (!onlyEnabled || f.on) lines.push(filterLine(f, i));
  });
  return lines.join('\n') + '\n';
}

// A preset for the engine: the enabled filters, or a flat peaking filter
// when none is on (a file without filters is refused, by design).
export function engineText(p) {
  const on = p.filters.filter((f) => f.on);
  if (on.length) return presetText({ preamp: p.preamp, filters: on });
  return presetText({ preamp: p.preamp, filters: [newFilter(1000, 0)] });
}

export function clonePreset(p) {
  return { preamp: p.preamp, filters: p.filters.map((f) => ({ ...f })) };
}

export function samePreset(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// ---- Undo and redo: whole presets, a step per finished edit ----
export function createHistory(limit = 200) {
  const past = [];
  const future = [];
  return {
    // Remembers the state before an edit.
    push(p) {
      if (past.length && samePreset(past[past.length - 1], p)) return;
      past.push(clonePreset(p));
      if (past.length > limit) past.shift();
      future.length = 0;
    },
    undo(current) {
      if (!past.length) return null;
      future.push(clonePreset(current));
      return past.pop();
    },
    redo(current) {
      if (!future.length) return null;
      past.push(clonePreset(current));
      return future.pop();
    },
    canUndo: () => past.length > 0,
    canRedo: () => future.length > 0,
  };
}

// ---- The preset in the address's fragment, to share ----
// "#p=" and the equaliser text, base64url of its UTF-8 bytes.
export function toFragment(p) {
  const bytes = new TextEncoder().encode(presetText(p));
  let bin = '';
  bytes.forEach((b) => {
    bin += String.fromCharCode(b);
  });
  return 'p=' + btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// The text in a fragment, or null when it holds none.
export function fromFragment(hash) {
  const m = /(?:^#?|&)p=([A-Za-z0-9_-]{1,200000})(?:&|$)/.exec(hash || '');
  if (!m) return null;
  try {
    const b64 = m[1].replace(/-/g, '+').replace(/_/g, '/');
    const bin = atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4));
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

// Text of a file's bytes: UTF-16 with its byte-order mark, else UTF-8.
export function decodeText(buffer) {
  const b = new Uint8Array(buffer);
  if (b.length >= 2 && b[0] === 0xff && b[1] === 0xfe) return new TextDecoder('utf-16le').decode(b.subarray(2));
  if (b.length >= 2 && b[0] === 0xfe && b[1] === 0xff) return new TextDecoder('utf-16be').decode(b.subarray(2));
  return new TextDecoder('utf-8').decode(b);
}

// ---- Target curves for the overlay: a GraphicEQ line or frequency,dB rows ----
// Only for drawing; fitting reads the text in the library (engine.js).
export function parseTarget(text) {
  const points = [];
  const g = /GraphicEQ:\s*([^\n\r]*)/i.exec(text);
  if (g) {
    for (const pair of g[1].split(';')) {
      const m = /^\s*([0-9.eE+-]+)\s+([0-9.eE+-]+)\s*$/.exec(pair);
      if (m) points.push([Number(m[1]), Number(m[2])]);
    }
  } else {
    let column = 1;
    for (const line of text.split(/\r?\n/)) {
      const cells = line.split(/[,;\t ]+/).filter((c) => c !== '');
      if (!cells.length) continue;
      if (!Number.isFinite(Number(cells[0]))) {
        const i = cells.findIndex((c) => /^(equalization|target)$/i.test(c));
        if (i > 0) column = i;
        continue;
      }
      const f = Number(cells[0]);
      const db = Number(cells[column]);
      if (Number.isFinite(f) && Number.isFinite(db)) points.push([f, db]);
    }
  }
  return points.filter(([f, db]) => f > 0 && Number.isFinite(db)).sort((a, b) => a[0] - b[0]);
}
