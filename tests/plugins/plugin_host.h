// A small LV2 and LADSPA host for the plugin tests: loads the built modules,
// maps URIs, runs a synchronous worker, keeps state in memory and sends patch
// messages. Nothing it does inside a run() call allocates, so a heap counter
// around run() sees only the plugin.
#pragma once

#include <dlfcn.h>
#include <ladspa.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <map>
#include <string>
#include <vector>

#include "eq_controls.h"

namespace plugin_test {

using stereq_plugin::ControlPortEnd;

// RTLD_NOW resolves the module's undefined functions here, so a missing one throws with dlerror's
// text instead of failing at its first call in the middle of a run. RTLD_LOCAL keeps the symbols
// of one plugin out of the lookup for the other. The handle is not closed here, so the module
// stays loaded for as long as its callers need its code.
inline void* Open(const char* path) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error(dlerror());
    return module;
}

// Every control port of an LV2 or LADSPA instance set to its default and
// connected to controls[], and both audio channels to maxBlock frames of
// in[] and out[]: the same ports in the same order for both plugin kinds.
template <typename Descriptor, typename Handle>
void ConnectPorts(const Descriptor* descriptor, Handle handle, float (&controls)[ControlPortEnd], std::vector<float> (&in)[2],
                  std::vector<float> (&out)[2], uint32_t maxBlock) {
    for (uint32_t p = stereq_plugin::ControlPortBegin; p < ControlPortEnd; ++p) {
        controls[p] = stereq_plugin::DescribeControl(p).defaultValue;
        descriptor->connect_port(handle, p, &controls[p]);
    }
    for (int c = 0; c < 2; ++c) {
        in[c].assign(maxBlock, 0.0f);
        out[c].assign(maxBlock, 0.0f);
        descriptor->connect_port(handle, stereq_plugin::PortInLeft + c, in[c].data());
        descriptor->connect_port(handle, stereq_plugin::PortOutLeft + c, out[c].data());
    }
}

// An id is the URI's position in `uris` plus one, because LV2 reserves 0 for "no id". The first
// URI asked for gets 1, the second 2, and asking for the first again gives 1. Ids therefore depend
// on the order of first requests, and two maps agree only if that order is the same.
struct UridMap {
    std::vector<std::string> uris;
    // Holds the address of this object, so a copied or moved UridMap would still hand out ids from
    // the old one.
    LV2_URID_Map map{this, Map};
    static LV2_URID Map(LV2_URID_Map_Handle h, const char* uri) {
        auto* self = static_cast<UridMap*>(h);
        for (size_t i = 0; i < self->uris.size(); ++i) {
            if (self->uris[i] == uri) return LV2_URID(i + 1);
        }
        self->uris.emplace_back(uri);
        return LV2_URID(self->uris.size());
    }
    LV2_URID operator()(const char* uri) { return Map(this, uri); }
};

// One LV2 instance with every control port connected to `controls`.
struct Lv2Instance {
    // The two atom ports take the indices straight after the control ports.
    static constexpr uint32_t PortControlIn = ControlPortEnd, PortNotify = ControlPortEnd + 1;
    static constexpr size_t AtomCapacity = 8192;

    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    UridMap urids;
    float controls[ControlPortEnd] = {};
    std::vector<float> in[2], out[2];
    alignas(8) uint8_t controlBuffer[AtomCapacity];
    alignas(8) uint8_t notifyBuffer[AtomCapacity];
    LV2_Atom_Forge forge;
    LV2_Atom_Forge_Frame sequenceFrame;
    // Worker: one pending request and one pending response, fixed buffers.
    LV2_Worker_Schedule schedule{this, Schedule};
    uint8_t request[4096];
    uint32_t requestSize = 0;
    uint8_t response[4096];
    uint32_t responseSize = 0;
    int scheduled = 0;
    // Log lines, as a host's log shows them (the plugin logs outside run()).
    LV2_Log_Log log{this, LogPrintf, LogVprintf};
    std::vector<std::string> logged;

