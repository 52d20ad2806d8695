// Process, SetParam, GetParam and ReinitEffect must not touch the heap. Every
// allocation the loaded library makes passes through the heap counter
// (heap_counter.cpp, linked into this program).
#include <dlfcn.h>

#include "api_fixture.h"
#include "heap_counter.h"

namespace {

TEST(Realtime, TheCounterSeesTheLibrarysAllocations) {
    host::GetParam(nullptr, 0);  // loads the library before counting
    heapArmed = true;
    heapCalls = 0;
    EffectInstance* e = host::InitEffect(16, 2, 1, 48000);
    heapArmed = false;
    EXPECT_EQ(heapCalls.load(), 7);  // the record, two pointer arrays, four buffers
    host::Deallocate(e);
}

TEST(Realtime, NoHeapCallsOutsideInitAndDeallocate) {
    // Every format, layout, settings form, fade and a long block, in both
    // precision modes and across a switch between them.
    std::vector<float> buffer(2 * 4 * 65535, 0.25f);
    std::vector<float> outBuffer(buffer.size());
    const std::vector<float> bands = SomeBands();
    const std::vector<float> coefficients = CoefficientBlock(0.0f, 2.0f, {{1, 0, 0, 0.5f, 0}, {0.5f, 0, 0, 0, 0}});
    for (uint8_t bits : {16, 24, 32}) {
        for (uint8_t layout : {0, 1}) {
          for (uint32_t precision : {PrecisionSingle, PrecisionDouble}) {
            EffectInstance* e = host::InitEffect(bits, 2, layout, 48000);
            ASSERT_NE(e, nullptr);
            void* inPlanar[2] = {buffer.data(), buffer.data() + buffer.size() / 2};
            void* outPlanar[2] = {outBuffer.data(), outBuffer.data() + outBuffer.size() / 2};
            const void* in = layout ? static_cast<const void*>(buffer.data()) : inPlanar;
            void* out = layout ? static_cast<void*>(outBuffer.data()) : outPlanar;
            const uint32_t fade = BypassFade | BypassOn, on = 0;
            const int32_t ms = 10;
            heapCalls = 0;
            heapArmed = true;
            host::SetParam(e, ParamPrecision, &precision);
            host::SetParam(e, ParamEqSettings, bands.data());
            host::Process(in, out, e, 1024);
            host::SetParam(e, ParamRampTimeMs, &ms);
            host::SetParam(e, ParamBypass, &fade);
            host::Process(in, out, e, 65535);
            host::SetParam(e, ParamBypass, &on);
            host::SetParam(e, ParamEqSettings, coefficients.data());
            host::Process(in, out, e, 5000);
            host::GetParam(e, ParamBypass);
            host::GetParam(e, ParamRampTimeMs);
            host::SetParam(e, ParamLoadDefaults, nullptr);
            host::ReinitEffect(e, bits, 4, layout, 44100);
            host::Process(in, out, e, 300);
            host::GetParam(e, ParamPrecision);
            const uint32_t other = 1 - precision;
            host::SetParam(e, ParamPrecision, &other);
            host::Process(in, out, e, 700);
            heapArmed = false;
            EXPECT_EQ(heapCalls.load(), 0) << int(bits) << " " << int(layout) << " " << precision;
            host::Deallocate(e);
          }
        }
    }
}

}  // namespace
