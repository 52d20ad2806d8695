// stereq as an LV2 plugin: the shared controls (eq_controls.h), plus a preset
// file parameter (patch:writable, atom:Path). The file is read by the host's
// worker thread, never in run(), and its path is kept in the plugin's state.
// A file of up to forty filters plays on a chain of engine instances (eq_core.h).
// No host feature is required: without urid:map or the worker the preset
// file cannot be set, without state nothing is saved, and every control
// still works.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "eq_controls.h"
#include "eq_core.h"
#include "lv2_uris.h"
#include "preset_slot.h"

using namespace stereq_plugin;

namespace {

constexpr uint32_t PortControl = ControlPortEnd;     // atom sequence in: patch messages
constexpr uint32_t PortNotify = ControlPortEnd + 1;  // atom sequence out: the path in force
constexpr uint32_t PortPresetSlot = ControlPortEnd + 2;  // control in: a preset file by number (preset_slot.h)

// Longest path taken; the request must fit a host's worker ring (often 4 KiB).
constexpr size_t MaxPath = 2048;

struct Uris {
    LV2_URID atomPath, atomUrid, atomObject, atomBlank, atomSequence;
    LV2_URID patchSet, patchGet, patchProperty, patchValue;
    LV2_URID presetFile;
};

// Worker messages. A request is the serial of the newest load and its path
// (with the terminator); a response whose serial is not the newest
// request's is stale and dropped. The loaded settings (larger than hosts'
// worker messages may be) stay in the instance, in the slot of the serial's
// parity: a newer request's work writes the other slot, and one newer still
// makes this response stale before its work can write here.
struct LoadResponse {
    uint32_t serial;
    int32_t status;
};

struct Lv2Eq {
    EqCore* core;
    const float* ports[ControlPortEnd];
    float* audioOut[2];
    const LV2_Atom_Sequence* control;
    LV2_Atom_Sequence* notify;

    LV2_URID_Map* map;
    LV2_Worker_Schedule* worker;
    LV2_Log_Logger logger;
    LV2_Atom_Forge forge;
    Uris uris;

    uint32_t serial;            // of the newest load request
    char requested[MaxPath];    // its path (audio thread)
    // The path in force, double-buffered so that save(), which may run
    // beside run(), reads a whole one.
    char inForce[2][MaxPath];
    std::atomic<int> inForceIndex;
    bool notifyPending;
    PresetSlot slot;
    FileBlocks loaded[2];       // the worker's loads, by the serial's parity
};

void SetPathInForce(Lv2Eq* p, const char* path) {
    const int next = 1 - p->inForceIndex.load(std::memory_order_relaxed);
    const size_t length = strnlen(path, MaxPath - 1);
    std::memcpy(p->inForce[next], path, length);
    p->inForce[next][length] = '\0';
    p->inForceIndex.store(next, std::memory_order_release);
    p->notifyPending = true;
}

const char* PathInForce(const Lv2Eq* p) { return p->inForce[p->inForceIndex.load(std::memory_order_acquire)]; }

// Reads a preset file into settings blocks at the plugin's rate (one for ten
// filters or fewer, one per instance of a chain beyond). Worker thread or
// state restore: allocates and reads.
int32_t LoadPreset(Lv2Eq* p, const char* path, FileBlocks* file) {
    char error[512] = "";
    StereqPreset* preset = StereqPresetCreate();
    if (preset == nullptr) return StereqHostNoMemory;
    int32_t status = StereqPresetReadFile(preset, path, 0, error, sizeof(error));
    if (status == StereqHostOk) {
        // Both precisions' uploads: the precision control may change while the file plays.
        file->count = StereqPresetUploadCount(preset, p->core->sampleRate, PrecisionSingle, error, sizeof(error));
        if (file->count == 0) status = StereqHostRefused;
        for (int32_t b = 0; b < file->count && status == StereqHostOk; ++b) {
            for (uint32_t mode : {PrecisionSingle, PrecisionDouble}) {
                if (status != StereqHostOk) break;
                status = StereqPresetUpload(preset, p->core->sampleRate, mode, b, &file->uploads[mode][b], error,
                                            sizeof(error));
            }
        }
    }
    StereqPresetFree(preset);
    if (status != StereqHostOk) lv2_log_error(&p->logger, "stereq: %s\n", error[0] ? error : path);
    return status;
}

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* worker = nullptr;
    LV2_Log_Log* log = nullptr;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<LV2_URID_Map*>(features[i]->data);
        if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
            worker = static_cast<LV2_Worker_Schedule*>(features[i]->data);
        if (std::strcmp(features[i]->URI, LV2_LOG__log) == 0) log = static_cast<LV2_Log_Log*>(features[i]->data);
    }
    auto* p = new (std::nothrow) Lv2Eq{};
    if (p == nullptr) return nullptr;
    p->core = CoreCreate(rate);
    if (p->core == nullptr) {
        delete p;
        return nullptr;
    }
    p->map = map;
    p->worker = worker;
    SlotInit(&p->slot);
    lv2_log_logger_init(&p->logger, map, log);
    // Without urid:map (lv2apply passes no features at all) only the
    // controls work: no patch messages, no preset file, no state.
    if (map == nullptr) return p;
    lv2_atom_forge_init(&p->forge, map);
    Uris& u = p->uris;
    u.atomPath = map->map(map->handle, LV2_ATOM__Path);
    u.atomUrid = map->map(map->handle, LV2_ATOM__URID);
    u.atomObject = map->map(map->handle, LV2_ATOM__Object);
    u.atomBlank = map->map(map->handle, LV2_ATOM__Blank);
    u.atomSequence = map->map(map->handle, LV2_ATOM__Sequence);
    u.patchSet = map->map(map->handle, LV2_PATCH__Set);
    u.patchGet = map->map(map->handle, LV2_PATCH__Get);
    u.patchProperty = map->map(map->handle, LV2_PATCH__property);
    u.patchValue = map->map(map->handle, LV2_PATCH__value);
    u.presetFile = map->map(map->handle, STEREQ_LV2_PRESET_FILE);
    return p;
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    auto* p = static_cast<Lv2Eq*>(handle);
    if (port < ControlPortEnd) {
        p->ports[port] = static_cast<const float*>(data);
        if (port == PortOutLeft || port == PortOutRight) p->audioOut[port - PortOutLeft] = static_cast<float*>(data);
    } else if (port == PortControl) {
        p->control = static_cast<const LV2_Atom_Sequence*>(data);
    } else if (port == PortNotify) {
        p->notify = static_cast<LV2_Atom_Sequence*>(data);
    } else if (port == PortPresetSlot) {
        p->slot.port = static_cast<const float*>(data);
    }
}

