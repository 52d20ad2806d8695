// A host gone wrong: any sequence of InitEffect, ReinitEffect, SetParam,
// GetParam, Process and Deallocate with any arguments, on two instance slots.
// Each status must be the documented one, and a refused call must leave the
// instance record byte for byte as it was.
#include <cmath>

#include "fuzz_support.h"

namespace {

// Plays fuzz bytes as a script of host calls on two slots and derives the status each call must
// return from its arguments. A Slot pairs an instance with the format last accepted for it; Run
// sizes its buffers from that format, so Init and Reinit store it only after a success. Reinit,
// Set and Run snapshot the instance before the call and compare it after a refusal. A slot may be
// empty at any step, so null instances are exercised too.
struct Slot {
    EffectInstance* e = nullptr;
    uint8_t bits = 16, channels = 2, interleaved = 1;
};

// Bytes below 224 index the table, so 10 gives ids[3], ParamEqSettings; 224 to 239 are split
// between the two later identifiers, and 240 upward takes a raw word.
uint32_t ParameterId(fuzz::Reader& in) {
    static const uint32_t ids[] = {ParamLoadDefaults, ParamBypass, ParamRampTimeMs, ParamEqSettings,
                                   ParamBypass + 1, 0, 0xffffffffu};
    const uint8_t how = in.Byte();
    if (how >= 232 && how < 240) return ParamPrecision;
    if (how >= 224 && how < 232) return ParamChannelSettings;
    return how < 240 ? ids[how % 7] : in.U32();
}

void Init(Slot& s, fuzz::Reader& in) {
    const uint8_t bits = in.Bits();
    const uint8_t channels = (in.Byte() & 3) == 0 ? in.Byte() : 2;
    // The mask lets through 0, 1, 0x80 and 0x81, so nonzero flags other than 1 are tried; Run
    // takes them all as interleaved.
    const uint8_t interleaved = in.Byte() & 0x81;
    EffectInstance* e = host::InitEffect(bits, channels, interleaved, in.Rate());
    const bool supported = (bits == 16 || bits == 24 || bits == 32) && channels == 2;
    FUZZ_CHECK(supported == (e != nullptr));
    if (e == nullptr) return;
    // The old instance goes only once its replacement exists, so a refused Init leaves the slot
    // usable. On an empty slot this passes null.
    host::Deallocate(s.e);
    s = {e, bits, 2, interleaved};
}

void Reinit(Slot& s, fuzz::Reader& in) {
    const uint8_t bits = in.Bits();
    const uint8_t channels = (in.Byte() & 1) ? static_cast<uint8_t>(in.Byte() % 9) : 2;
    const uint8_t interleaved = in.Byte() & 0x81;
    const uint32_t rate = in.Rate();
    // Unlike Init, more than two channels are accepted here: 8 is good, 1 is not. The rate never
    // affects the expected status.
    const bool good = s.e != nullptr && (bits == 16 || bits == 24 || bits == 32) && channels >= 2;
    const std::vector<unsigned char> before = s.e ? fuzz::Snapshot(s.e) : std::vector<unsigned char>();
    FUZZ_CHECK(host::ReinitEffect(s.e, bits, channels, interleaved, rate) == (good ? 0 : 1));
    if (good) {
        s.bits = bits;
        s.channels = channels;
        s.interleaved = interleaved;
        // A successful reinit must leave bypass off, whatever was set before.
        FUZZ_CHECK(host::GetParam(s.e, ParamBypass) == 0);
    } else if (s.e) {
        FUZZ_CHECK(fuzz::Snapshot(s.e) == before);
    }
}

void PutWordLE(std::vector<unsigned char>* block, uint32_t w) {
    for (int k = 0; k < 4; ++k) block->push_back(static_cast<unsigned char>(w >> (8 * k)));
}

// A channel settings block of exactly the words its records call for (a
// refused record ends it: nothing after it is read); returns whether the
// library must refuse it.
bool ChannelBlock(fuzz::Reader& in, std::vector<unsigned char>* block) {
    const uint8_t shape = in.Byte();
    const uint32_t layout = (shape & 7) == 0 ? in.U32() : shape & 1;
    PutWordLE(block, layout);
    // A refused layout skips the loop, leaving a four-byte block, so reading on would run past its
    // end.
    bool refused = layout > ChannelsMidSide;
    for (int c = 0; c < 2 && !refused; ++c) {
        const uint8_t form = in.Byte();
        if (form < 112) {
            PutWordLE(block, ChannelFormSettings);
            const std::vector<unsigned char> settings = fuzz::SettingsBlock(in);
            block->insert(block->end(), settings.begin(), settings.end());
            const float count = fuzz::LoadWordLE(settings.data() + 4);
            // Stricter than SettingsRefused: the count must be whole, so 9.5 is refused here
            // though a plain settings block allows it. NaN fails the first comparison.
            refused = !(count >= 0.0f && count <= 10.0f && count == std::trunc(count));
        } else if (form < 224) {
            PutWordLE(block, ChannelFormDouble);
            // Even forms give 0 to 11, so 11 lands just past the limit of 10; odd forms take any
            // word.
            const uint32_t count = (form & 1) ? in.U32() : in.Byte() % 12;
            PutWordLE(block, count);
            refused = count > 10;
            // A refused count writes no doubles, which also keeps a huge raw count from driving
            // the loop. A count of 3 writes 15 doubles, or 30 words.
            for (uint32_t k = 0; k < (refused ? 0 : 5 * count); ++k) {  // five doubles a section
                // Mostly mild sections (b0 near 1), sometimes any bits.
                const uint64_t d = (in.Byte() & 7) ? 0x3FF0000000000000ull + (uint64_t{in.U16()} << 30) : uint64_t{in.U32()} << 32 | in.U32();
                PutWordLE(block, static_cast<uint32_t>(d));
                PutWordLE(block, static_cast<uint32_t>(d >> 32));
            }
        } else {
            const uint32_t other = form == 255 ? in.U32() : 2u + form % 4;
            // A raw word could match a real form and make the refusal below a wrong expectation,
            // so such values are replaced by 2.
            PutWordLE(block, other > ChannelFormDouble ? other : 2u);  // no form of ours
            refused = true;
        }
    }
    return refused;
}

void Set(Slot& s, fuzz::Reader& in) {
    const uint32_t id = ParameterId(in);
    const bool known = id == ParamLoadDefaults || id == ParamBypass || id == ParamRampTimeMs || id == ParamEqSettings ||
                       id == ParamPrecision || id == ParamChannelSettings;
    const bool nullBlock = (in.Byte() & 15) == 0;
    std::vector<unsigned char> block;
    bool refusedBlock = false;
    if (id == ParamEqSettings) {
        block = fuzz::SettingsBlock(in);
        float header[3];
        std::memcpy(header, block.data(), 12);
        // The sign of the count matters only when the mode word is nonzero: a count of -1 is
        // accepted with mode 0 and refused with mode 1.
        refusedBlock = fuzz::SettingsRefused(header[1], header[2]);
    } else if (id == ParamChannelSettings) {
        refusedBlock = ChannelBlock(in, &block);
    } else if (id == ParamBypass || id == ParamRampTimeMs) {
        block.resize(4);
        // Values fall on or just above multiples of 0x8000, up to 0x18002, or are raw. None sets
        // refusedBlock, so every word must be accepted.
        const uint32_t v = (in.Byte() & 1) ? in.U32() : static_cast<uint32_t>(in.Byte() % 4) * 0x8000u + in.Byte() % 3;
        std::memcpy(block.data(), &v, 4);
    } else if (id == ParamPrecision) {
        block.resize(4);
        const uint32_t v = (in.Byte() & 3) ? in.Byte() % 3 : in.U32();  // mostly 0 or 1
        std::memcpy(block.data(), &v, 4);
        refusedBlock = v > PrecisionDouble;
    } else if (!nullBlock) {
        block.resize(in.Byte() % 8);  // never read: the identifier is refused first
    }
    // An owned empty block still gets its own heap allocation, so that a read
    // through it is caught rather than landing on a neighbour.
    std::unique_ptr<unsigned char[]> empty(new unsigned char[1]);
    const void* value = nullBlock ? nullptr : (block.empty() ? empty.get() : block.data());
    // The order of these tests is the order of precedence: a null instance with an unknown
    // identifier expects 1, while a live one with an unknown identifier and a null value expects
    // 2. ParamLoadDefaults succeeds even with null.
    int32_t expected = 0;
    if (s.e == nullptr) {
        expected = 1;
    } else if (!known) {
        expected = 2;
    } else if (id != ParamLoadDefaults && value == nullptr) {
        expected = 1;
    } else if ((id == ParamEqSettings || id == ParamPrecision || id == ParamChannelSettings) && refusedBlock) {
        expected = 1;
    }
    const std::vector<unsigned char> before = s.e ? fuzz::Snapshot(s.e) : std::vector<unsigned char>();
    FUZZ_CHECK(host::SetParam(s.e, id, value) == expected);
    if (expected != 0 && s.e) FUZZ_CHECK(fuzz::Snapshot(s.e) == before);
}

void Get(Slot& s, fuzz::Reader& in) {
    const uint32_t id = ParameterId(in);
    const int32_t v = host::GetParam(s.e, id);
    // Status 2 also covers known identifiers that cannot be read back, such as ParamEqSettings.
    // Ramp time has no range check because Set may pass any word.
    if (s.e == nullptr || (id != ParamBypass && id != ParamRampTimeMs && id != ParamPrecision)) {
        FUZZ_CHECK(v == 2);
    } else if (id == ParamBypass || id == ParamPrecision) {
        FUZZ_CHECK(v == 0 || v == 1);
    }
}

void Run(Slot& s, fuzz::Reader& in) {
    const uint8_t sizeClass = in.Byte();
    // Long streams (to the frame limit) stay as one rare shape: per-sample
    // work dominates the run time, and the call sequences are what is explored here.
    size_t frames = sizeClass < 240 ? sizeClass % 64 : (sizeClass < 255 ? in.U16() % 700 : in.U16());
    const size_t bytes = s.bits / 8;
    // Planar streams have two channel buffers whatever channel count the slot holds.
    const size_t channels = s.interleaved ? s.channels : 2;
    // Kept from call to call; Reset gives each call blocks of exactly its size.
    static fuzz::Stream input, output, inBefore, outBefore;
    // Reset also restores both channel pointers, which an earlier call may have nulled in these
    // static streams.
    input.Reset(bytes, channels, s.interleaved != 0, frames);
    output.Reset(bytes, channels, s.interleaved != 0, frames);
    // The word touches only the low half of the constant, so the seed is never zero, a state the
    // shift-xor generator could not leave.
    fuzz::Random rng{0x9E3779B97F4A7C15ull ^ in.U32()};
    input.Fill(rng, true);
    output.Fill(rng, false);
    const uint8_t how = in.Byte();
    fuzz::UseKernel(static_cast<uint8_t>(how >> 2));
    const bool inPlace = (how & 1) != 0;
    const void* src = input.Argument();
    void* dst = inPlace ? input.Argument() : output.Argument();
    // Occasionally a null buffer or, in the planar layout, a null channel pointer.
    bool refused = false;
    if ((how & 0x70) == 0x10) {
        if (how & 0x80) {
            src = nullptr;
        } else {
            dst = nullptr;
        }
        // With zero frames, null buffers must still be accepted.
        refused = frames > 0;
    } else if ((how & 0x70) == 0x20 && !s.interleaved) {
        ((how & 0x80) ? input : output).pointers[(how & 2) ? 1 : 0] = nullptr;
        const bool inputNull = input.pointers[0] == nullptr || input.pointers[1] == nullptr;
        // In place, the output stream is not passed, so a null pointer in it must not count: 0x21
        // nulls output.pointers[0] yet expects success.
        const bool outputNull = !inPlace && (output.pointers[0] == nullptr || output.pointers[1] == nullptr);
        refused = frames > 0 && (inputNull || outputNull);
    }
    const std::vector<unsigned char> before = s.e ? fuzz::Snapshot(s.e) : std::vector<unsigned char>();
    inBefore.Reset(bytes, channels, s.interleaved != 0, frames);
    outBefore.Reset(bytes, channels, s.interleaved != 0, frames);
    inBefore.CopyFrom(input);
    outBefore.CopyFrom(output);
    const int32_t status = host::Process(src, dst, s.e, static_cast<uint16_t>(frames));
    if (s.e == nullptr) {
        // A null instance is refused even for zero frames.
        FUZZ_CHECK(status == 1);
        return;
    }
    FUZZ_CHECK(status == (refused ? 1 : 0));
    if (refused) {
        FUZZ_CHECK(fuzz::Snapshot(s.e) == before);
        // Buffers of the unused layout have size 0 and compare equal, so one test serves both
        // layouts.
        FUZZ_CHECK(input.inter == inBefore.inter && input.left == inBefore.left && input.right == inBefore.right);
        FUZZ_CHECK(output.inter == outBefore.inter && output.left == outBefore.left && output.right == outBefore.right);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in{data, size};
    Slot slots[2];
    for (int op = 0; op < 96 && !in.Empty(); ++op) {
        const uint8_t code = in.Byte();
        // The top bit picks the slot and the low three bits the call: 0x85 runs Process on slot 1.
        Slot& s = slots[(code >> 7) & 1];
        switch (code % 8) {
        case 0: Init(s, in); break;
        case 1: Reinit(s, in); break;
        case 2:
        case 3: Set(s, in); break;
        case 4: Get(s, in); break;
        case 5:
        case 6: Run(s, in); break;
        default:
            FUZZ_CHECK(host::Deallocate(s.e) == 0);
            // Clearing the pointer prevents a second release and makes later calls on this slot
            // use the null instance path.
            s.e = nullptr;
            break;
        }
    }
    // Releases what the script left alive, so no instance outlasts its input.
    for (Slot& s : slots) host::Deallocate(s.e);
    return 0;
}
