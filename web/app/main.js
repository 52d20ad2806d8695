// The editor's page: the preset, the chart, the table, listening, the target
// and fit, export and saving. Every value shown comes from the engine
// (engine.js) reading the preset's own text (model.js).
import * as M from './model.js';
import * as E from './engine.js';
import { createPlot } from './plot.js';
import { createListener } from './listen.js';

const $ = (id) => document.getElementById(id);
const served = new URLSearchParams(location.search).has('edit'); // by `stereq edit`

const app = {
  preset: M.emptyPreset(),
  name: 'preset.txt',
  rate: 48000,
  selected: -1,
  autoPreamp: false,
  showPhase: false,
  targetText: null,
  targetPoints: null,
  peak: null,
  curve: null,
  history: M.createHistory(),
  dragBefore: null,
  frame: 0,
};

const listener = createListener();
let plot = null;

// ---- Messages ----
let messageTimer = 0;
function say(text, kind = 'info') {
  const m = $('message');
  m.textContent = text;
  m.className = `message ${kind}`;
  m.hidden = false;
  clearTimeout(messageTimer);
  if (kind === 'info') messageTimer = setTimeout(() => { m.hidden = true; }, 5000);
}
$('message').addEventListener('click', () => { $('message').hidden = true; });

// ---- Values shown ----
function fmt(x, digits) {
  return Number(x.toFixed(digits)).toString();
}
function fmtHz(f) {
  return f >= 1000 ? `${fmt(f / 1000, 2)} kHz` : `${fmt(f, f < 100 ? 1 : 0)} Hz`;
}
function describe(f) {
  const t = M.typeInfo(f.type);
  if (t.fixed) return `${f.line}${f.on ? '' : ' (off)'}`;
  return `${t.name} ${fmtHz(f.freq)}${t.gain ? ` ${f.gain > 0 ? '+' : ''}${fmt(f.gain, 1)} dB` : ''} Q ${fmt(f.q, 2)}${f.on ? '' : ' (off)'}`;
}

// 48 points per octave from 10 Hz to half the rate, the end included.
function frequencyGrid(rate) {
  const out = [];
  const top = rate / 2;
  const n = Math.ceil(Math.log2(top / 10) * 48);
  for (let i = 0; i <= n; ++i) out.push(10 * Math.pow(top / 10, i / n));
  return out;
}

// ---- Measuring through the engine ----
function measure() {
  app.frame = 0;
  delete $('plot').dataset.pending;
  let text = M.engineText(app.preset);
  try {
    if (app.autoPreamp) {
      // The preamp that keeps the peak at 0 dB, the cut rounded up to 0.01 dB.
      const flat = E.peakGain(M.engineText({ ...app.preset, preamp: 0 }), app.rate).db;
      const preamp = flat > 0 ? -Math.ceil(flat * 100 - 1e-9) / 100 : 0;
      if (preamp !== app.preset.preamp) {
        app.preset.preamp = preamp;
        text = M.engineText(app.preset);
      }
    }
    // The grid and each filter's own frequency, so a narrow notch shows its depth.
    const top = app.rate / 2;
    const centres = app.preset.filters.filter((f) => f.on && f.freq > 10 && f.freq < top).map((f) => f.freq);
    const freqs = [...new Set(frequencyGrid(app.rate).concat(centres))].sort((a, b) => a - b);
    const r = E.response(text, app.rate, freqs, { quick: plot.isDragging() });
    app.peak = E.peakGain(text, app.rate);
    app.curve = r.db;
    plot.update({ rate: app.rate, freqs, curve: r.db, phase: r.phase, peak: app.peak, showPhase: app.showPhase,
      target: alignedTarget(freqs, r.db) });
    $('message').classList.contains('engine') && ($('message').hidden = true);
  } catch (e) {
    say(String(e.message || e), 'error engine');
  }
  listener.setPreset(text);
  showReadout();
}

