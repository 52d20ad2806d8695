// The npm package in real browsers (Debian's chromium, and firefox-esr where
// it runs), headless through puppeteer-core: the golden streams, an
// OfflineAudioContext render through the AudioWorklet equal to `stereq apply`
// byte for byte, and preset switches mid-render within -80 dBFS of the ideal
// crossfade. The installed package is served from the scratch project.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { DATA, bytesOf, readWav, samples, scratchDir, tool, writeWav } from '../support.js';

const RATE = 48000;
const FRAMES = 96000;
const SWITCH_FRAME = 40000;
const FADE = Math.round(0.02 * RATE);
const PRESETS = {
  ten: 'autoeq/Sennheiser HD 650 ParametricEQ.txt',
  other: 'autoeq/AKG K702 ParametricEQ.txt',
  chain: 'presets/Focusrite 2nd Gen Correction Filter 20241014.txt',
};
const TYPES = { '.js': 'text/javascript', '.html': 'text/html', '.wasm': 'application/wasm', '.json': 'application/json' };

const project = resolve(process.env.STEREQ_WEB_PROJECT ?? '');
const deps = resolve(process.env.STEREQ_BROWSER_DEPS ?? '');
const puppeteer = createRequire(join(deps, 'package.json'))('puppeteer-core');

let server;
let base;
let scratch;
const files = new Map(); // served under /data/
const expected = {};

function serve(req, res) {
  const url = new URL(req.url, 'http://localhost');
  const path = decodeURIComponent(url.pathname);
  let body = null;
  if (path === '/') body = '<!doctype html><meta charset="utf-8"><link rel="icon" href="data:,"><title>stereq tests</title>';
  else if (path.startsWith('/data/')) body = files.get(path.slice(6)) ?? null;
  else {
    const roots = { '/pkg/': join(project, 'node_modules/stereq'), '/test/': resolve(new URL('..', import.meta.url).pathname) };
    for (const [prefix, dir] of Object.entries(roots)) {
      if (!path.startsWith(prefix)) continue;
      const file = normalize(join(dir, path.slice(prefix.length)));
      if (file.startsWith(dir)) {
        try {
          body = readFileSync(file);
        } catch {
          body = null;
        }
      }
    }
  }
  if (body === null) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? (path === '/' ? 'text/html' : 'application/octet-stream') });
  res.end(body);
}

