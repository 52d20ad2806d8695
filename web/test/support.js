// Shared by the Node tests: the installed package, the native stereq tool,
// WAV files and deterministic signals.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

export const ROOT = resolve(new URL('../..', import.meta.url).pathname);
export const DATA = join(ROOT, 'tests/data');
export const TOOL = process.env.STEREQ_TOOL ?? join(process.env.STEREQ_BUILD_ROOT ?? join(ROOT, 'build'), 'native/tools/stereq');

// The package as installed from its tarball into the scratch project
// (scripts/web-test.sh makes it), never the source tree.
export async function importPackage() {
  const project = process.env.STEREQ_WEB_PROJECT && resolve(process.env.STEREQ_WEB_PROJECT);
  if (!project) throw new Error('STEREQ_WEB_PROJECT: the scratch project the tarball was installed into (scripts/web-test.sh)');
  const entry = createRequire(join(project, 'package.json')).resolve('stereq');
  if (!entry.startsWith(join(project, 'node_modules'))) throw new Error(`stereq resolved outside the scratch project: ${entry}`);
  return import(pathToFileURL(entry).href);
}

export function scratchDir() {
  const dir = mkdtempSync(join(tmpdir(), 'stereq-web-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function tool(...args) {
  return execFileSync(TOOL, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// xorshift noise in [-amplitude, amplitude], the same on every run.
export function noise(n, seed, amplitude = 0.5) {
  let s = BigInt(seed) * 0x9E3779B97F4A7C15n + 1n;
  const mask = (1n << 64n) - 1n;
  const out = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    s &= mask;
    s ^= (s << 13n) & mask;
    s ^= s >> 7n;
    s ^= (s << 17n) & mask;
    out[i] = amplitude * (2 * (Number(s >> 11n) / 9007199254740992) - 1);
  }
  return out;
}

// Interleaved stereo samples of a kind: 'float' (Float32Array), 'pcm16' (Int16Array), 'pcm24' (Int32Array).
export function samples(kind, frames, seed) {
  const x = noise(2 * frames, seed, 0.7);
  if (kind === 'float') return Float32Array.from(x);
  if (kind === 'pcm16') return Int16Array.from(x, (v) => Math.round(v * 32767));
  return Int32Array.from(x, (v) => Math.round(v * 8388607));
}

const FORMAT = { float: [3, 32], pcm16: [1, 16], pcm24: [1, 24] };

export function writeWav(path, kind, interleaved, rate) {
  const [tag, bits] = FORMAT[kind];
  const bytes = bits / 8;
  const data = Buffer.alloc(interleaved.length * bytes);
  interleaved.forEach((v, i) => {
    if (kind === 'float') data.writeFloatLE(v, i * 4);
    else if (kind === 'pcm16') data.writeInt16LE(v, i * 2);
    else data.writeIntLE(v, i * 3, 3);
  });
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(tag, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2 * bytes, 28);
  header.writeUInt16LE(2 * bytes, 32);
  header.writeUInt16LE(bits, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
}

// The samples of a WAV file's data chunk, as the typed array of its kind.
export function readWav(path) {
  const b = readFileSync(path);
  let at = 12;
  let fmt = null;
  while (at + 8 <= b.length) {
    const id = b.toString('latin1', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') fmt = { tag: b.readUInt16LE(at + 8), bits: b.readUInt16LE(at + 22) };
    if (id === 'data') {
      const body = b.subarray(at + 8, at + 8 + size);
      if (fmt.bits === 32) return new Float32Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.length));
      if (fmt.bits === 16) return new Int16Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.length));
      const out = new Int32Array(body.length / 3);
      for (let i = 0; i < out.length; i++) out[i] = body.readIntLE(3 * i, 3);
      return out;
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${path}: no data chunk`);
}

export function bytesOf(a) {
  return Buffer.from(a.buffer, a.byteOffset, a.byteLength);
}
