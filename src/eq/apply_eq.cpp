/*
 * Forwards equaliser processing and history clearing, arguments unchanged, to the matching On
 * functions, with the left bank before the right.
 */
#include "cascade.h"

#include "eq/cascade_steps.h"

void ApplyEq(float* const inputs[2], float* const outputs[2], int32_t frameCount, const EqSettings& active,
             CascadeBank* left, CascadeBank* right) {
    ApplyEqOn(inputs, outputs, frameCount, active, left, right);
}

void ClearPoisonedHistory(const EqSettings& active, CascadeBank* left, CascadeBank* right) {
    ClearPoisonedHistoryOn(active, left, right);
}
