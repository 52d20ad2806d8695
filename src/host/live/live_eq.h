// The live room (src/host/live): the live equaliser, whose settings changes
// and bypass crossfade without a click (live_eq.cpp, StereqLive*), and chains
// of engine instances for presets of more than ten sections (eq_chain.cpp,
// StereqChain*); their C functions are declared in stereq_host.h.
//
// This header: the live equaliser's two measures, shared with its tests: how
// long the standby instance must run over recent input before it can take
// over, and the crossfade curve.
#pragma once

#include <cstdint>

#include <stereq/stereq.h>

// How far below its peak a settled cascade's impulse response has decayed.
inline constexpr double LiveSettlingDb = 80.0;

// Frames the impulse response of the cascade a settings block describes needs
// to decay by LiveSettlingDb, from its slowest pole; at most cap. The block
// has StereqSettingsMaxWords words, little-endian as the engine reads them, and
// is designed as the engine would design it at sampleRate.
uint32_t SettlingFrames(const float* words, uint32_t sampleRate, uint32_t cap);

// The incoming instance's gain at frame k of a crossfade of `length` frames:
// WetGain(k + 1, length), so its last frame is the incoming instance's
// alone; the outgoing one gets 1 - g.
float CrossfadeGain(uint32_t k, uint32_t length);

// The equalised signal's gain at step `step` (0 .. length) of the dry/wet
// fade (raised cosine, exactly 0 at 0 and 1 at length); frame i of a fade
// towards wet takes step i + 1, so its last frame is fully wet.
float WetGain(uint32_t step, uint32_t length);

// Whether the engine accepts a settings block's header (little-endian words;
// a refused block would leave the standby instance unchanged).
bool IsAcceptedSettingsHeader(const float* words);
