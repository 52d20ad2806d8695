/* A host that links stereq at build time (through the installed package's
 * CMake target or pkg-config flags) and calls the exports directly. */
#include <stdio.h>

#include <stereq/stereq.h>

int main(void) {
    EffectInstance* e = InitEffect(16, 2, 0, 44100);
    if (e == NULL) return 1;
    int16_t left[2] = {1000, -1000}, right[2] = {-32768, 32767};
    int16_t* channels[2] = {left, right};
    const uint32_t bypass = BypassOn;
    int ok = SetParam(e, ParamBypass, &bypass) == StereqOk && Process(channels, channels, e, 2) == StereqOk &&
             left[0] == 1000 && right[0] == -32768 && right[1] == 32767 && GetParam(e, ParamBypass) == 1 &&
             GetParam(e, ParamRampTimeMs) == 600 && Deallocate(e) == StereqOk;
    printf("linked host: %s\n", ok ? "all checks passed" : "FAILED");
    return ok ? 0 : 1;
}
