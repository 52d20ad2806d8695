// Listening: a test signal or the user's own file (decoded here, never sent
// anywhere) through the live equaliser in an AudioWorklet. Settings changes
// crossfade inside the equaliser; bypass crossfades the dry and the
// equalised signal, which stay sample-aligned (the worklet adds no delay).
import { createWorkletNode } from './engine.js';

const FadeSeconds = 0.03;

// Pink noise at about -20 dBFS, the same every time (a seeded generator and
// the usual three-pole approximation), 8 s to loop.
function pinkNoise(context) {
  const frames = Math.round(context.sampleRate * 8);
  const buffer = context.createBuffer(2, frames, context.sampleRate);
  let seed = 0x2545f491;
  const white = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 4294967296 * 2 - 1;
  };
  for (let c = 0; c < 2; ++c) {
    const out = buffer.getChannelData(c);
    let b0 = 0;
    let b1 = 0;
    let b2 = 0;
    for (let i = 0; i < frames; ++i) {
      const w = white();
      b0 = 0.99765 * b0 + w * 0.099046;
      b1 = 0.963 * b1 + w * 0.2965164;
      b2 = 0.57 * b2 + w * 1.0526913;
      out[i] = (b0 + b1 + b2 + w * 0.1848) * 0.05;
    }
  }
  return buffer;
}

export function createListener() {
  let context = null;
  let eq = null;
  let dry = null;
  let wet = null;
  let source = null;
  let buffer = null;
  let bypassed = false;
  let pendingText = null;

  async function ensure(text) {
    if (context) return;
    context = new AudioContext();
    eq = await createWorkletNode(context, pendingText || text);
    dry = new GainNode(context, { gain: 0 });
    wet = new GainNode(context, { gain: 1 });
    eq.node.connect(wet).connect(context.destination);
    dry.connect(context.destination);
    buffer = pinkNoise(context);
  }

  function stop() {
    if (source) {
      source.stop();
      source.disconnect();
      source = null;
    }
  }

  return {
    get playing() {
      return source !== null;
    },
    async play(text) {
      await ensure(text);
      await context.resume();
      stop();
      source = new AudioBufferSourceNode(context, { buffer, loop: true });
      source.connect(eq.node);
      source.connect(dry);
      source.start();
    },
    stop,
    // Replaces the signal with a file's audio; plays it when it was playing.
    async useFile(arrayBuffer, text) {
      await ensure(text);
      buffer = await context.decodeAudioData(arrayBuffer);
    },
    async useTestSignal(text) {
      await ensure(text);
      buffer = pinkNoise(context);
    },
    setPreset(text) {
      pendingText = text;
      if (eq) eq.setPreset(text);
    },
    setBypass(on) {
      bypassed = on;
      if (!context) return;
      const t = context.currentTime;
      for (const [g, v] of [[wet, on ? 0 : 1], [dry, on ? 1 : 0]]) {
        g.gain.cancelScheduledValues(t);
        g.gain.setValueAtTime(g.gain.value, t);
        g.gain.linearRampToValueAtTime(v, t + FadeSeconds);
      }
    },
    get bypassed() {
      return bypassed;
    },
  };
}
