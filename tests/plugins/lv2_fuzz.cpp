// Fuzz target: the LV2 plugin as a careless or hostile host could drive it.
// The input is a schedule of patch messages (well formed, with paths of any
// length and content, values of the wrong type, or raw bytes whose sizes
// lie), state restores of values of any type and size (without terminators,
// with mapped paths of any length), saves, worker requests and responses
// (the plugin's own and random ones), notify buffers of any capacity and
// blocks of any length. Every buffer handed over is exactly as long as its
// content, so a read past it is an AddressSanitizer finding. Checked too:
// the notify sequence fits the capacity given and its events lie inside it,
// and finite input gives finite output.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eq_controls.h"
#include "fuzz_check.h"
#include "fuzz_reader.h"
#include "lv2_uris.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

using namespace stereq_plugin;

constexpr uint32_t PortControl = ControlPortEnd, PortNotify = ControlPortEnd + 1, PortSlot = ControlPortEnd + 2;
constexpr uint32_t MaxFrames = 256;

using fuzz::Reader;

std::vector<std::string>& Uris() {
    static std::vector<std::string> uris;
    return uris;
}
LV2_URID Map(LV2_URID_Map_Handle, const char* uri) {
    auto& uris = Uris();
    for (size_t i = 0; i < uris.size(); ++i) {
        if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    uris.emplace_back(uri);
    return static_cast<LV2_URID>(uris.size());
}
LV2_URID_Map urid{nullptr, Map};
LV2_URID U(const char* uri) { return Map(nullptr, uri); }

int LogV(LV2_Log_Handle, LV2_URID, const char* fmt, va_list args) {
    char line[64];
    return std::vsnprintf(line, sizeof line, fmt, args);  // formats every argument, keeps nothing
}
int Log(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = LogV(h, type, fmt, args);
    va_end(args);
    return n;
}
LV2_Log_Log logger{nullptr, Log, LogV};

// One request and one response in flight, copied as a host's ring would.
struct Worker {
    std::vector<uint8_t> request, response;
    bool hasRequest = false, hasResponse = false;
    size_t lastResponseSize = 0;
};
Worker worker;
LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle, uint32_t size, const void* data) {
    if (size > 4096) return LV2_WORKER_ERR_NO_SPACE;
    const auto* b = static_cast<const uint8_t*>(data);
    worker.request.assign(b, b + size);
    worker.hasRequest = true;
    return LV2_WORKER_SUCCESS;
}
LV2_Worker_Status Respond(LV2_Worker_Respond_Handle, uint32_t size, const void* data) {
    if (size > 8192) return LV2_WORKER_ERR_NO_SPACE;
    const auto* b = static_cast<const uint8_t*>(data);
    worker.response.assign(b, b + size);
    worker.hasResponse = true;
    worker.lastResponseSize = size;
    return LV2_WORKER_SUCCESS;
}
LV2_Worker_Schedule schedule{nullptr, Schedule};

// State: one value handed back exactly as long as it was given.
std::vector<uint8_t> stateValue;
uint32_t stateType = 0;
bool stateHas = false;
const void* Retrieve(LV2_State_Handle, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) {
    if (!stateHas) return nullptr;
    *size = stateValue.size();
    *type = stateType;
    *flags = LV2_STATE_IS_POD;
    return stateValue.data();
}
LV2_State_Status Store(LV2_State_Handle, uint32_t, const void* value, size_t size, uint32_t, uint32_t) {
    FUZZ_CHECK(value != nullptr && size > 0 && size <= 1 << 16);
    const auto* b = static_cast<const uint8_t*>(value);
    FUZZ_CHECK(b[size - 1] == '\0');
    return LV2_STATE_SUCCESS;
}
// Mapped paths: a prefix of a length the input picks.
size_t mapPrefix = 0;
char* AbsolutePath(LV2_State_Map_Path_Handle, const char* abstractPath) {
    const std::string path = std::string(mapPrefix, 'd') + abstractPath;
    return strdup(path.c_str());
}
char* AbstractPath(LV2_State_Map_Path_Handle, const char* absolutePath) { return strdup(absolutePath); }
LV2_State_Map_Path mapPath{nullptr, AbstractPath, AbsolutePath};

const std::string& GoodPreset() {
    static const std::string path = [] {
        const std::string p = "/tmp/stereq-lv2-fuzz-" + std::to_string(getpid()) + ".txt";
        if (FILE* f = std::fopen(p.c_str(), "w")) {
            std::fputs("Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 4 dB Q 1.41\n", f);
            std::fclose(f);
        }
        std::atexit([] { std::remove(("/tmp/stereq-lv2-fuzz-" + std::to_string(getpid()) + ".txt").c_str()); });
        return p;
    }();
    return path;
}

