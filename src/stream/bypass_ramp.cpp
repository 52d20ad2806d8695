#include "stream_process.h"

void StepRamp(EffectInstance* e) {
    if (e->rampRate == 0.0f) {
        return;
    }
    const float step = (1.0f / e->designRate) * e->rampRate;
    float gain = step + e->rampGain;
    // The switch happens at silence, so the jump between the equalised and
    // the plain signal cannot be heard; a gain of exactly 0 or 1 goes on.
    if (gain < 0.0f) {
        gain = 0.0f;
        e->bypass = e->pendingBypass;
        e->rampRate = -e->rampRate;
    } else if (gain > 1.0f) {
        gain = 1.0f;
        e->rampRate = 0.0f;
    }
    e->rampGain = gain;
}