void LoadSlotNow(Lv2Eq* p);

void Activate(LV2_Handle handle) {
    auto* p = static_cast<Lv2Eq*>(handle);
    CoreActivate(p->core);
    LoadSlotNow(p);
}

void RequestFile(Lv2Eq* p, const char* path, size_t length);

// A patch:Set of the preset file: an empty path unloads at once; any other
// goes to the worker.
void OnSetPresetFile(Lv2Eq* p, const LV2_Atom* value) {
    const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    const size_t length = strnlen(path, value->size);
    ++p->serial;  // any load still running is now stale
    if (length == 0) {
        CoreClearFile(p->core);
        SetPathInForce(p, "");
        return;
    }
    RequestFile(p, path, length);
}

// A file for the worker to read (ignored without one, and when too long).
void RequestFile(Lv2Eq* p, const char* path, size_t length) {
    if (p->worker == nullptr || length >= MaxPath) return;
    std::memcpy(p->requested, path, length);
    p->requested[length] = '\0';
    // The message: serial, then the path with its terminator.
    alignas(uint32_t) char message[sizeof(uint32_t) + MaxPath];
    std::memcpy(message, &p->serial, sizeof(uint32_t));
    std::memcpy(message + sizeof(uint32_t), p->requested, length + 1);
    p->worker->schedule_work(p->worker->handle, static_cast<uint32_t>(sizeof(uint32_t) + length + 1), message);
}

void ReadMessages(Lv2Eq* p) {
    if (p->control == nullptr || p->map == nullptr) return;
    const Uris& u = p->uris;
    LV2_ATOM_SEQUENCE_FOREACH(p->control, ev) {
        if (ev->body.type != u.atomObject && ev->body.type != u.atomBlank) continue;
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
        if (object->body.otype == u.patchGet) {
            p->notifyPending = true;
        } else if (object->body.otype == u.patchSet) {
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, u.patchProperty, &property, u.patchValue, &value, 0);
            if (property == nullptr || value == nullptr || property->type != u.atomUrid) continue;
            if (reinterpret_cast<const LV2_Atom_URID*>(property)->body != u.presetFile) continue;
            if (value->type == u.atomPath) OnSetPresetFile(p, value);
        }
    }
}