// A patch:Set of the preset file whose value the input picks.
std::vector<uint8_t> PatchSet(Reader* r) {
    static const char* types[] = {LV2_ATOM__Path, LV2_ATOM__String, LV2_ATOM__Int, LV2_ATOM__URID};
    const uint8_t how = r->Byte();
    std::string path;
    switch (how % 6) {
    case 0: path = GoodPreset(); break;
    case 1: path = ""; break;
    case 2: path = "/" + std::string((how & 0x80) ? 2047 : 2046, 'a'); break;
    case 3: path = "/" + std::string(2048 + r->U16() % 3000, 'b'); break;
    default: {
        const std::vector<uint8_t> b = r->Bytes(300);
        path.assign(b.begin(), b.end());
    }
    }
    const bool terminated = (how & 0x40) == 0;
    std::vector<uint8_t> buffer(sizeof(LV2_Atom_Sequence) + 256 + path.size() + 64);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &urid);
    lv2_atom_forge_set_buffer(&forge, buffer.data(), buffer.size());
    LV2_Atom_Forge_Frame sequence, object;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &object, 0, U(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, U(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, (how & 0x20) ? U(STEREQ_LV2_STATUS) : U(STEREQ_LV2_PRESET_FILE));
    lv2_atom_forge_key(&forge, U(LV2_PATCH__value));
    const LV2_URID type = U(types[(how >> 3) % 4]);
    if (terminated) {
        lv2_atom_forge_typed_string(&forge, type, path.data(), static_cast<uint32_t>(path.size()));
    } else {
        // The body without its terminator: what a careless host may send.
        lv2_atom_forge_atom(&forge, static_cast<uint32_t>(path.size()), type);
        lv2_atom_forge_write(&forge, path.data(), static_cast<uint32_t>(path.size()));
    }
    lv2_atom_forge_pop(&forge, &object);
    lv2_atom_forge_pop(&forge, &sequence);
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(buffer.data());
    buffer.resize(sizeof(LV2_Atom) + seq->atom.size);
    return buffer;
}