before(async () => {
  scratch = scratchDir();
  const x = samples('float', FRAMES, 21);
  files.set('input.f32', bytesOf(x));
  const input = join(scratch.dir, 'in.wav');
  writeWav(input, 'float', x, RATE);
  for (const [key, preset] of Object.entries(PRESETS)) {
    files.set(`${key}.txt`, readFileSync(join(DATA, preset)));
    for (const precision of ['single', 'double']) {
      const out = join(scratch.dir, `${key}-${precision}.wav`);
      tool('apply', input, out, '--preset', join(DATA, preset), '--precision', precision, '--quiet');
      expected[`${key} ${precision}`] = readWav(out);
    }
  }
  server = createServer(serve);
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => {
  server?.close();
  scratch?.remove();
});

// Everything the page computes, in one visit.
async function inPage(page) {
  return page.evaluate(async ({ RATE, FRAMES, SWITCH_FRAME }) => {
    const { load } = await import('/pkg/src/index.js');
    const { goldenStreams } = await import('/test/golden.js');
    const fetchBytes = async (name) => new Uint8Array(await (await fetch(`/data/${name}`)).arrayBuffer());
    const x = new Float32Array((await fetchBytes('input.f32')).buffer);
    const text = {};
    for (const key of ['ten', 'other', 'chain']) text[key] = await fetchBytes(`${key}.txt`);
    const result = { golden: {}, renders: {} };
    for (const simd of [false, true]) {
      const stereq = await load({ simd });
      for (const [name, [got, want]] of Object.entries(goldenStreams(stereq))) {
        result.golden[`${simd ? 'simd' : 'plain'} ${name}`] = [String(got), String(want)];
      }
    }
    const stereq = await load();
    result.simd = stereq.simd;
    // Renders x through a stereq node; `change` = [key] switches at SWITCH_FRAME.
    async function render(key, precision, change) {
      const context = new OfflineAudioContext(2, FRAMES, RATE);
      const buffer = context.createBuffer(2, FRAMES, RATE);
      const l = new Float32Array(FRAMES);
      const r = new Float32Array(FRAMES);
      for (let i = 0; i < FRAMES; i++) {
        l[i] = x[2 * i];
        r[i] = x[2 * i + 1];
      }
      buffer.copyToChannel(l, 0);
      buffer.copyToChannel(r, 1);
      const source = context.createBufferSource();
      source.buffer = buffer;
      const node = await stereq.createNode(context, { preset: text[key], name: `${key}.txt`, precision });
      source.connect(node).connect(context.destination);
      source.start();
      // Rendering runs faster than messages travel: the change, for its
      // frame, is with the processor before rendering starts.
      if (change) await node.loadPreset(text[change], `${change}.txt`, { at: SWITCH_FRAME / RATE });
      const out = await context.startRendering();
      const y = new Float32Array(2 * FRAMES);
      const a = out.getChannelData(0);
      const b = out.getChannelData(1);
      for (let i = 0; i < FRAMES; i++) {
        y[2 * i] = a[i];
        y[2 * i + 1] = b[i];
      }
      let s = '';
      const bytes = new Uint8Array(y.buffer);
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(s);
    }
    for (const key of ['ten', 'other', 'chain']) {
      for (const precision of ['single', 'double']) result.renders[`${key} ${precision}`] = await render(key, precision);
    }
    for (const [from, to] of [['ten', 'other'], ['ten', 'chain'], ['chain', 'ten']]) {
      result.renders[`${from} to ${to}`] = await render(from, 'double', to);
    }
    return result;
  }, { RATE, FRAMES, SWITCH_FRAME });
}

const decode = (b64) => {
  const b = Buffer.from(b64, 'base64');
  return new Float32Array(b.buffer, b.byteOffset, b.length / 4);
};

const BROWSERS = [
  ['chromium', { executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--headless=new', '--autoplay-policy=no-user-gesture-required'] }],
  ['firefox', { browser: 'firefox', executablePath: '/usr/bin/firefox-esr', args: ['--headless'] }],
];

for (const [name, options] of BROWSERS) {
  describe(name, () => {
    let browser = null;
    let page;
    let result;
    const errors = [];
    before(async () => {
      try {
        browser = await puppeteer.launch({ headless: true, ...options, timeout: 60000 });
      } catch (e) {
        if (name === 'chromium') throw e;
        console.log(`# ${name} does not start here: ${String(e.message).split('\n')[0]}`);
        return;
      }
      page = await browser.newPage();
      page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.goto(`${base}/`);
      result = await inPage(page);
    });
    after(async () => {
      await browser?.close();
    });

    test('golden streams equal the native build, both modules', (t) => {
      if (!browser) return t.skip('browser not available');
      for (const [key, [got, want]] of Object.entries(result.golden)) assert.equal(got, want, key);
      assert.equal(Object.keys(result.golden).length, 24);
    });

    test('an OfflineAudioContext render through the worklet equals stereq apply', (t) => {
      if (!browser) return t.skip('browser not available');
      for (const key of ['ten', 'other', 'chain'].flatMap((k) => [`${k} single`, `${k} double`])) {
        assert.ok(bytesOf(decode(result.renders[key])).equals(bytesOf(expected[key])), `${key} (simd ${result.simd})`);
      }
    });

    // In double precision: in single precision two runs of one filter from
    // different filter memory part by the filter's own rounding noise (about
    // -75 dBFS for these presets on full-scale noise), whatever the switch.
    test('a preset switch mid-render stays within -80 dBFS of the ideal crossfade', (t) => {
      if (!browser) return t.skip('browser not available');
      for (const [from, to] of [['ten', 'other'], ['ten', 'chain'], ['chain', 'ten']]) {
        const case_ = `${from} to ${to}`;
        const y = decode(result.renders[case_]);
        // The ideal: the worklet's own steady renders of the two presets.
        const a = decode(result.renders[`${from} double`]);
        const b = decode(result.renders[`${to} double`]);
        assert.ok(bytesOf(y.subarray(0, 2 * SWITCH_FRAME)).equals(bytesOf(a.subarray(0, 2 * SWITCH_FRAME))), `${case_}: before`);
        let worst = 0;
        for (let i = 2 * SWITCH_FRAME; i < y.length; i++) {
          const k = Math.floor(i / 2) - SWITCH_FRAME;
          const g = k >= FADE ? 1 : 0.5 - 0.5 * Math.cos((Math.PI * (k + 1)) / (FADE + 1));
          worst = Math.max(worst, Math.abs(y[i] - (a[i] * (1 - g) + b[i] * g)));
        }
        const db = 20 * Math.log10(worst);
        assert.ok(db < -80, `${case_}: ${db.toFixed(1)} dBFS from the ideal crossfade`);
      }
    });

    test('the page logs no error', (t) => {
      if (!browser) return t.skip('browser not available');
      assert.deepEqual(errors, []);
    });
  });
}