function scheduleMeasure() {
  $('plot').dataset.pending = 'true'; // until the curve drawn is the preset's
  if (!app.frame) app.frame = requestAnimationFrame(measure);
}

function showReadout() {
  const p = app.peak;
  const db = p ? p.db.toFixed(2).replace(/^-0\.00$/, '0.00') : '';
  $('peak').textContent = p ? `peak gain ${p.db > 0.005 ? '+' : ''}${db} dB${Number.isFinite(p.frequency) ? ` at ${fmtHz(p.frequency)}` : ''} (preamp included)` : 'peak gain —';
  const clip = $('clip');
  clip.hidden = !(p && p.db > 0.005);
  if (!clip.hidden) clip.textContent = `clipping: lower the preamp by ${(Math.ceil(p.db * 100) / 100).toFixed(2)} dB, or tick Auto preamp`;
  if (document.activeElement !== $('preamp')) $('preamp').value = String(app.preset.preamp);
}

// The target moved by the constant that best lays it on the curve from 20 Hz
// to 16 kHz (the fit's own measure of distance ignores that constant too).
function alignedTarget(freqs, db) {
  const t = app.targetPoints;
  if (!t || !t.length) return null;
  let sum = 0;
  let n = 0;
  let k = 0;
  freqs.forEach((f, i) => {
    if (f < 20 || f > 16000 || !Number.isFinite(db[i])) return;
    while (k + 1 < t.length && t[k + 1][0] < f) ++k;
    const [f0, g0] = t[k];
    const [f1, g1] = t[Math.min(k + 1, t.length - 1)];
    const g = f <= f0 ? g0 : f >= f1 ? g1 : g0 + ((g1 - g0) * Math.log(f / f0)) / Math.log(f1 / f0);
    sum += db[i] - g;
    ++n;
  });
  const offset = n ? sum / n : 0;
  return t.map(([f, g]) => [f, g + offset]);
}

// ---- Drawing everything but the curve ----
function handles() {
  return app.preset.filters.map((f) => ({
    freq: f.freq, gain: f.gain, gainType: M.typeInfo(f.type).gain, on: f.on,
    label: M.typeInfo(f.type).name, valueText: describe(f), fixed: Boolean(M.typeInfo(f.type).fixed),
  }));
}

function render() {
  plot.update({ filters: handles(), selected: app.selected });
  renderTable();
  $('undo').disabled = !app.history.canUndo();
  $('redo').disabled = !app.history.canRedo();
  $('add').disabled = app.preset.filters.length >= M.MaxFilters;
  $('count').textContent = `${app.preset.filters.length} of ${M.MaxFilters} filters`;
  $('preset-name').textContent = app.name;
  $('fit').disabled = !app.targetText;
  scheduleMeasure();
}

function cell(tr, child) {
  const td = document.createElement('td');
  td.appendChild(child);
  tr.appendChild(td);
  return child;
}

// Table values are shown rounded for reading (the exact value on focus and
// as the tooltip); what is kept and written is the exact value.
function shown(field, value) {
  const digits = field === 'freq' ? (value >= 1000 ? 0 : value >= 100 ? 1 : 2) : field === 'gain' ? 2 : 3;
  return String(Number(value.toFixed(digits)));
}

function numberInput(row, field, value, attrs) {
  const input = document.createElement('input');
  input.type = 'text';
  input.inputMode = 'decimal';
  input.dataset.exact = String(value);
  input.value = shown(field, value);
  if (input.value !== input.dataset.exact) input.title = input.dataset.exact;
  input.dataset.row = row;
  input.dataset.field = field;
  input.setAttribute('aria-label', `filter ${row + 1} ${attrs.label}`);
  input.size = attrs.size || 6;
  return input;
}