// The notify port gets a (possibly empty) sequence every block; a patch:Set
// of the path in force when it changed or was asked for.
void WriteNotify(Lv2Eq* p) {
    if (p->notify == nullptr || p->map == nullptr) return;
    const Uris& u = p->uris;
    if (!p->notifyPending) {
        // The usual block: an empty sequence, written directly.
        if (p->notify->atom.size < sizeof(LV2_Atom_Sequence_Body)) return;
        p->notify->atom.type = u.atomSequence;
        p->notify->atom.size = sizeof(LV2_Atom_Sequence_Body);
        p->notify->body.unit = 0;
        p->notify->body.pad = 0;
        return;
    }
    lv2_atom_forge_set_buffer(&p->forge, reinterpret_cast<uint8_t*>(p->notify), p->notify->atom.size);
    LV2_Atom_Forge_Frame sequence;
    if (!lv2_atom_forge_sequence_head(&p->forge, &sequence, 0)) return;
    if (p->notifyPending) {
        const char* path = PathInForce(p);
        LV2_Atom_Forge_Frame object;
        if (lv2_atom_forge_frame_time(&p->forge, 0) && lv2_atom_forge_object(&p->forge, &object, 0, u.patchSet)) {
            lv2_atom_forge_key(&p->forge, u.patchProperty);
            lv2_atom_forge_urid(&p->forge, u.presetFile);
            lv2_atom_forge_key(&p->forge, u.patchValue);
            lv2_atom_forge_path(&p->forge, path, static_cast<uint32_t>(std::strlen(path)));
            lv2_atom_forge_pop(&p->forge, &object);
            p->notifyPending = false;
        }
    }
    lv2_atom_forge_pop(&p->forge, &sequence);
}

// The slot's file, read at once: activation may read files, and the first
// block then plays the file's curve. A slot whose file cannot be read leaves
// the controls in force.
void LoadSlotNow(Lv2Eq* p) {
    p->slot.seen = SlotValue(p->slot);
    char path[MaxPath];
    if (p->slot.seen == 0 || !SlotPath(p->slot, p->slot.seen, path, sizeof path)) return;
    FileBlocks file;
    ++p->serial;
    if (LoadPreset(p, path, &file) == StereqHostOk) {
        CoreSetFile(p->core, file);
        SetPathInForce(p, path);
    }
}

// A new slot goes to the worker; slot 0 after one gives the controls back.
void FollowSlot(Lv2Eq* p) {
    const int32_t slot = SlotValue(p->slot);
    if (slot == p->slot.seen) return;
    p->slot.seen = slot;
    char path[MaxPath];
    if (slot == 0) {
        ++p->serial;
        CoreClearFile(p->core);
        SetPathInForce(p, "");
    } else if (SlotPath(p->slot, slot, path, sizeof path)) {
        ++p->serial;
        RequestFile(p, path, std::strlen(path));
    }
}

void Run(LV2_Handle handle, uint32_t frames) {
    auto* p = static_cast<Lv2Eq*>(handle);
    FollowSlot(p);
    ReadMessages(p);
    WriteNotify(p);
    const float* const in[2] = {p->ports[PortInLeft], p->ports[PortInRight]};
    if (in[0] == nullptr || in[1] == nullptr || p->audioOut[0] == nullptr || p->audioOut[1] == nullptr) return;
    CoreRun(p->core, p->ports, in, p->audioOut, frames);
}

void Cleanup(LV2_Handle handle) {
    auto* p = static_cast<Lv2Eq*>(handle);
    CoreFree(p->core);
    delete p;
}

// ---- Worker -------------------------------------------------------------

LV2_Worker_Status Work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle target,
                       uint32_t size, const void* data) {
    auto* p = static_cast<Lv2Eq*>(handle);
    if (size <= sizeof(uint32_t) || size > sizeof(uint32_t) + MaxPath) return LV2_WORKER_ERR_UNKNOWN;
    const char* bytes = static_cast<const char*>(data);
    char path[MaxPath];
    std::memcpy(path, bytes + sizeof(uint32_t), size - sizeof(uint32_t));
    path[size - sizeof(uint32_t) - 1] = '\0';
    LoadResponse response{};
    std::memcpy(&response.serial, bytes, sizeof(uint32_t));
    response.status = LoadPreset(p, path, &p->loaded[response.serial & 1]);
    return respond(target, sizeof(response), &response);
}

