// The response chart: log frequency from 10 Hz to fs/2, gain in dB, the
// curve the engine measured, a handle per filter to drag, the phase and a
// target curve on demand. Drawn in CSS pixels, so a pointer's movement maps
// to frequency and gain without any scaling in between.
const NS = 'http://www.w3.org/2000/svg';
const Margin = { left: 40, right: 14, top: 12, bottom: 26 };
const PhaseMargin = 42;
const LowHz = 10;

function el(name, attrs = {}, parent = null) {
  const e = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  if (parent) parent.appendChild(e);
  return e;
}

function formatHz(f) {
  if (f >= 1000) return `${Number((f / 1000).toPrecision(3))}k`;
  return `${Number(f.toPrecision(3))}`;
}

export function createPlot(svg, callbacks) {
  const state = {
    width: 600, height: 320, rate: 48000, dbMin: -18, dbMax: 18,
    curve: null, phase: null, freqs: [], target: null, showPhase: false,
    filters: [], selected: -1, peak: null, dragging: null,
  };

  const layers = {};
  for (const name of ['grid', 'target', 'phase', 'curve', 'peak', 'handles']) {
    layers[name] = el('g', { class: `layer-${name}` }, svg);
  }

  const plotW = () => state.width - Margin.left - (state.showPhase ? PhaseMargin : Margin.right);
  const plotH = () => state.height - Margin.top - Margin.bottom;
  const logSpan = () => Math.log(state.rate / 2) - Math.log(LowHz);
  const x = (f) => Margin.left + ((Math.log(f) - Math.log(LowHz)) / logSpan()) * plotW();
  const y = (db) => Margin.top + ((state.dbMax - db) / (state.dbMax - state.dbMin)) * plotH();
  const yPhase = (deg) => Margin.top + ((180 - deg) / 360) * plotH();

  function drawGrid() {
    const g = layers.grid;
    g.replaceChildren();
    el('rect', { x: Margin.left, y: Margin.top, width: plotW(), height: plotH(), class: 'plot-area' }, g);
    const narrow = plotW() < 420;
    for (let decade = 10; decade < state.rate / 2; decade *= 10) {
      for (const m of [1, 2, 5]) {
        const f = decade * m;
        if (f < LowHz || f > state.rate / 2) continue;
        el('line', { x1: x(f), x2: x(f), y1: Margin.top, y2: Margin.top + plotH(), class: m === 1 ? 'grid major' : 'grid' }, g);
        if (narrow && m !== 1) continue;
        const t = el('text', { x: x(f), y: state.height - 8, class: 'axis-label', 'text-anchor': 'middle' }, g);
        t.textContent = formatHz(f);
      }
    }
    const step = state.dbMax - state.dbMin > 48 ? 12 : 6;
    for (let db = Math.ceil(state.dbMin / step) * step; db <= state.dbMax; db += step) {
      el('line', { x1: Margin.left, x2: Margin.left + plotW(), y1: y(db), y2: y(db), class: db === 0 ? 'grid zero' : 'grid' }, g);
      const t = el('text', { x: Margin.left - 6, y: y(db) + 4, class: 'axis-label', 'text-anchor': 'end' }, g);
      t.textContent = `${db > 0 ? '+' : ''}${db}`;
    }
    const unit = el('text', { x: 4, y: state.height - 8, class: 'axis-label' }, g);
    unit.textContent = 'dB';
    if (state.showPhase) {
      for (const deg of [-180, -90, 0, 90, 180]) {
        const t = el('text', { x: Margin.left + plotW() + 6, y: yPhase(deg) + 4, class: 'axis-label phase-label' }, g);
        t.textContent = `${deg}°`;
      }
    }
  }

  function pathOf(freqs, values, ys) {
    let d = '';
    for (let i = 0; i < freqs.length; ++i) {
      const v = values[i];
      if (!Number.isFinite(v)) continue;
      d += `${d ? 'L' : 'M'}${x(freqs[i]).toFixed(2)},${ys(v).toFixed(2)}`;
    }
    return d;
  }

  function drawCurves() {
    layers.curve.replaceChildren();
    layers.phase.replaceChildren();
    layers.target.replaceChildren();
    layers.peak.replaceChildren();
    const clip = (v) => Math.max(state.dbMin - 6, Math.min(state.dbMax + 6, v));
    if (state.target && state.target.length) {
      const f = state.target.map((p) => p[0]).filter((v) => v >= LowHz && v <= state.rate / 2);
      const pts = state.target.filter((p) => p[0] >= LowHz && p[0] <= state.rate / 2);
      el('path', { d: pathOf(f, pts.map((p) => clip(p[1])), y), class: 'target' }, layers.target);
    }
    if (state.curve) {
      el('path', { d: pathOf(state.freqs, state.curve.map(clip), y), class: 'curve', 'data-role': 'curve' }, layers.curve);
    }
    if (state.showPhase && state.phase) {
      el('path', { d: pathOf(state.freqs, state.phase, yPhase), class: 'phase' }, layers.phase);
    }
    if (state.peak && Number.isFinite(state.peak.frequency) && state.peak.frequency >= LowHz) {
      const px = x(state.peak.frequency);
      const py = y(clip(state.peak.db));
      el('path', { d: `M${px - 5},${py - 10}L${px + 5},${py - 10}L${px},${py - 3}Z`, class: state.peak.db > 0 ? 'peak over' : 'peak' }, layers.peak);
    }
  }

  function handleY(f) {
    return f.gainType ? y(Math.max(state.dbMin, Math.min(state.dbMax, f.gain))) : y(0);
  }

  function drawHandles() {
    const g = layers.handles;
    g.replaceChildren();
    state.filters.forEach((f, i) => {
      if (f.fixed) return; // no frequency to place it at
      const h = el('g', {
        class: `handle${i === state.selected ? ' selected' : ''}${f.on ? '' : ' off'}`,
        transform: `translate(${x(f.freq).toFixed(2)},${handleY(f).toFixed(2)})`,
        tabindex: 0, role: 'slider', 'data-index': i,
        'aria-label': `filter ${i + 1}, ${f.label}`,
        'aria-valuetext': f.valueText,
      }, g);
      el('title', {}, h).textContent = `${i + 1}: ${f.valueText}`;
      el('circle', { r: 11, class: 'handle-hit' }, h);
      el('circle', { r: 8, class: 'handle-dot' }, h);
      const t = el('text', { y: 4, 'text-anchor': 'middle', class: 'handle-label' }, h);
      t.textContent = String(i + 1);
    });
  }

  function draw() {
    svg.setAttribute('viewBox', `0 0 ${state.width} ${state.height}`);
    // The scale, for people's tools and the tests: dB at the plot area's top and bottom.
    svg.dataset.dbMax = String(state.dbMax);
    svg.dataset.dbMin = String(state.dbMin);
    drawGrid();
    drawCurves();
    drawHandles();
  }

  // The range grows in 6 dB steps to hold the curve and the handles; it
  // stays still during a drag so the pointer keeps its scale.
  function fitRange() {
    if (state.dragging) return;
    let lo = -12;
    let hi = 12;
    const values = (state.curve || []).filter(Number.isFinite);
    for (const f of state.filters) if (f.gainType) values.push(f.gain);
    for (const v of values) {
      lo = Math.min(lo, v);
      hi = Math.max(hi, v);
    }
    state.dbMin = Math.max(-60, Math.floor((lo - 3) / 6) * 6);
    state.dbMax = Math.min(36, Math.ceil((hi + 3) / 6) * 6);
  }

  function resize() {
    const r = svg.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) {
      state.width = r.width;
      state.height = r.height;
    }
    draw();
  }
  new ResizeObserver(resize).observe(svg);

  // ---- Pointer: drag a handle for frequency and gain, the wheel for Q ----
  svg.addEventListener('pointerdown', (ev) => {
    const h = ev.target.closest('.handle');
    if (!h || ev.button !== 0) return;
    const i = Number(h.dataset.index);
    const f = state.filters[i];
    ev.preventDefault();
    h.focus({ preventScroll: true });
    svg.setPointerCapture(ev.pointerId);
    state.dragging = { index: i, pointer: ev.pointerId, x0: ev.clientX, y0: ev.clientY, f0: f.freq, g0: f.gain, moved: false };
    callbacks.select(i);
    callbacks.dragStart(i);
  });
  svg.addEventListener('pointermove', (ev) => {
    const d = state.dragging;
    if (!d || ev.pointerId !== d.pointer) return;
    const dx = ev.clientX - d.x0;
    const dy = ev.clientY - d.y0;
    if (!d.moved && Math.abs(dx) + Math.abs(dy) < 1) return;
    d.moved = true;
    const freq = Math.exp(Math.log(d.f0) + (dx / plotW()) * logSpan());
    const gain = d.g0 - (dy / plotH()) * (state.dbMax - state.dbMin);
    callbacks.drag(d.index, freq, gain);
  });
  const endDrag = (ev) => {
    const d = state.dragging;
    if (!d || ev.pointerId !== d.pointer) return;
    state.dragging = null;
    callbacks.dragEnd(d.index, d.moved);
  };
  svg.addEventListener('pointerup', endDrag);
  svg.addEventListener('pointercancel', endDrag);
  svg.addEventListener('wheel', (ev) => {
    const h = ev.target.closest('.handle');
    const i = h ? Number(h.dataset.index) : state.selected;
    if (i < 0 || i >= state.filters.length) return;
    ev.preventDefault();
    callbacks.wheelQ(i, ev.deltaY < 0 ? 1 : -1);
  }, { passive: false });
  svg.addEventListener('dblclick', (ev) => {
    if (ev.target.closest('.handle')) return;
    const r = svg.getBoundingClientRect();
    const px = ev.clientX - r.left;
    const py = ev.clientY - r.top;
    if (px < Margin.left || px > Margin.left + plotW() || py < Margin.top || py > Margin.top + plotH()) return;
    const freq = Math.exp(Math.log(LowHz) + ((px - Margin.left) / plotW()) * logSpan());
    const gain = state.dbMax - ((py - Margin.top) / plotH()) * (state.dbMax - state.dbMin);
    callbacks.add(freq, gain);
  });

  return {
    // filters: [{ freq, gain, gainType, on, label, valueText, fixed }]
    update({ rate, freqs, curve, phase, filters, selected, peak, target, showPhase }) {
      if (rate !== undefined) state.rate = rate;
      if (freqs !== undefined) state.freqs = freqs;
      if (curve !== undefined) state.curve = curve;
      if (phase !== undefined) state.phase = phase;
      if (filters !== undefined) state.filters = filters;
      if (selected !== undefined) state.selected = selected;
      if (peak !== undefined) state.peak = peak;
      if (target !== undefined) state.target = target;
      if (showPhase !== undefined) state.showPhase = showPhase;
      // Handles are drawn anew: the one that had the focus keeps it.
      const a = document.activeElement;
      const focused = a && svg.contains(a) && a.dataset ? a.dataset.index : undefined;
      fitRange();
      draw();
      if (focused !== undefined) this.focusHandle(focused);
    },
    focusHandle(i) {
      const h = layers.handles.querySelector(`[data-index="${i}"]`);
      if (h) h.focus({ preventScroll: true });
    },
    isDragging: () => state.dragging !== null,
  };
}
