// ns per stereo frame of the engine's Process in the package's modules
// under Node: float interleaved, ten sections, 1024-frame blocks (the case
// bench/stereq_bench.cpp measures natively); the fastest of several rounds.
//   node web/bench/kernel.js [PACKAGE_ENTRY]
import { pathToFileURL } from 'node:url';

const entry = process.argv[2] ?? new URL('../src/index.js', import.meta.url).href;
const { load } = await import(entry.startsWith('file:') ? entry : pathToFileURL(entry).href);

const FRAMES = 1024;
const SECTIONS = 10;
export async function measure(simd, { bits = 32, sections = SECTIONS, frames = FRAMES } = {}) {
  const stereq = await load({ simd });
  const m = stereq.module;
  const e = m._InitEffect(bits, 2, 1, 48000);
  const block = m._malloc(4 * 53);
  const words = [0, sections, 0];
  for (let k = 0; k < sections; k++) words.push(32 * 2 ** k, 1.4, k % 2 ? 3 : -3, 11);
  m.HEAPF32.set(words, block >> 2);
  if (m._SetParam(e, 0x10010080, block) !== 0) throw new Error('settings refused');
  const bytes = (bits / 8) * 2 * frames;
  const inp = m._malloc(bytes);
  const out = m._malloc(bytes);
  for (let i = 0; i < bytes; i++) m.HEAPU8[inp + i] = (i * 2654435761) >>> 24;
  if (bits === 32) for (let i = 0; i < 2 * frames; i++) m.HEAPF32[(inp >> 2) + i] = Math.sin(i) * 0.5;
  const calls = Math.ceil(2e6 / frames);
  let best = Infinity;
  for (let round = 0; round < 15; round++) {
    const t = process.hrtime.bigint();
    for (let c = 0; c < calls; c++) m._Process(inp, out, e, frames);
    const ns = Number(process.hrtime.bigint() - t) / (calls * frames);
    best = Math.min(best, ns);
  }
  m._Deallocate(e);
  return best;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  for (const bits of [32, 16, 24]) {
    const plain = await measure(false, { bits });
    const simd = await measure(true, { bits });
    console.log(`${bits === 32 ? 'float' : `${bits}-bit`} interleaved, ${SECTIONS} sections, ${FRAMES} frames: plain ${plain.toFixed(2)} ns/frame, SIMD128 ${simd.toFixed(2)} ns/frame`);
  }
}
