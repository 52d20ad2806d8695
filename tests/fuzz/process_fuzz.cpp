// One Process call in any format, layout, channel count and length up to
// 65535 frames, after arbitrary settings. Two instances with the same history
// run it, one out of place and one in place (planar: sometimes with the
// output array holding the input's own channel pointers); their bytes must
// agree, and samples beyond the first two of an interleaved frame must be
// left alone. Where the target is linked with the library's objects, the
// two may also run different filter kernels.
#include "fuzz_support.h"

namespace {

struct Instance {
    EffectInstance* e;
    ~Instance() { host::Deallocate(e); }
};

void Configure(EffectInstance* e, const std::vector<unsigned char>& settings, uint32_t flags, int32_t ms,
               uint8_t what) {
    if (what & 1) FUZZ_CHECK(host::SetParam(e, ParamRampTimeMs, &ms) == 0);
    if (what & 2) host::SetParam(e, ParamEqSettings, settings.data());
    if (what & 4) FUZZ_CHECK(host::SetParam(e, ParamBypass, &flags) == 0);
    const uint32_t precision = PrecisionDouble;
    if (what & 32) FUZZ_CHECK(host::SetParam(e, ParamPrecision, &precision) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in{data, size};
    static const uint8_t sizes[] = {16, 24, 32};
    const uint8_t bits = in.Pick(sizes);
    const uint8_t layout = in.Byte();
    const bool interleaved = (layout & 1) != 0;
    const uint8_t channels = interleaved && (layout & 2) ? static_cast<uint8_t>(2 + in.Byte() % 7) : 2;
    const uint32_t rate = in.Rate();
    const uint8_t what = in.Byte();
    const std::vector<unsigned char> settings = fuzz::SettingsBlock(in);
    const uint32_t flags = in.U32();
    const int32_t ms = static_cast<int32_t>(in.Byte() % 4 == 0 ? in.U32() : in.Byte());
    const uint8_t sizeClass = in.Byte();
    const size_t frames = sizeClass < 128 ? in.Byte() : (sizeClass < 250 ? in.U16() % 4200 : in.U16());
    const uint8_t warmup = in.Byte() % 4;
    const uint8_t kernels = in.Byte();  // the two instances' filter kernels
    fuzz::Random rng{0x2545F4914F6CDD1Dull ^ in.U32()};

    Instance a{host::InitEffect(bits, 2, interleaved, rate)};
    Instance b{host::InitEffect(bits, 2, interleaved, rate)};
    FUZZ_CHECK(a.e != nullptr && b.e != nullptr);
    if (channels != 2) {
        FUZZ_CHECK(host::ReinitEffect(a.e, bits, channels, 1, rate) == 0);
        FUZZ_CHECK(host::ReinitEffect(b.e, bits, channels, 1, rate) == 0);
    }
    Configure(a.e, settings, flags, ms, what);
    Configure(b.e, settings, flags, ms, what);

    const size_t bytes = bits / 8;
    // A few short calls first so the second call starts from live history.
    for (uint8_t w = 0; w <= warmup; ++w) {
        const size_t n = w == warmup ? frames : 1 + in.Byte();
        fuzz::Stream input(bytes, channels, interleaved, n);
        fuzz::Stream output(bytes, channels, interleaved, n);
        input.Fill(rng, (what & 8) != 0);
        output.Fill(rng, false);
        const std::vector<unsigned char> inputBytes = interleaved ? input.inter : std::vector<unsigned char>();
        const std::vector<unsigned char> outputBytes = interleaved ? output.inter : std::vector<unsigned char>();
        fuzz::Stream twin(bytes, channels, interleaved, n);
        if (interleaved) {
            twin.inter = input.inter;
        } else {
            twin.left = input.left;
            twin.right = input.right;
            twin.pointers[0] = twin.left.data();
            twin.pointers[1] = twin.right.data();
        }
        fuzz::UseKernel(kernels & 3);
        FUZZ_CHECK(host::Process(input.Argument(), output.Argument(), a.e, static_cast<uint16_t>(n)) == 0);
        fuzz::UseKernel(static_cast<uint8_t>(kernels >> 2));
        if (!interleaved && (what & 16)) {
            // The output array is a second array holding the same channel pointers.
            std::unique_ptr<void*[]> alias(new void*[2]{twin.pointers[0], twin.pointers[1]});
            FUZZ_CHECK(host::Process(twin.Argument(), alias.get(), b.e, static_cast<uint16_t>(n)) == 0);
        } else {
            FUZZ_CHECK(host::Process(twin.Argument(), twin.Argument(), b.e, static_cast<uint16_t>(n)) == 0);
        }
        fuzz::CheckSame(output.Stereo(), twin.Stereo(), bytes, "out of place against in place");
        if (interleaved) {
            for (size_t f = 0; f < n; ++f) {
                for (size_t c = 2; c < channels; ++c) {
                    const size_t at = (f * channels + c) * bytes;
                    FUZZ_CHECK(std::memcmp(output.inter.data() + at, outputBytes.data() + at, bytes) == 0);
                    FUZZ_CHECK(std::memcmp(twin.inter.data() + at, inputBytes.data() + at, bytes) == 0);
                    FUZZ_CHECK(std::memcmp(input.inter.data() + at, inputBytes.data() + at, bytes) == 0);
                }
            }
            FUZZ_CHECK(input.inter == inputBytes);  // out of place: the input is only read
        }
        FUZZ_CHECK(host::GetParam(a.e, ParamBypass) == host::GetParam(b.e, ParamBypass));
    }
    return 0;
}