    explicit Lv2Instance(void* module, double rate, bool withFeatures = true, uint32_t maxBlock = 4096,
                         bool withWorker = true) {
        auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(module, "lv2_descriptor"));
        descriptor = entry(0);
        LV2_Feature mapFeature{LV2_URID__map, &urids.map};
        LV2_Feature workerFeature{LV2_WORKER__schedule, &schedule};
        LV2_Feature logFeature{LV2_LOG__log, &log};
        const LV2_Feature* features[] = {&mapFeature, &logFeature, withWorker ? &workerFeature : nullptr, nullptr};
        const LV2_Feature* none[] = {nullptr};
        handle = descriptor->instantiate(descriptor, rate, "", withFeatures ? features : none);
        if (handle == nullptr) throw std::runtime_error("instantiate failed");
        ConnectPorts(descriptor, handle, controls, in, out, maxBlock);
        descriptor->connect_port(handle, PortControlIn, withFeatures ? controlBuffer : nullptr);
        descriptor->connect_port(handle, PortNotify, withFeatures ? notifyBuffer : nullptr);
        lv2_atom_forge_init(&forge, &urids.map);
        BeginMessages();
        descriptor->activate(handle);
    }
    ~Lv2Instance() { descriptor->cleanup(handle); }

    static int LogVprintf(LV2_Log_Handle h, LV2_URID, const char* fmt, va_list args) {
        char line[4096];
        const int n = std::vsnprintf(line, sizeof line, fmt, args);
        static_cast<Lv2Instance*>(h)->logged.emplace_back(line);
        return n;
    }
    static int LogPrintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        const int n = LogVprintf(h, type, fmt, args);
        va_end(args);
        return n;
    }
    static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
        auto* self = static_cast<Lv2Instance*>(h);
        if (size > sizeof(self->request)) return LV2_WORKER_ERR_NO_SPACE;
        std::memcpy(self->request, data, size);
        self->requestSize = size;
        ++self->scheduled;
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
        auto* self = static_cast<Lv2Instance*>(h);
        if (size > sizeof(self->response)) return LV2_WORKER_ERR_NO_SPACE;
        std::memcpy(self->response, data, size);
        self->responseSize = size;
        return LV2_WORKER_SUCCESS;
    }
    const LV2_Worker_Interface* Worker() const {
        return static_cast<const LV2_Worker_Interface*>(descriptor->extension_data(LV2_WORKER__interface));
    }
    const LV2_State_Interface* State() const {
        return static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
    }
    // The worker thread's part, then the response as the host delivers it
    // after a run() (the response part may be inside a heap-counted span).
    void DoWork() {
        if (requestSize == 0) return;
        Worker()->work(handle, Respond, this, requestSize, request);
        requestSize = 0;
    }
    void DeliverResponse() {
        if (responseSize == 0) return;
        Worker()->work_response(handle, responseSize, response);
        responseSize = 0;
    }

    void BeginMessages() {
        lv2_atom_forge_set_buffer(&forge, controlBuffer, sizeof(controlBuffer));
        lv2_atom_forge_sequence_head(&forge, &sequenceFrame, 0);
    }
    void SetPresetFile(const std::string& path) {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, urids(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, urids(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, urids("urn:stereq:lv2:eq#presetFile"));
        lv2_atom_forge_key(&forge, urids(LV2_PATCH__value));
        lv2_atom_forge_path(&forge, path.c_str(), static_cast<uint32_t>(path.size()));
        lv2_atom_forge_pop(&forge, &object);
    }
    // Raw bytes as one event's body (with its atom header), for messages a
    // forge would not write.
    void AddRawEvent(const void* body, uint32_t size) {
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_raw(&forge, body, size);
        lv2_atom_forge_pad(&forge, size);
    }
    // What the plugin last announced on its notify port for the property
    // (the preset file by default; "<none>" when nothing).
    std::string Announced(const char* property = "urn:stereq:lv2:eq#presetFile") const {
        auto& u = const_cast<UridMap&>(urids);
        const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(notifyBuffer);
        std::string text = "<none>";
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            const LV2_Atom* key = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(obj, u(LV2_PATCH__property), &key, u(LV2_PATCH__value), &value, 0);
            if (key == nullptr || value == nullptr || reinterpret_cast<const LV2_Atom_URID*>(key)->body != u(property)) {
                continue;
            }
            text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
        }
        return text;
    }

    // One block from in[] to out[] (first `frames` frames).
    void Run(uint32_t frames) {
        // Close the sequence before the plugin reads it, and start an empty one afterwards, so
        // that each message is seen by one block.
        lv2_atom_forge_pop(&forge, &sequenceFrame);
        RunOnly(frames);
        BeginMessages();
    }
    // run() alone, the messages left as they are (an empty sequence once
    // Run has been called): what a host does per block, for the benchmark.
    void RunOnly(uint32_t frames) {
        // Before a run, the size of an output atom tells the plugin how much room follows the
        // header: 8192 - 8 = 8184 bytes. The plugin writes its own header over it, so it is set
        // again for each block.
        reinterpret_cast<LV2_Atom*>(notifyBuffer)->size = sizeof(notifyBuffer) - sizeof(LV2_Atom);
        reinterpret_cast<LV2_Atom*>(notifyBuffer)->type = 0;
        descriptor->run(handle, frames);
    }
};

// State kept in memory, as a host's save/restore would.
struct MemoryState {
    struct Value {
        std::vector<uint8_t> bytes;
        uint32_t type;
        uint32_t flags;
    };
    std::map<uint32_t, Value> values;
    static LV2_State_Status Store(LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                                  uint32_t flags) {
        auto* self = static_cast<MemoryState*>(h);
        const auto* b = static_cast<const uint8_t*>(value);
        // Copies the bytes, since the caller's memory need not outlive the call. Storing a key
        // again replaces its value.
        self->values[key] = {std::vector<uint8_t>(b, b + size), type, flags};
        return LV2_STATE_SUCCESS;
    }
    static const void* Retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) {
        auto* self = static_cast<MemoryState*>(h);
        auto it = self->values.find(key);
        // Null tells the plugin that the state has no such key; the output arguments are then left
        // untouched.
        if (it == self->values.end()) return nullptr;
        *size = it->second.bytes.size();
        *type = it->second.type;
        *flags = it->second.flags;
        return it->second.bytes.data();
    }
};

struct LadspaInstance {
    const LADSPA_Descriptor* descriptor = nullptr;
    LADSPA_Handle handle = nullptr;
    float controls[ControlPortEnd] = {};
    std::vector<float> in[2], out[2];

    explicit LadspaInstance(void* module, unsigned long rate, uint32_t maxBlock = 4096) {
        auto entry = reinterpret_cast<const LADSPA_Descriptor* (*)(unsigned long)>(dlsym(module, "ladspa_descriptor"));
        descriptor = entry(0);
        handle = descriptor->instantiate(descriptor, rate);
        if (handle == nullptr) throw std::runtime_error("instantiate failed");
        ConnectPorts(descriptor, handle, controls, in, out, maxBlock);
        descriptor->activate(handle);
    }
    ~LadspaInstance() { descriptor->cleanup(handle); }
    void Run(uint32_t frames) { descriptor->run(handle, frames); }
};

}  // namespace plugin_test
