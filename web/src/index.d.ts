// Types of the stereq package (docs/web.md describes each call).

export type Samples = Float32Array | Int16Array | Int32Array;
export type Planar<T extends Samples = Samples> = [T, T];

/** A band in the conventions of the equaliser text files (cookbook peaking Q, shelves at their centre). */
export interface Filter {
  type: string;
  freq?: number;
  gain?: number;
  q?: number;
}
/** A band: a --band string ("peaking 1000 Hz 6 dB Q 2"), a Filter, [type, freq, gain, q] or ['preamp', gainDb]. */
export type Band = string | Filter | [string, number?, number?, number?];

export interface PresetOptions {
  /** LS/HS with Q read as centre-frequency shelves. */
  shelvesAsCentre?: boolean;
  /** Stages that are not equalisation are skipped with a warning instead of refusing the file. */
  skipUnsupported?: boolean;
  /** For a file that equalises its channels differently: take this channel's filters. */
  channel?: 'left' | 'right';
}

export interface PresetContents {
  /** The filters in preset conventions; a filter with no such form is { type: null, reason }. */
  filters: Array<Required<Filter> | { type: null; reason: string }>;
  preamp: number;
  warnings: string[];
}

export interface FitResult extends PresetContents {
  /** The fitted filters and preamp as an equaliser text preset. */
  preset: string;
  maxDb: number;
  rmsDb: number;
}

export interface Settings {
  /** StereqPresetUpload records, one per engine instance in series: what the equaliser runs. */
  uploads: Uint8Array[];
  /** The plain settings blocks (ParamEqSettings words), or null for a preset whose channels differ. */
  blocks: Float32Array[] | null;
  sections: number;
}

export interface EqualizerOptions {
  /** Preset text in any format the stereq tool reads. */
  preset?: string | Uint8Array;
  /** The file name, for messages (and the line numbers they give). */
  name?: string;
  bands?: Band | Band[];
  precision?: 'single' | 'double';
  shelvesAsCentre?: boolean;
  /** Length of a whole bypass fade in ms (engine default 600). */
  fadeMs?: number;
  /** Length of a click-free settings change in ms (default 20). */
  crossfadeMs?: number;
}

export interface Response {
  re: Float64Array;
  im: Float64Array;
  db: Float64Array;
  /** Radians. */
  phase: Float64Array;
}

export declare class Equalizer {
  constructor(sampleRate: number, options?: EqualizerOptions);
  readonly sampleRate: number;
  readonly precision: 'single' | 'double';
  readonly settings: Settings;
  process<T extends Samples>(x: T): T;
  process<T extends Samples>(x: Planar<T>): Planar<T>;
  setBands(bands: Band | Band[], options?: { smooth?: boolean }): void;
  loadPreset(text: string | Uint8Array, name?: string, options?: { smooth?: boolean }): void;
  bypass(on?: boolean, options?: { fade?: boolean }): void;
  readonly bypassed: boolean;
  readonly busy: boolean;
  reset(): void;
  impulseResponse(length?: number): Float64Array;
  response(freqs: ArrayLike<number>): Response;
  peakGain(): { db: number; frequency: number };
  free(): void;
}

export declare class StereqError extends Error {
  readonly function: string;
  readonly status: number;
  readonly reason: string;
  /** The preset line the refusal names, or null. */
  readonly line: number | null;
}

export interface StereqNode extends AudioWorkletNode {
  readonly settings: Settings;
  /** at: the context time (s) to change at, to the frame (default: at once). */
  /** Each resolves once the audio thread has taken the change. */
  setBands(bands: Band | Band[], options?: { smooth?: boolean; at?: number }): Promise<void>;
  loadPreset(text: string | Uint8Array, name?: string, options?: { smooth?: boolean; at?: number }): Promise<void>;
  bypass(on?: boolean, options?: { fade?: boolean }): Promise<void>;
}

export type Format = 'eqtext' | 'camilladsp' | 'easyeffects' | 'pipewire' | 'biquads';

export interface Stereq {
  Equalizer: typeof Equalizer;
  readPreset(text: string | Uint8Array, name?: string, options?: PresetOptions): PresetContents;
  convert(text: string | Uint8Array, name: string, format: Format, options?: PresetOptions & { rate?: number }): string;
  fit(text: string | Uint8Array, options?: { filters?: number; rate?: number; name?: string }): FitResult;
  settings(rate: number, options: { preset?: string | Uint8Array; name?: string; bands?: Band | Band[]; shelvesAsCentre?: boolean; precision?: 'single' | 'double' }): Settings;
  StereqError: typeof StereqError;
  FILTER_KINDS: string[];
  DEFAULT_Q: number;
  /** Whether the SIMD128 build runs. */
  simd: boolean;
  version: string;
  /** The .wasm bytes this instance runs, and the compiled module (for an AudioWorklet). */
  wasmBytes: Uint8Array;
  wasmModule: WebAssembly.Module;
  /** An AudioWorkletNode (2 in, 2 out) running the equaliser; settings converted at context.sampleRate. */
  createNode(context: BaseAudioContext, options?: EqualizerOptions & { bypass?: boolean }): Promise<StereqNode>;
  /** The emscripten module: the C functions of stereq.h and stereq_host.h as _Name, malloc/free, HEAP views. */
  module: any;
}

export declare function load(options?: { simd?: boolean; wasm?: URL | string | ArrayBuffer | Uint8Array }): Promise<Stereq>;
export declare function hasSimd(): boolean;
export declare function wasmUrl(simd?: boolean): URL;
export declare const version: string;
