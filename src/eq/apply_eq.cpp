/*
 * Runs a block of stereo audio through the two channels' filter cascades, or copies it unchanged
 * when the settings are flat. A separate check clears a channel's history once it holds a NaN or
 * infinity, which could otherwise carry over into later blocks. Both derive the section count from
 * the settings in the same way, so they must be given the same ones.
 */
#include "cascade.h"

#include <cmath>
#include <initializer_list>

void ApplyEq(float* const inputs[2], float* const outputs[2], int32_t frameCount, const EqSettings& active,
             CascadeBank* left, CascadeBank* right) {
    if (frameCount <= 0) {
        return;
    }
    if (active.flat == 1.0f) {
        std::memcpy(outputs[0], inputs[0], sizeof(float) * static_cast<size_t>(frameCount));
        std::memcpy(outputs[1], inputs[1], sizeof(float) * static_cast<size_t>(frameCount));
        return;
    }
    const int32_t sections = ClampSectionCount(TruncateToInt32(active.bandCount));
    RunCascadePair(left, right, inputs, outputs, frameCount, sections);
}

namespace {
bool HistoryIsFinite(const CascadeBank& bank, int32_t sections) {
    // Two values per section and two more: 3 sections check history[0] to history[7].
    for (int32_t i = 0; i < 2 * sections + 2; ++i) {
        if (!std::isfinite(bank.history[i])) {
            return false;
        }
    }
    return true;
}
}  // namespace

void ClearPoisonedHistory(const EqSettings& active, CascadeBank* left, CascadeBank* right) {
    if (active.flat == 1.0f) {
        return;
    }
    const int32_t sections = ClampSectionCount(TruncateToInt32(active.bandCount));
    for (CascadeBank* bank : {left, right}) {
        if (!HistoryIsFinite(*bank, sections)) {
            // Clears the whole array, beyond the sections checked; the other channel keeps its
            // history.
            std::memset(bank->history, 0, sizeof(bank->history));
        }
    }
}
