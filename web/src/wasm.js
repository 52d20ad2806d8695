// The compiled engine and host library: which build to use, its bytes, and
// an instance of it through the emscripten loader. Shared by the main-thread
// API (index.js) and the AudioWorklet processor (worklet.js).

// The smallest module with one SIMD128 instruction: valid only where the
// runtime has WebAssembly SIMD.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);

export function hasSimd() {
  try {
    return WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}

// Parameter identifiers and flags of the engine (stereq.h).
export const ParamBypass = 0x10010040;
export const ParamRampTimeMs = 0x10010050;
export const ParamPrecision = 0x10010090;
export const BypassOn = 0x1;
export const BypassFade = 0x10000;
export const SettingsMaxWords = 53;
export const MaxSections = 10;
export const ChainMaxBlocks = 4;

// Instantiates the module synchronously from a compiled WebAssembly.Module
// (allowed in workers and worklets, and on any thread for a compiled module
// in Node); `factory` is the emscripten loader's export. Returns the loader's
// Module object, ready to call.
export function instantiateSync(factory, module) {
  const target = {
    instantiateWasm(imports, receive) {
      const instance = new WebAssembly.Instance(module, imports);
      receive(instance, module);
      return instance.exports;
    },
    locateFile: (path) => path, // never fetched: the module is given
    print() {},
    printErr() {},
  };
  factory(target);
  if (typeof target._InitEffect !== 'function') throw new Error('stereq: the WebAssembly module did not start');
  return target;
}

// The same without blocking the caller's thread: for browsers' main threads,
// which refuse synchronous instantiation of large modules.
export function instantiate(factory, module) {
  return new Promise((resolve, reject) => {
    const target = {
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module), reject);
        return {};
      },
      locateFile: (path) => path,
      print() {},
      printErr() {},
    };
    factory(target).then(() => resolve(target), reject);
  });
}