function renderTable() {
  const body = $('filters').tBodies[0];
  const active = document.activeElement;
  const focus = active && body.contains(active) ? { row: active.dataset.row, field: active.dataset.field } : null;
  body.replaceChildren();
  app.preset.filters.forEach((f, i) => {
    const tr = document.createElement('tr');
    tr.className = (i === app.selected ? 'selected' : '') + (f.on ? '' : ' off');
    tr.dataset.row = i;
    const th = document.createElement('th');
    th.scope = 'row';
    th.textContent = String(i + 1);
    tr.appendChild(th);
    const on = cell(tr, document.createElement('input'));
    on.type = 'checkbox';
    on.checked = f.on;
    on.dataset.row = i;
    on.dataset.field = 'on';
    on.setAttribute('aria-label', `filter ${i + 1} on`);
    if (M.typeInfo(f.type).fixed) {
      const td = document.createElement('td');
      td.colSpan = 4;
      td.className = 'fixed';
      td.textContent = f.line;
      td.title = 'kept as it is: the editor cannot change this filter';
      tr.appendChild(td);
    } else {
    const type = cell(tr, document.createElement('select'));
    for (const t of M.Types) {
      const o = document.createElement('option');
      o.value = t.code;
      o.textContent = t.name;
      type.appendChild(o);
    }
    type.value = f.type;
    type.dataset.row = i;
    type.dataset.field = 'type';
    type.setAttribute('aria-label', `filter ${i + 1} type`);
    cell(tr, numberInput(i, 'freq', f.freq, { label: 'frequency in Hz', size: 7 }));
    const gain = cell(tr, numberInput(i, 'gain', f.gain, { label: 'gain in dB', size: 5 }));
    gain.disabled = !M.typeInfo(f.type).gain;
    cell(tr, numberInput(i, 'q', f.q, { label: 'Q', size: 5 }));
    }
    const rm = cell(tr, document.createElement('button'));
    rm.type = 'button';
    rm.className = 'remove';
    rm.textContent = '×';
    rm.dataset.row = i;
    rm.dataset.field = 'remove';
    rm.setAttribute('aria-label', `remove filter ${i + 1}`);
    body.appendChild(tr);
  });
  if (focus) {
    const again = body.querySelector(`[data-row="${focus.row}"][data-field="${focus.field}"]`);
    if (again) again.focus();
  }
}

// ---- Edits: each finished one is a step to undo, and goes into the address ----
function edit(change) {
  const before = M.clonePreset(app.preset);
  change();
  if (M.samePreset(before, app.preset)) return;
  app.history.push(before);
  committed();
}

function committed() {
  history.replaceState(null, '', `${location.pathname}${location.search}#${M.toFragment(app.preset)}`);
  render();
}

function select(i) {
  app.selected = i;
  render();
}

function addFilter(freq = 1000, gain = 0) {
  if (app.preset.filters.length >= M.MaxFilters) {
    say(`at most ${M.MaxFilters} filters`, 'error');
    return;
  }
  edit(() => {
    app.preset.filters.push(M.newFilter(roundHz(freq), Math.round(gain * 10) / 10));
    app.selected = app.preset.filters.length - 1;
  });
  plot.focusHandle(app.selected);
}

function removeFilter(i) {
  edit(() => {
    app.preset.filters.splice(i, 1);
    app.selected = Math.min(i, app.preset.filters.length - 1);
  });
  if (app.selected >= 0) plot.focusHandle(app.selected);
}

// Values set by dragging are rounded as a person would type them; typed
// values are kept exactly.
function roundHz(f) {
  const top = app.rate / 2 * 0.999;
  const c = Math.max(10, Math.min(top, f));
  return c >= 100 ? Math.round(c) : Math.round(c * 10) / 10;
}
const clampGain = (g) => Math.max(-30, Math.min(30, Math.round(g * 10) / 10));
const roundQ = (q) => Math.max(0.1, Math.min(40, Number(q.toPrecision(3))));

