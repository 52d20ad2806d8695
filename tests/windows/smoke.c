/* Loads stereq.dll as a host does, finds the six exports by name, creates an
 * instance for every accepted format, reinitialises and destroys it, and
 * checks that refused formats give null. Exit code 0 means all held. */
#include <stdio.h>
#include <windows.h>

#include <stereq/stereq.h>

/* These types repeat the prototypes of the exports and must be kept in step with them:
   GetProcAddress returns an untyped address, so the compiler cannot notice a mismatch. */
typedef EffectInstance* (*InitFn)(uint8_t, uint8_t, uint8_t, uint32_t);
typedef int32_t (*ReinitFn)(EffectInstance*, uint8_t, uint8_t, uint8_t, uint32_t);
typedef int32_t (*DeallocateFn)(EffectInstance*);

static int failures = 0;
/* Records a failure and goes on, so one run reports as many problems as it can. The do-while makes
   the macro a single statement. */
#define CHECK(cond)                                            \
    do {                                                       \
        if (!(cond)) {                                         \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                        \
        }                                                      \
    } while (0)

int main(void) {
    HMODULE dll = LoadLibraryA("stereq.dll");
    if (dll == NULL) {
        fprintf(stderr, "LoadLibrary failed: %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    const char* names[] = {"InitEffect", "ReinitEffect", "SetParam", "GetParam", "Process", "Deallocate"};
    for (int i = 0; i < 6; ++i) CHECK(GetProcAddress(dll, names[i]) != NULL);
    InitFn init = (InitFn)(void*)GetProcAddress(dll, "InitEffect");
    ReinitFn reinit = (ReinitFn)(void*)GetProcAddress(dll, "ReinitEffect");
    DeallocateFn deallocate = (DeallocateFn)(void*)GetProcAddress(dll, "Deallocate");
    /* The CHECK above has reported the missing name but does not stop, and the calls below would
       go through a null pointer. */
    if (init == NULL || reinit == NULL || deallocate == NULL) return 1;

    const uint8_t sizes[] = {16, 24, 32};
    for (int s = 0; s < 3; ++s) {
        for (uint8_t layout = 0; layout < 2; ++layout) {
            EffectInstance* e = init(sizes[s], 2, layout, 48000);
            CHECK(e != NULL);
            if (e == NULL) continue;
            /* Changes the sample size and the layout together: 16 goes to 24, 24 to 32 and 32 back
               to 16. */
            CHECK(reinit(e, sizes[(s + 1) % 3], 2, (uint8_t)!layout, 44100) == 0);
            /* A refused format must return 1 and leave an instance that can still be destroyed. */
            CHECK(reinit(e, 8, 2, layout, 44100) == 1);
            CHECK(deallocate(e) == 0);
        }
    }
    const uint8_t badSizes[] = {0, 8, 20, 40};
    for (int s = 0; s < 4; ++s) CHECK(init(badSizes[s], 2, 1, 48000) == NULL);
    CHECK(init(16, 1, 1, 48000) == NULL);
    CHECK(init(24, 6, 0, 48000) == NULL);
    CHECK(deallocate(NULL) == 0);
    CHECK(FreeLibrary(dll));
    printf("%s\n", failures == 0 ? "windows smoke test passed" : "windows smoke test FAILED");
    return failures == 0 ? 0 : 1;
}
