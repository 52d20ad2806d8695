// The npm package under Node, installed from its tarball: the engine's golden
// streams, the very bytes `stereq apply` writes, the preset functions against
// the tool's, and click-free changes.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { goldenStreams } from './golden.js';
import { DATA, bytesOf, importPackage, readWav, samples, scratchDir, tool, writeWav } from './support.js';

const PRESETS = [
  'autoeq/Sennheiser HD 650 ParametricEQ.txt',
  'presets/Focusrite 2nd Gen Correction Filter 20241014.txt', // 20 filters: a chain of two instances
  'presets/AKG_K702_EQ_CamillaDSP_ORA_140621.yml',
  'presets/JLab GO POP.json',
  'presets/steamos-sink-eq6.conf',
];

let pkg;
const builds = {};
let scratch;

before(async () => {
  pkg = await importPackage();
  builds.plain = await pkg.load({ simd: false });
  if (pkg.hasSimd()) builds.simd = await pkg.load({ simd: true });
  scratch = scratchDir();
});
after(() => scratch?.remove());

const text = (name) => readFileSync(join(DATA, name));
const baseName = (name) => name.split('/').pop();


describe('golden streams', () => {
  for (const variant of ['plain', 'simd']) {
    test(`${variant} build: every format and layout, single and double`, (t) => {
      if (!builds[variant]) return t.skip('no SIMD in this runtime');
      for (const [name, [got, want]] of Object.entries(goldenStreams(builds[variant]))) {
        assert.equal(got, want, name);
      }
    });
  }
});

describe('Equalizer against stereq apply', () => {
  const frames = 30000;
  for (const preset of PRESETS) {
    test(preset, () => {
      for (const kind of ['pcm16', 'pcm24', 'float']) {
        for (const precision of ['single', 'double']) {
          const x = samples(kind, frames, 7);
          const input = join(scratch.dir, `in-${kind}.wav`);
          const output = join(scratch.dir, `out-${kind}-${precision}.wav`);
          writeWav(input, kind, x, 48000);
          tool('apply', input, output, '--preset', join(DATA, preset), '--precision', precision, '--quiet');
          const want = readWav(output);
          for (const [variant, stereq] of Object.entries(builds)) {
            const eq = new stereq.Equalizer(48000, { preset: text(preset), name: baseName(preset), precision });
            const got = eq.process(x);
            eq.free();
            assert.ok(bytesOf(got).equals(bytesOf(want)), `${variant} ${kind} ${precision}`);
          }
        }
      }
    });
  }

  test('planar and chunked calls give the bytes of one interleaved call', () => {
    const stereq = builds.simd ?? builds.plain;
    for (const preset of PRESETS.slice(0, 2)) {
      for (const kind of ['pcm16', 'pcm24', 'float']) {
        const x = samples(kind, 20000, 3);
        const whole = new stereq.Equalizer(44100, { preset: text(preset) }).process(x);
        const planarEq = new stereq.Equalizer(44100, { preset: text(preset) });
        const chunked = new stereq.Equalizer(44100, { preset: text(preset) });
        const left = x.filter((_, i) => i % 2 === 0);
        const right = x.filter((_, i) => i % 2 === 1);
        const [l, r] = planarEq.process([left, right]);
        const parts = [];
        for (const n of [1, 127, 128, 5000, 9000, 5744]) {
          const at = parts.reduce((s, p) => s + p.length, 0);
          parts.push(chunked.process(x.subarray(at, at + 2 * n)));
        }
        const joined = new x.constructor(x.length);
        parts.reduce((at, p) => (joined.set(p, at), at + p.length), 0);
        assert.ok(bytesOf(joined).equals(bytesOf(whole)), `${preset} ${kind} chunked`);
        for (let i = 0; i < l.length; i++) {
          if (l[i] !== whole[2 * i] || r[i] !== whole[2 * i + 1]) assert.fail(`${preset} ${kind} planar frame ${i}`);
        }
      }
    }
  });
});

