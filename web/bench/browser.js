// The AudioWorklet against ten BiquadFilterNodes on the same preset, in one
// headless browser: an OfflineAudioContext renders 60 s of stereo noise
// through each (the fastest of several renders), and the two times.
//   node web/bench/browser.js PACKAGE_DIR PUPPETEER_DIR [chromium|firefox]
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize, resolve } from 'node:path';

const [pkgDir, depsDir, which = 'chromium'] = process.argv.slice(2).map((a, i) => (i < 2 ? resolve(a) : a));
const puppeteer = createRequire(join(depsDir, 'package.json'))('puppeteer-core');
const root = resolve(new URL('../..', import.meta.url).pathname);
const preset = readFileSync(join(root, 'tests/data/autoeq/Sennheiser HD 650 ParametricEQ.txt'), 'utf8');
const types = { '.js': 'text/javascript', '.wasm': 'application/wasm' };

const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  if (path === '/') {
    res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><link rel="icon" href="data:,">');
    return;
  }
  const file = normalize(join(pkgDir, path.replace(/^\/pkg\//, '')));
  try {
    if (!path.startsWith('/pkg/') || !file.startsWith(pkgDir)) throw new Error('outside');
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file));
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const launch = which === 'firefox'
  ? { browser: 'firefox', executablePath: '/usr/bin/firefox-esr', args: ['--headless'] }
  : { executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--headless=new'] };
const browser = await puppeteer.launch({ headless: true, ...launch });
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  const result = await page.evaluate(async (presetText) => {
    const { load } = await import('/pkg/src/index.js');
    const stereq = await load();
    const rate = 48000;
    const frames = 60 * rate;
    const contents = stereq.readPreset(presetText, 'p.txt');
    const noise = new Float32Array(frames);
    let s = 1;
    for (let i = 0; i < frames; i++) {
      s = (s * 1103515245 + 12345) >>> 0;
      noise[i] = (s / 4294967296 - 0.5) * 0.5;
    }
    async function render(kind) {
      const context = new OfflineAudioContext(2, frames, rate);
      const buffer = context.createBuffer(2, frames, rate);
      buffer.copyToChannel(noise, 0);
      buffer.copyToChannel(noise, 1);
      const source = context.createBufferSource();
      source.buffer = buffer;
      let last = source;
      if (kind === 'copy') {
        // A worklet that copies input to output: what any AudioWorklet costs.
        const code = `registerProcessor('copy', class extends AudioWorkletProcessor {
          process(i, o) { if (i[0][0]) { o[0][0].set(i[0][0]); o[0][1].set(i[0][1] ?? i[0][0]); } return true; } });`;
        await context.audioWorklet.addModule(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
        last = last.connect(new AudioWorkletNode(context, 'copy', { outputChannelCount: [2] }));
      } else if (kind === 'worklet') {
        const node = await stereq.createNode(context, { preset: presetText });
        last = last.connect(node);
      } else if (kind === 'biquads') {
        const map = { peaking: 'peaking', lowshelf: 'lowshelf', highshelf: 'highshelf', lowpass: 'lowpass', highpass: 'highpass' };
        const gain = context.createGain();
        gain.gain.value = 10 ** (contents.preamp / 20);
        last = last.connect(gain);
        for (const f of contents.filters) {
          const b = context.createBiquadFilter();
          b.type = map[f.type] ?? 'peaking';
          b.frequency.value = f.freq;
          b.gain.value = f.gain;
          b.Q.value = f.q;
          last = last.connect(b);
        }
      }
      last.connect(context.destination);
      source.start();
      const t = performance.now();
      await context.startRendering();
      return performance.now() - t;
    }
    const best = { none: Infinity, copy: Infinity, worklet: Infinity, biquads: Infinity };
    for (let round = 0; round < 5; round++) {
      for (const kind of Object.keys(best)) best[kind] = Math.min(best[kind], await render(kind));
    }
    return { best, filters: contents.filters.length, simd: stereq.simd };
  }, preset);
  const { best } = result;
  console.log(`${which}: 60 s stereo at 48 kHz, ${result.filters} filters (HD 650), fastest of 5 renders:`);
  console.log(`  no filter ${best.none.toFixed(0)} ms, a copying AudioWorklet ${best.copy.toFixed(0)} ms, stereq worklet ${best.worklet.toFixed(0)} ms (SIMD ${result.simd}), ten BiquadFilterNodes ${best.biquads.toFixed(0)} ms`);
  console.log(`  biquads / worklet: ${(best.biquads / best.worklet).toFixed(2)}x; net of the empty render: ${((best.biquads - best.none) / (best.worklet - best.none)).toFixed(2)}x`);
} finally {
  await browser.close();
  server.close();
}
