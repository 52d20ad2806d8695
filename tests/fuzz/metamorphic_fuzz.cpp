// One stream, two ways: instance A takes each segment in a single
// interleaved, out-of-place call; instance B takes the same segment split at
// input-chosen points, interleaved or planar, in place or not. Settings and
// bypass requests land on both at the same frame. The equalised bytes must
// agree, except after a fade passes silence inside one of A's calls: the
// switch then lands on A's next call but on B's next piece, by design, and
// the two streams part for good. Where the target is linked with the
// library's objects, A and B may also run different filter kernels.
#include "fuzz_support.h"

namespace {

struct Instance {
    EffectInstance* e;
    ~Instance() { host::Deallocate(e); }
};

// Converts between A's interleaved bytes and B's layout.
// `from` is interleaved stereo.
FUZZ_PLAIN void CopyStereo(const fuzz::Stream& from, fuzz::Stream& to, size_t fromFrame, size_t toFrame, size_t n) {
    const size_t b = from.bytes;
    const unsigned char* src = from.inter.data + fromFrame * 2 * b;
    for (size_t f = 0; f < n; ++f) {
        for (size_t c = 0; c < 2; ++c) {
            unsigned char* dst = to.interleaved ? to.inter.data + ((toFrame + f) * to.channels + c) * b
                                                : (c ? to.right.data : to.left.data) + (toFrame + f) * b;
            for (size_t k = 0; k < b; ++k) dst[k] = *src++;
        }
    }
}

float Clamp(float v, float limit) { return v >= -limit && v <= limit ? v : (v > limit ? limit : (v < -limit ? -limit : 0.0f)); }

// The relation holds while the filter history stays finite: a NaN or infinity
// in it is cleared at the end of each call, so where the calls end would
// matter. Settings are therefore made usable: band gains within +-24 dB
// (designs are stable or pass-through by construction) and coefficient
// sections moved inside the stability triangle.
void MakeUsable(std::vector<unsigned char>& block) {
    const bool bandForm = fuzz::LoadWordLE(block.data() + 8) == 0.0f;
    for (size_t at = 12; at + 4 <= block.size(); at += 4) {
        const size_t word = (at - 12) / 4;
        float w = fuzz::LoadWordLE(block.data() + at);
        if (bandForm) {
            if (word % 4 == 2) w = Clamp(w, 24.0f);
        } else if (word % 5 < 3) {
            w = Clamp(w, 2.0f);
        } else if (word % 5 == 4) {
            w = Clamp(w, 0.9f);  // -a2
        } else {
            float negA2 = 0.0f;
            if (at + 8 <= block.size()) negA2 = fuzz::LoadWordLE(block.data() + at + 4);
            negA2 = Clamp(negA2, 0.9f);
            w = Clamp(w, 0.95f * (1.0f - negA2 > 0.0f ? 1.0f - negA2 : 0.0f));  // |a1| < 1 + a2
        }
        fuzz::StoreWordLE(block.data() + at, w);
    }
}

bool AllFinite(const fuzz::Stream& s) {
    if (s.bytes != 4) return true;
    for (size_t at = 0; at + 4 <= s.inter.size; at += 4) {
        const float v = fuzz::LoadWordLE(s.inter.data + at);
        if (!(v - v == 0.0f)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in{data, size};
    static const uint8_t sizes[] = {16, 24, 32};
    const uint8_t bits = in.Pick(sizes);
    const uint32_t rate = in.Rate();
    const uint8_t mode = in.Byte();
    const bool planar = (mode & 1) != 0;
    const bool inPlace = (mode & 2) != 0;
    const bool specials = (mode & 4) != 0;
    const uint8_t kernels = in.Byte();  // A's and B's filter kernels
    const size_t bytes = bits / 8;
    fuzz::Random rng{0xD1B54A32D192ED03ull ^ in.U32()};

    Instance a{host::InitEffect(bits, 2, 1, rate)};
    Instance b{host::InitEffect(bits, 2, planar ? 0 : 1, rate)};
    FUZZ_CHECK(a.e != nullptr && b.e != nullptr);

    for (int segment = 0; segment < 6 && !in.Empty(); ++segment) {
        // A change before the segment, the same on both.
        const uint8_t change = in.Byte();
        if (change & 1) {
            std::vector<unsigned char> block = fuzz::SettingsBlock(in);
            MakeUsable(block);
            FUZZ_CHECK(host::SetParam(a.e, ParamEqSettings, block.data()) ==
                       host::SetParam(b.e, ParamEqSettings, block.data()));
        }
        if (change & 2) {
            const int32_t ms = (change & 0x40) ? static_cast<int32_t>(in.U32()) : in.Byte() % 50;
            FUZZ_CHECK(host::SetParam(a.e, ParamRampTimeMs, &ms) == 0 && host::SetParam(b.e, ParamRampTimeMs, &ms) == 0);
        }
        if (change & 4) {
            const uint32_t flags = in.U32();
            FUZZ_CHECK(host::SetParam(a.e, ParamBypass, &flags) == 0 && host::SetParam(b.e, ParamBypass, &flags) == 0);
        }
        if (change & 8) {
            FUZZ_CHECK(host::SetParam(a.e, ParamLoadDefaults, nullptr) == 0 &&
                       host::SetParam(b.e, ParamLoadDefaults, nullptr) == 0);
        }
        if (change & 0x80) {
            // The other precision mode, on both.
            const uint32_t precision = host::GetParam(a.e, ParamPrecision) == PrecisionSingle ? PrecisionDouble
                                                                                             : PrecisionSingle;
            FUZZ_CHECK(host::SetParam(a.e, ParamPrecision, &precision) == 0 &&
                       host::SetParam(b.e, ParamPrecision, &precision) == 0);
        }
        const uint8_t sizeClass = in.Byte();
        // Mostly short segments; long ones (to the frame limit) as one rare
        // shape, since per-sample work dominates the run time.
        const size_t frames =
            sizeClass < 200 ? 1 + in.U16() % 256 : (sizeClass < 255 ? 1 + in.U16() % 1200 : in.U16());

        // Kept from input to input; Reset gives each call blocks of exactly its size.
        static fuzz::Stream whole, wholeOut, piece, pieceOut;
        static fuzz::Buffer source;
        static std::vector<unsigned char> split;
        whole.Reset(bytes, 2, true, frames);
        wholeOut.Reset(bytes, 2, true, frames);
        whole.Fill(rng, specials);
        source.Resize(whole.inter.size);
        if (frames) std::memcpy(source.data, whole.inter.data, source.size);
        const int bypassBefore = host::GetParam(a.e, ParamBypass);
        fuzz::UseKernel(kernels & 3);
        FUZZ_CHECK(host::Process(whole.Argument(), wholeOut.Argument(), a.e, static_cast<uint16_t>(frames)) == 0);
        FUZZ_CHECK(whole.inter == source);
        const bool switchedInside = host::GetParam(a.e, ParamBypass) != bypassBefore;
        // Finite input through usable settings stays finite.
        const bool finite = AllFinite(wholeOut);
        FUZZ_CHECK(finite || specials);

        // B: the same frames in pieces, each in its own exact-size buffers.
        fuzz::UseKernel(static_cast<uint8_t>(kernels >> 2));
        split.clear();
        bool bSwitchedEarly = false;
        for (size_t done = 0; done < frames;) {
            const uint8_t cut = in.Byte();
            size_t n = cut < 96 ? 1 + cut % 16 : (cut < 250 ? 1 + in.U16() % 1500 : frames);
            if (n > frames - done) n = frames - done;
            piece.Reset(bytes, 2, !planar, n);
            CopyStereo(whole, piece, done, 0, n);
            pieceOut.Reset(bytes, 2, !planar, n);
            void* out = inPlace ? piece.Argument() : pieceOut.Argument();
            const int before = host::GetParam(b.e, ParamBypass);
            FUZZ_CHECK(host::Process(piece.Argument(), out, b.e, static_cast<uint16_t>(n)) == 0);
            if (host::GetParam(b.e, ParamBypass) != before && done + n < frames) bSwitchedEarly = true;
            (inPlace ? piece : pieceOut).AppendStereo(&split);
            done += n;
        }
        if (switchedInside || bSwitchedEarly || !finite) break;  // the streams part here by design
        if (split.size() != wholeOut.inter.size || (frames && std::memcmp(split.data(), wholeOut.inter.data, split.size()) != 0)) {
            fuzz::CheckSame(std::vector<unsigned char>(wholeOut.inter.data, wholeOut.inter.data + wholeOut.inter.size),
                            split, bytes, "whole against split");
        }
        FUZZ_CHECK(host::GetParam(a.e, ParamBypass) == host::GetParam(b.e, ParamBypass));
    }
    return 0;
}