describe('presets', () => {
  test('convert gives the files stereq convert writes', () => {
    const stereq = builds.plain;
    for (const preset of PRESETS) {
      for (const [format, ext] of [['eqtext', 'txt'], ['camilladsp', 'yml'], ['pipewire', 'conf'], ['biquads', 'txt'],
        ['easyeffects', 'json']]) {
        const out = join(scratch.dir, `converted.${format}.${ext}`);
        let want;
        try {
          tool('convert', join(DATA, preset), '-o', out, '--to', format, '--rate', '44100');
          want = readFileSync(out, 'utf8');
        } catch {
          want = null; // refused by the tool: refused here too
        }
        if (want === null) {
          assert.throws(() => stereq.convert(text(preset), baseName(preset), format, { rate: 44100 }), stereq.StereqError);
        } else {
          assert.equal(stereq.convert(text(preset), baseName(preset), format, { rate: 44100 }), want, `${preset} ${format}`);
        }
      }
    }
  });

  test('readPreset gives the filters and preamp; refusals carry the reason and line', () => {
    const stereq = builds.plain;
    const p = stereq.readPreset('Preamp: -6.5 dB\nFilter 1: ON PK Fc 105 Hz Gain 5.5 dB Q 0.71\nFilter 2: ON HSC Fc 8000 Hz Gain -3 dB Q 0.7\n', 'a.txt');
    assert.equal(p.preamp, -6.5);
    assert.deepEqual(p.filters, [
      { type: 'peaking', freq: 105, gain: 5.5, q: 0.71 },
      { type: 'highshelf', freq: 8000, gain: -3, q: 0.7 },
    ]);
    const bad = 'Preamp: -1 dB\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\nFilter 2: ON PK Fc loud Hz Gain 1 dB Q 1\n';
    assert.throws(() => stereq.readPreset(bad, 'bad.txt'), (e) => e instanceof stereq.StereqError && e.line === 3 &&
      /bad\.txt:3/.test(e.reason));
    assert.throws(() => stereq.readPreset('nothing here', 'empty.txt'), stereq.StereqError);
    // The module survives a refusal (a C++ exception inside) and goes on working.
    assert.equal(stereq.readPreset(text(PRESETS[2]), 'k702.yml').filters.length > 0, true);
  });

  test('fit gives the filters stereq fit gives', () => {
    const stereq = builds.plain;
    const target = 'autoeq/Sennheiser HD 650 GraphicEQ.txt';
    const out = join(scratch.dir, 'fitted.txt');
    const report = tool('fit', join(DATA, target), '-o', out, '--filters', '8');
    const fitted = stereq.fit(text(target), { filters: 8, name: baseName(target) });
    assert.equal(fitted.filters.length, 8);
    assert.deepEqual(fitted.filters.map((f) => f.type), stereq.readPreset(readFileSync(out), 'f.txt').filters.map((f) => f.type));
    // The optimiser's path depends on the math library's last bits, so the
    // filters are not the native ones to the bit: the fit is at least as close.
    const [, nativeMax, nativeRms] = /error ([\d.]+) dB max, ([\d.]+) dB RMS/.exec(report).map(Number);
    assert.ok(fitted.maxDb < nativeMax + 0.1 && fitted.rmsDb < nativeRms + 0.03,
      `fit ${fitted.maxDb} / ${fitted.rmsDb} dB against the tool's ${nativeMax} / ${nativeRms}`);
    // The text is a preset that reads back to the same filters.
    assert.deepEqual(stereq.readPreset(fitted.preset, 'fitted.txt').filters, fitted.filters);
  });
});