LV2_Worker_Status WorkResponse(LV2_Handle handle, uint32_t size, const void* data) {
    auto* p = static_cast<Lv2Eq*>(handle);
    if (size != sizeof(LoadResponse)) return LV2_WORKER_ERR_UNKNOWN;
    LoadResponse response;
    std::memcpy(&response, data, sizeof(response));
    if (response.serial != p->serial) return LV2_WORKER_SUCCESS;  // a newer request is under way
    if (response.status == StereqHostOk) {
        CoreSetFile(p->core, p->loaded[response.serial & 1]);
        SetPathInForce(p, p->requested);
    } else {
        p->notifyPending = true;  // tell a GUI the path did not change
    }
    return LV2_WORKER_SUCCESS;
}

// ---- State --------------------------------------------------------------

const LV2_Feature* FindFeature(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, uri) == 0) return features[i];
    }
    return nullptr;
}

LV2_State_Status Save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle target, uint32_t,
                      const LV2_Feature* const* features) {
    auto* p = static_cast<Lv2Eq*>(handle);
    if (p->map == nullptr) return LV2_STATE_SUCCESS;
    char path[MaxPath];
    std::memcpy(path, PathInForce(p), MaxPath);
    if (path[0] == '\0') return LV2_STATE_SUCCESS;  // controls only: nothing beyond the ports
    const LV2_Feature* mapFeature = FindFeature(features, LV2_STATE__mapPath);
    const LV2_Feature* freeFeature = FindFeature(features, LV2_STATE__freePath);
    auto* mapPath = mapFeature ? static_cast<LV2_State_Map_Path*>(mapFeature->data) : nullptr;
    char* abstract = mapPath ? mapPath->abstract_path(mapPath->handle, path) : nullptr;
    const char* stored = abstract ? abstract : path;
    const LV2_State_Status status = store(target, p->uris.presetFile, stored, std::strlen(stored) + 1, p->uris.atomPath,
                                          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (abstract != nullptr) {
        auto* freePath = freeFeature ? static_cast<LV2_State_Free_Path*>(freeFeature->data) : nullptr;
        if (freePath != nullptr) {
            freePath->free_path(freePath->handle, abstract);
        } else {
            std::free(abstract);
        }
    }
    return status;
}

// Restore runs apart from run(), so the file is read right here.
LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle source, uint32_t,
                         const LV2_Feature* const* features) {
    auto* p = static_cast<Lv2Eq*>(handle);
    if (p->map == nullptr) return LV2_STATE_SUCCESS;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* value = retrieve(source, p->uris.presetFile, &size, &type, &flags);
    ++p->serial;
    if (value == nullptr || type != p->uris.atomPath || size == 0) {
        CoreClearFile(p->core);
        SetPathInForce(p, "");
        return LV2_STATE_SUCCESS;
    }
    const LV2_Feature* mapFeature = FindFeature(features, LV2_STATE__mapPath);
    const LV2_Feature* freeFeature = FindFeature(features, LV2_STATE__freePath);
    auto* mapPath = mapFeature ? static_cast<LV2_State_Map_Path*>(mapFeature->data) : nullptr;
    const char* stored = static_cast<const char*>(value);
    char* absolute = mapPath ? mapPath->absolute_path(mapPath->handle, stored) : nullptr;
    const char* path = absolute ? absolute : stored;
    FileBlocks file;
    LV2_State_Status status = LV2_STATE_SUCCESS;
    if (std::strlen(path) < MaxPath && LoadPreset(p, path, &file) == StereqHostOk) {
        CoreSetFile(p->core, file);
        SetPathInForce(p, path);
    } else {
        CoreClearFile(p->core);
        SetPathInForce(p, "");
        status = LV2_STATE_ERR_UNKNOWN;
    }
    if (absolute != nullptr) {
        auto* freePath = freeFeature ? static_cast<LV2_State_Free_Path*>(freeFeature->data) : nullptr;
        if (freePath != nullptr) {
            freePath->free_path(freePath->handle, absolute);
        } else {
            std::free(absolute);
        }
    }
    return status;
}

const void* ExtensionData(const char* uri) {
    static const LV2_State_Interface state = {Save, Restore};
    static const LV2_Worker_Interface worker = {Work, WorkResponse, nullptr};
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    return nullptr;
}

const LV2_Descriptor descriptor = {STEREQ_LV2_URI, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup,
                                   ExtensionData};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : nullptr;
}