// ---- The preset from text ----
function loadText(text, name, { asStep = true, quiet = false } = {}) {
  let r;
  try {
    r = E.readPreset(text, name, app.rate);
  } catch (e) {
    say(String(e.message || e), 'error');
    return false;
  }
  const apply = () => {
    app.preset = r.preset;
    app.name = name;
    app.selected = r.preset.filters.length ? 0 : -1;
  };
  if (asStep) edit(apply);
  else {
    apply();
    committed();
  }
  if (r.warnings.length) say(r.warnings.join('\n'), 'warning');
  else if (!quiet) say(`${name}: ${r.preset.filters.length} filter${r.preset.filters.length === 1 ? '' : 's'}`);
  if (/GraphicEQ:/i.test(text)) setTarget(text, name);
  return true;
}

function setTarget(text, name) {
  const points = M.parseTarget(text);
  if (points.length < 2) {
    say(`${name}: no target curve (a GraphicEQ line or frequency,dB rows)`, 'error');
    return;
  }
  app.targetText = text;
  app.targetPoints = points;
  $('target-name').textContent = name;
  $('fit-result').textContent = '';
  render();
}

async function readFile(file) {
  if (file.size > 1 << 20) throw new Error(`${file.name}: larger than 1 MiB`);
  return M.decodeText(await file.arrayBuffer());
}

async function openFile(file) {
  try {
    const text = await readFile(file);
    if (/^\s*(GraphicEQ:|[0-9.]+\s*[,;\t ]\s*-?[0-9.]+\s*$)/im.test(text) && !/Filter|filters:|Preamp|biquad|"output"|context\./i.test(text)) {
      setTarget(text, file.name);
      return;
    }
    loadText(text, file.name);
  } catch (e) {
    say(String(e.message || e), 'error');
  }
}