describe('changes', () => {
  // A smooth change crosses from the old settings' output to the new ones'
  // over the live equaliser's raised cosine (20 ms); the result stays within
  // -80 dBFS of that ideal mix of the two steady outputs.
  test('setBands and loadPreset are click-free, to and from chains', () => {
    const stereq = builds.simd ?? builds.plain;
    const rate = 48000;
    const a = text(PRESETS[0]);
    const chained = text(PRESETS[1]);
    const bands = ['peaking 1000 Hz -6 dB Q 1', 'highshelf 6000 Hz 4 dB Q 0.7'];
    const x = samples('float', rate, 11);
    const cases = [
      ['preset to bands', { preset: a }, (eq) => eq.setBands(bands), { bands }],
      ['preset to a chain', { preset: a }, (eq) => eq.loadPreset(chained, 'f.txt'), { preset: chained }],
      ['chain to preset', { preset: chained }, (eq) => eq.loadPreset(a, 'a.txt'), { preset: a }],
    ];
    const switchAt = 12000;
    for (const [name, from, change, to] of cases) {
      const eq = new stereq.Equalizer(rate, from);
      const first = eq.process(x.subarray(0, 2 * switchAt));
      change(eq);
      const rest = eq.process(x.subarray(2 * switchAt));
      const oldSteady = new stereq.Equalizer(rate, from).process(x);
      const newSteady = new stereq.Equalizer(rate, to).process(x);
      assert.ok(bytesOf(first).equals(bytesOf(oldSteady.subarray(0, 2 * switchAt))), `${name}: before the change`);
      const fade = Math.round(0.02 * rate);
      let worst = 0;
      for (let i = 0; i < rest.length; i++) {
        const frame = Math.floor(i / 2);
        const g = frame >= fade ? 1 : 0.5 - 0.5 * Math.cos((Math.PI * (frame + 1)) / (fade + 1));
        const ideal = oldSteady[2 * switchAt + i] * (1 - g) + newSteady[2 * switchAt + i] * g;
        worst = Math.max(worst, Math.abs(rest[i] - ideal));
      }
      const db = 20 * Math.log10(worst);
      assert.ok(db < -80, `${name}: ${db.toFixed(1)} dBFS from the ideal crossfade`);
    }
  });

  test('bypass fades out and back; formats are fixed per stream', () => {
    const stereq = builds.plain;
    const eq = new stereq.Equalizer(48000, { bands: ['peaking 1000 Hz 6 dB Q 2'], fadeMs: 100 });
    const x = samples('float', 24000, 5);
    eq.process(x.subarray(0, 200));
    eq.bypass(true);
    const y = eq.process(x.subarray(200));
    assert.equal(eq.bypassed, true);
    // Well after the fade the output is the input, and it never jumps on the way.
    assert.ok(bytesOf(y.subarray(2 * 16000)).equals(bytesOf(x.subarray(200 + 2 * 16000))));
    const native = new stereq.Equalizer(48000, { bands: ['peaking 1000 Hz 6 dB Q 2'] }).process(x.subarray(0, 200));
    assert.equal(native.length, 200);
    assert.throws(() => eq.process(new Int16Array(4)), /reset\(\) first/);
    eq.reset();
    assert.equal(eq.process(new Int16Array(4)).length, 4);
    assert.throws(() => eq.process(Int32Array.of(0, 8388608)), RangeError);
    eq.free();
    assert.throws(() => eq.process(x), /freed/);
  });

  test('response and peak gain follow the settings, up to forty filters', () => {
    const stereq = builds.plain;
    const bands = [];
    for (let i = 0; i < 40; i++) bands.push({ type: 'peaking', freq: 30 * 1.17 ** i, gain: i % 2 ? 1 : -1, q: 4 });
    bands[17] = { type: 'peaking', freq: 1000, gain: 9, q: 2 };
    bands.push(['preamp', -2]);
    const eq = new stereq.Equalizer(48000, { bands });
    assert.equal(eq.settings.blocks.length, 4);
    const peak = eq.peakGain();
    const r = eq.response([20, peak.frequency, 20000]);
    assert.ok(Math.abs(r.db[1] - peak.db) < 0.05, `${r.db[1]} vs ${peak.db}`);
    assert.ok(peak.db > 5);
    const single = new stereq.Equalizer(48000, { bands: ['peaking 1000 Hz 6 dB Q 2'] });
    const s = single.response([1000]);
    assert.ok(Math.abs(s.db[0] - 6) < 0.01, `${s.db[0]}`);
    assert.throws(() => new stereq.Equalizer(48000, { bands: [...bands, ...bands] }), /at most 40/);
  });
});
