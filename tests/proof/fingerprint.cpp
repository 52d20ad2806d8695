// Prints one hash per scripted scenario (every format and layout, band and
// coefficient settings, fades, long blocks) of the loaded library's output.
// Builds by different compilers and optimisation levels must print the same.
#include <cstdio>

#include "call_script.h"

int main() {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        proof::Hooks hooks;
        proof::Script<proof::Hooks> script(seed, seed % 3 == 0 ? 65535 : 3000, hooks, static_cast<int>(seed % 6));
        for (int i = 0; i < 200; ++i) script.Step();
        std::printf("seed %2llu  %016llx  %llu frames\n", static_cast<unsigned long long>(seed),
                    static_cast<unsigned long long>(script.Hash().h),
                    static_cast<unsigned long long>(script.Totals().frames));
    }
    return 0;
}