// ---- Wiring ----
function wire() {
  plot = createPlot($('plot'), {
    select,
    dragStart() {
      app.dragBefore = M.clonePreset(app.preset);
    },
    drag(i, freq, gain) {
      const f = app.preset.filters[i];
      f.freq = roundHz(freq);
      if (M.typeInfo(f.type).gain) f.gain = clampGain(gain);
      plot.update({ filters: handles() });
      scheduleMeasure();
    },
    dragEnd(i, moved) {
      if (moved && app.dragBefore && !M.samePreset(app.dragBefore, app.preset)) {
        app.history.push(app.dragBefore);
        committed(); // measured in full once more
      }
      app.dragBefore = null;
    },
    wheelQ(i, dir) {
      edit(() => {
        const f = app.preset.filters[i];
        f.q = roundQ(f.q * (dir > 0 ? 1.1 : 1 / 1.1));
        app.selected = i;
      });
    },
    add: addFilter,
  });

  $('plot').addEventListener('keydown', (ev) => {
    const h = ev.target.closest && ev.target.closest('.handle');
    if (!h) return;
    const i = Number(h.dataset.index);
    const f = app.preset.filters[i];
    const fine = ev.shiftKey;
    const step = { ArrowLeft: -1, ArrowRight: 1 }[ev.key];
    const up = { ArrowUp: 1, ArrowDown: -1 }[ev.key];
    const qStep = { PageUp: 1, PageDown: -1 }[ev.key];
    if (step) edit(() => { f.freq = roundHz(f.freq * Math.pow(2, step / (fine ? 48 : 12))); });
    else if (up && M.typeInfo(f.type).gain) edit(() => { f.gain = clampGain(f.gain + up * (fine ? 0.1 : 0.5)); });
    else if (qStep) edit(() => { f.q = roundQ(f.q * (qStep > 0 ? 1.1 : 1 / 1.1)); });
    else if (ev.key === 'Delete' || ev.key === 'Backspace') removeFilter(i);
    else if (ev.key === 'Enter') {
      const input = document.querySelector(`#filters [data-row="${i}"][data-field="freq"]`);
      if (input) input.focus();
    } else return;
    ev.preventDefault();
  });
  // A handle's menu (right click, or the context-menu key): its type, in its row.
  $('plot').addEventListener('contextmenu', (ev) => {
    const h = ev.target.closest && ev.target.closest('.handle');
    if (!h) return;
    ev.preventDefault();
    const menu = document.querySelector(`#filters [data-row="${h.dataset.index}"][data-field="type"]`);
    if (!menu) return;
    menu.focus();
    try {
      menu.showPicker();
    } catch {
      // Browsers without showPicker for a select: the focused menu opens with the keyboard.
    }
  });
  $('plot').addEventListener('focusin', (ev) => {
    const h = ev.target.closest && ev.target.closest('.handle');
    if (h && Number(h.dataset.index) !== app.selected) {
      app.selected = Number(h.dataset.index);
      renderTable();
      plot.update({ selected: app.selected });
    }
  });

  const table = $('filters');
  table.addEventListener('change', (ev) => {
    const t = ev.target;
    const i = Number(t.dataset.row);
    const f = app.preset.filters[i];
    if (!f) return;
    const field = t.dataset.field;
    if (field === 'on') edit(() => { f.on = t.checked; });
    else if (field === 'type') edit(() => { f.type = t.value; });
    else if (field === 'freq' || field === 'gain' || field === 'q') {
      const v = Number(t.value.trim().replace(',', '.'));
      const ok = t.value.trim() !== '' && Number.isFinite(v) &&
        (field === 'freq' ? v > 0 && v <= 384000 : field === 'q' ? v > 0 && v <= 1000 : Math.abs(v) <= 100);
      if (!ok) {
        say(`filter ${i + 1}: ${field === 'freq' ? 'a frequency above 0 Hz' : field === 'q' ? 'a Q above 0' : 'a gain within ±100 dB'}, not '${t.value}'`, 'error');
        t.value = String(f[field]);
        t.dataset.exact = String(f[field]);
        return;
      }
      edit(() => { f[field] = v; });
    }
  });
  table.addEventListener('click', (ev) => {
    const t = ev.target;
    if (t.dataset && t.dataset.field === 'remove') removeFilter(Number(t.dataset.row));
    else {
      const tr = t.closest && t.closest('tr');
      if (tr && tr.dataset.row !== undefined && Number(tr.dataset.row) !== app.selected) {
        app.selected = Number(tr.dataset.row);
        plot.update({ selected: app.selected });
        for (const row of table.tBodies[0].rows) row.classList.toggle('selected', Number(row.dataset.row) === app.selected);
      }
    }
  });
  table.addEventListener('focusin', (ev) => {
    const t = ev.target;
    if (t.dataset.exact !== undefined && t.value === shown(t.dataset.field, Number(t.dataset.exact))) t.value = t.dataset.exact;
  });
  table.addEventListener('focusout', (ev) => {
    const t = ev.target;
    if (t.dataset.exact !== undefined && t.value === t.dataset.exact) t.value = shown(t.dataset.field, Number(t.dataset.exact));
  });
  table.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && ev.target.tagName === 'INPUT') ev.target.dispatchEvent(new Event('change', { bubbles: true }));
  });

  $('add').addEventListener('click', () => {
    // A new filter where the chart has room: the widest gap between filters.
    const fs = app.preset.filters.filter((f) => !M.typeInfo(f.type).fixed).map((f) => f.freq).concat([20, 20000]).sort((a, b) => a - b);
    let best = 1000;
    let gap = 0;
    for (let k = 1; k < fs.length; ++k) {
      const g = Math.log(fs[k] / fs[k - 1]);
      if (g > gap) {
        gap = g;
        best = Math.sqrt(fs[k] * fs[k - 1]);
      }
    }
    addFilter(best, 0);
  });
  $('rate').addEventListener('change', () => {
    app.rate = Number($('rate').value);
    render();
  });
  $('phase').addEventListener('change', () => {
    app.showPhase = $('phase').checked;
    plot.update({ showPhase: app.showPhase });
    scheduleMeasure();
  });
  $('preamp').addEventListener('change', () => {
    const v = Number($('preamp').value);
    if (!Number.isFinite(v) || Math.abs(v) > 100) {
      say('the preamp takes a gain within ±100 dB', 'error');
      $('preamp').value = String(app.preset.preamp);
      return;
    }
    app.autoPreamp = false;
    $('auto-preamp').checked = false;
    edit(() => { app.preset.preamp = v; });
  });
  $('auto-preamp').addEventListener('change', () => {
    app.autoPreamp = $('auto-preamp').checked;
    const before = M.clonePreset(app.preset);
    measure();
    if (!M.samePreset(before, app.preset)) {
      app.history.push(before);
      committed();
    }
  });

  $('undo').addEventListener('click', undo);
  $('redo').addEventListener('click', redo);
  document.addEventListener('keydown', (ev) => {
    const mod = ev.ctrlKey || ev.metaKey;
    if (!mod) return;
    const k = ev.key.toLowerCase();
    if (k === 'z' && !ev.shiftKey) undo();
    else if ((k === 'z' && ev.shiftKey) || k === 'y') redo();
    else if (k === 's' && served) save();
    else return;
    ev.preventDefault();
  });

  $('open-file').addEventListener('change', () => {
    const f = $('open-file').files[0];
    if (f) openFile(f);
    $('open-file').value = '';
  });
  $('target-file').addEventListener('change', async () => {
    const f = $('target-file').files[0];
    $('target-file').value = '';
    if (!f) return;
    try {
      setTarget(await readFile(f), f.name);
    } catch (e) {
      say(String(e.message || e), 'error');
    }
  });
  $('fit').addEventListener('click', () => {
    const n = Math.round(Number($('fit-count').value));
    if (!(n >= 1 && n <= M.MaxFilters)) {
      say(`fit: 1 to ${M.MaxFilters} filters`, 'error');
      return;
    }
    try {
      const r = E.fit(app.targetText, n, app.rate);
      if (loadText(r.text, app.name, { quiet: true })) {
        $('fit-result').textContent = `max ${r.maxDb.toFixed(2)} dB, RMS ${r.rmsDb.toFixed(2)} dB`;
      }
    } catch (e) {
      say(String(e.message || e), 'error');
    }
  });

  for (const f of E.ExportFormats) {
    const o = document.createElement('option');
    o.value = f.id;
    o.textContent = f.label;
    $('export-format').appendChild(o);
  }
  $('export').addEventListener('click', () => {
    const format = E.ExportFormats.find((f) => f.id === $('export-format').value);
    try {
      const text = E.convert(M.presetText(app.preset), app.name, format.id, app.rate);
      const base = app.name.replace(/\.[^.]*$/, '') || 'preset';
      const suffix = format.id === 'biquads' ? `-biquads-${app.rate}` : format.id === 'eqtext' ? '' : '';
      download(`${base}${suffix}.${format.ext}`, text);
    } catch (e) {
      say(String(e.message || e), 'error');
    }
  });

  $('share').addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(location.href);
      say('address copied: it holds this preset');
    } catch {
      say(`share this address: ${location.href}`);
    }
  });

  $('save').hidden = !served;
  $('save').addEventListener('click', save);

  $('play').addEventListener('click', async () => {
    try {
      if (listener.playing) {
        listener.stop();
      } else {
        await listener.play(M.engineText(app.preset));
        listener.setBypass($('bypass').checked);
      }
    } catch (e) {
      say(`listening: ${e.message || e}`, 'error');
    }
    $('play').textContent = listener.playing ? 'Stop' : 'Play';
    $('play').setAttribute('aria-pressed', String(listener.playing));
  });
  $('bypass').addEventListener('change', () => listener.setBypass($('bypass').checked));
  $('audio-file').addEventListener('change', async () => {
    const f = $('audio-file').files[0];
    $('audio-file').value = '';
    if (!f) return;
    try {
      await listener.useFile(await f.arrayBuffer(), M.engineText(app.preset));
      $('audio-name').textContent = f.name;
      document.querySelector('input[name="signal"]').checked = false;
      if (listener.playing) await listener.play(M.engineText(app.preset));
    } catch (e) {
      say(`${f.name}: cannot decode (${e.message || e})`, 'error');
    }
  });
  document.querySelector('input[name="signal"]').addEventListener('change', async () => {
    await listener.useTestSignal(M.engineText(app.preset));
    $('audio-name').textContent = '';
    if (listener.playing) await listener.play(M.engineText(app.preset));
  });

  // Dropping a file anywhere opens it.
  let dragDepth = 0;
  document.addEventListener('dragenter', (ev) => {
    if (![...ev.dataTransfer.types].includes('Files')) return;
    dragDepth++;
    $('drop').hidden = false;
  });
  document.addEventListener('dragleave', () => {
    if (--dragDepth <= 0) {
      dragDepth = 0;
      $('drop').hidden = true;
    }
  });
  document.addEventListener('dragover', (ev) => ev.preventDefault());
  document.addEventListener('drop', (ev) => {
    ev.preventDefault();
    dragDepth = 0;
    $('drop').hidden = true;
    const f = ev.dataTransfer.files[0];
    if (f) openFile(f);
  });
  window.addEventListener('hashchange', () => {
    const text = M.fromFragment(location.hash);
    if (text !== null && text !== M.presetText(app.preset)) loadText(text, app.name);
  });
}

