#include "host_api.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {
namespace {

struct Exports {
    decltype(&::InitEffect) initEffect;
    decltype(&::ReinitEffect) reinitEffect;
    decltype(&::Deallocate) deallocate;
    decltype(&::SetParam) setParam;
    decltype(&::GetParam) getParam;
    decltype(&::Process) process;
};

template <typename F>
void Resolve(F& slot, void* symbol, const char* name) {
    if (symbol == nullptr) {
        std::fprintf(stderr, "stereq export %s not found\n", name);
        std::abort();
    }
    slot = reinterpret_cast<F>(symbol);
}

Exports LoadExports() {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(STEREQ_LIBRARY_FILE);
    if (module == nullptr) {
        std::fprintf(stderr, "LoadLibrary(%s) failed\n", STEREQ_LIBRARY_FILE);
        std::abort();
    }
    auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
#else
    void* module = dlopen(STEREQ_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "dlopen(%s) failed: %s\n", STEREQ_LIBRARY_PATH, dlerror());
        std::abort();
    }
    auto find = [&](const char* name) { return dlsym(module, name); };
#endif
    Exports x{};
    Resolve(x.initEffect, find("InitEffect"), "InitEffect");
    Resolve(x.reinitEffect, find("ReinitEffect"), "ReinitEffect");
    Resolve(x.deallocate, find("Deallocate"), "Deallocate");
    Resolve(x.setParam, find("SetParam"), "SetParam");
    Resolve(x.getParam, find("GetParam"), "GetParam");
    Resolve(x.process, find("Process"), "Process");
    return x;
}

const Exports& Library() {
    static const Exports exports = LoadExports();
    return exports;
}

}  // namespace

EffectInstance* InitEffect(uint8_t bitsPerSample, uint8_t channels, uint8_t interleaved, uint32_t sampleRate) {
    return Library().initEffect(bitsPerSample, channels, interleaved, sampleRate);
}
int32_t ReinitEffect(EffectInstance* e, uint8_t bitsPerSample, uint8_t channels, uint8_t interleaved,
                     uint32_t sampleRate) {
    return Library().reinitEffect(e, bitsPerSample, channels, interleaved, sampleRate);
}
int32_t Deallocate(EffectInstance* e) { return Library().deallocate(e); }
int32_t SetParam(EffectInstance* e, uint32_t id, const void* value) { return Library().setParam(e, id, value); }
int32_t GetParam(EffectInstance* e, uint32_t id) { return Library().getParam(e, id); }
int32_t Process(const void* input, void* output, EffectInstance* e, uint16_t frameCount) {
    return Library().process(input, output, e, frameCount);
}

}  // namespace host