// A sequence of raw input bytes whose sizes may claim anything.
std::vector<uint8_t> RawSequence(Reader* r) {
    const std::vector<uint8_t> body = r->Bytes(1024);
    std::vector<uint8_t> buffer(sizeof(LV2_Atom_Sequence) + body.size());
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
    seq->atom.type = U(LV2_ATOM__Sequence);
    seq->atom.size = static_cast<uint32_t>(sizeof(LV2_Atom_Sequence_Body) + body.size());
    seq->body.unit = 0, seq->body.pad = 0;
    if (!body.empty()) std::memcpy(buffer.data() + sizeof(LV2_Atom_Sequence), body.data(), body.size());
    // Event types and keys the plugin looks for, so random bytes reach its checks.
    const LV2_URID words[] = {U(LV2_ATOM__Object), U(LV2_PATCH__Set), U(LV2_PATCH__property), U(LV2_PATCH__value),
                              U(LV2_ATOM__URID), U(STEREQ_LV2_PRESET_FILE), U(LV2_ATOM__Path), U(LV2_PATCH__Get)};
    for (size_t at = sizeof(LV2_Atom_Sequence); at + 4 <= buffer.size(); at += 4) {
        uint32_t w;
        std::memcpy(&w, &buffer[at], 4);
        if ((w & 0xFFFFFF00u) == 0x5E0E0000u) std::memcpy(&buffer[at], &words[w % 8], 4);
    }
    return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    worker = Worker{};
    stateHas = false;
    const uint8_t features = r.Byte();
    LV2_Feature mapFeature{LV2_URID__map, &urid};
    LV2_Feature workerFeature{LV2_WORKER__schedule, &schedule};
    LV2_Feature logFeature{LV2_LOG__log, &logger};
    LV2_Feature mapPathFeature{LV2_STATE__mapPath, &mapPath};
    const LV2_Feature* list[4] = {};
    int k = 0;
    if ((features & 1) == 0) list[k++] = &mapFeature;
    if ((features & 2) == 0) list[k++] = &workerFeature;
    if ((features & 4) == 0) list[k++] = &logFeature;
    const LV2_Descriptor* d = lv2_descriptor(0);
    FUZZ_CHECK(d != nullptr && lv2_descriptor(1) == nullptr);
    LV2_Handle h = d->instantiate(d, (features & 8) ? 44100.0 : 48000.0, "", list);
    FUZZ_CHECK(h != nullptr);
    const auto* state = static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
    const auto* work = static_cast<const LV2_Worker_Interface*>(d->extension_data(LV2_WORKER__interface));

    float controls[ControlPortEnd] = {};
    for (uint32_t p = ControlPortBegin; p < ControlPortEnd; ++p) {
        controls[p] = DescribeControl(p).defaultValue;
        d->connect_port(h, p, &controls[p]);
    }
    float slot = 0.0f;
    d->connect_port(h, PortSlot, &slot);
    std::vector<float> in[2], out[2];
    for (int c = 0; c < 2; ++c) {
        in[c].assign(MaxFrames, 0.0f);
        out[c].assign(MaxFrames, 0.0f);
        d->connect_port(h, PortInLeft + c, in[c].data());
        d->connect_port(h, PortOutLeft + c, out[c].data());
    }
    std::vector<uint8_t> control = RawSequence(&r), notify(64);
    d->connect_port(h, PortControl, control.data());
    d->connect_port(h, PortNotify, notify.data());
    d->activate(h);
    const LV2_Feature* stateFeatures[] = {&mapPathFeature, nullptr};
    uint32_t phase = 1;
    for (int step = 0; step < 64 && r.n > 0; ++step) {
        switch (r.Byte() % 9) {
        case 0:
            control = PatchSet(&r);
            d->connect_port(h, PortControl, control.data());
            break;
        case 1:
            control = RawSequence(&r);
            d->connect_port(h, PortControl, control.data());
            break;
        case 2: {
            static const char* types[] = {LV2_ATOM__Path, LV2_ATOM__String, LV2_ATOM__Int, LV2_ATOM__Path};
            const uint8_t how = r.Byte();
            if (how % 5 == 0) {
                const std::string& good = GoodPreset();
                stateValue.assign(good.begin(), good.end());
            } else if (how % 5 == 1) {
                stateValue.assign(2048 + r.U16() % 2048, 'c');
            } else {
                stateValue = r.Bytes(400);
            }
            stateType = U(types[(how >> 3) % 4]);
            stateHas = (how & 0x80) == 0;
            mapPrefix = (how & 0x40) ? r.U16() % 3000 : 0;
            state->restore(h, Retrieve, nullptr, 0, (how & 0x20) ? stateFeatures : nullptr);
            break;
        }
        case 3:
            state->save(h, Store, nullptr, 0, (r.Byte() & 1) ? stateFeatures : nullptr);
            break;
        case 4:
            if (worker.hasRequest) {
                worker.hasRequest = false;
                const std::vector<uint8_t> request = worker.request;
                work->work(h, Respond, nullptr, static_cast<uint32_t>(request.size()), request.data());
            }
            if (worker.hasResponse && (r.Byte() & 1) == 0) {
                worker.hasResponse = false;
                const std::vector<uint8_t> response = worker.response;
                work->work_response(h, static_cast<uint32_t>(response.size()), response.data());
            }
            break;
        case 5: {
            // Requests and responses that are not the plugin's own.
            const std::vector<uint8_t> bytes = r.Bytes(3000);
            work->work(h, Respond, nullptr, static_cast<uint32_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data());
            std::vector<uint8_t> reply = r.Bytes(64);
            if (worker.lastResponseSize > 0 && (r.Byte() & 1)) reply.resize(worker.lastResponseSize, r.Byte());
            work->work_response(h, static_cast<uint32_t>(reply.size()), reply.empty() ? nullptr : reply.data());
            break;
        }
        case 6:
            slot = static_cast<float>(r.Byte() % 4);
            break;
        default: {
            const uint32_t frames = 1 + r.Byte() % MaxFrames;
            const uint32_t capacity = (r.Byte() & 1) ? 8192 : r.U16() % 700;
            notify.assign(std::max<uint32_t>(capacity, sizeof(LV2_Atom)), 0);
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(notify.data());
            seq->atom.size = static_cast<uint32_t>(notify.size() - sizeof(LV2_Atom));
            d->connect_port(h, PortNotify, notify.data());
            for (uint32_t i = 0; i < frames; ++i, ++phase) {
                in[0][i] = 0.5f * std::sin(0.01f * static_cast<float>(phase));
                in[1][i] = 0.25f * std::cos(0.013f * static_cast<float>(phase));
            }
            d->run(h, frames);
            for (int c = 0; c < 2; ++c) {
                for (uint32_t i = 0; i < frames; ++i) FUZZ_CHECK(std::isfinite(out[c][i]));
            }
            // A sequence written (without urid:map, or in a buffer too small
            // for one, the port is left alone) fits the buffer, and its events lie inside it.
            if (notify.size() >= sizeof(LV2_Atom_Sequence) && seq->atom.type == U(LV2_ATOM__Sequence)) {
                FUZZ_CHECK(sizeof(LV2_Atom) + seq->atom.size <= notify.size());
                const uint8_t* end = notify.data() + sizeof(LV2_Atom) + seq->atom.size;
                const uint8_t* at = notify.data() + sizeof(LV2_Atom_Sequence);
                while (at < end) {
                    FUZZ_CHECK(static_cast<size_t>(end - at) >= sizeof(LV2_Atom_Event));
                    const auto* ev = reinterpret_cast<const LV2_Atom_Event*>(at);
                    FUZZ_CHECK(ev->body.size <= static_cast<size_t>(end - at) - sizeof(LV2_Atom_Event));
                    at += sizeof(LV2_Atom_Event) + ((ev->body.size + 7u) & ~7u);
                }
            }
            // An empty sequence in the control port after the block, as a host resets it.
            control.assign(sizeof(LV2_Atom_Sequence), 0);
            auto* c = reinterpret_cast<LV2_Atom_Sequence*>(control.data());
            c->atom.type = U(LV2_ATOM__Sequence);
            c->atom.size = sizeof(LV2_Atom_Sequence_Body);
            d->connect_port(h, PortControl, control.data());
        }
        }
    }
    d->cleanup(h);
    return 0;
}