// Undo and redo put back a whole preset.
function restore(p) {
  if (!p) return;
  app.preset = p;
  app.selected = Math.min(app.selected, p.filters.length - 1);
  committed();
}
const undo = () => restore(app.history.undo(app.preset));
const redo = () => restore(app.history.redo(app.preset));

function download(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

async function save() {
  try {
    const r = await fetch(`preset?rate=${app.rate}`, { method: 'PUT', body: M.presetText(app.preset) });
    const text = (await r.text()).trim();
    say(text, r.ok ? 'info' : 'error');
  } catch (e) {
    say(`saving: ${e.message || e}`, 'error');
  }
}

const Example = 'Preamp: -4.6 dB\nFilter 1: ON LSC Fc 105 Hz Gain 4.5 dB Q 0.7\nFilter 2: ON PK Fc 180 Hz Gain -2.6 dB Q 1.2\n' +
  'Filter 3: ON PK Fc 1400 Hz Gain 1.8 dB Q 1.8\nFilter 4: ON PK Fc 3300 Hz Gain -3.4 dB Q 3\nFilter 5: ON HSC Fc 9000 Hz Gain 2 dB Q 0.7\n';

async function main() {
  wire();
  try {
    await E.start();
  } catch (e) {
    say(`the engine did not load: ${e.message || e}`, 'error');
    return;
  }
  const shared = M.fromFragment(location.hash);
  let loaded = false;
  if (served) {
    try {
      const r = await fetch('preset');
      const name = decodeURIComponent(r.headers.get('X-Stereq-Preset-Name') || '');
      if (name) app.name = name;
      if (r.status === 200 && shared === null) {
        loaded = loadText(M.decodeText(await r.arrayBuffer()), app.name, { asStep: false });
      } else if (!r.ok) {
        say((await r.text()).trim(), 'error');
      }
    } catch (e) {
      say(`reading the preset: ${e.message || e}`, 'error');
    }
  }
  if (!loaded && shared !== null) loaded = loadText(shared, app.name, { asStep: false, quiet: true });
  if (!loaded) loadText(Example, served ? app.name : 'example.txt', { asStep: false, quiet: true });
  document.body.dataset.ready = 'true';
}

main();
