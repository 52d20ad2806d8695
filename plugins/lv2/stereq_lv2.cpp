// stereq as an LV2 plugin: the shared controls (eq_controls.h), plus a preset
// file parameter (patch:writable, atom:Path). The file is read by the host's
// worker thread, never in run(), and its path is kept in the plugin's state.
// What a host hands the plugin (messages, state, worker replies) is checked
// before use (lv2_messages.h); a path that is refused is logged (from the
// worker: run() logs nothing) and announced in the status parameter
// (patch:readable, atom:String), which a host can show.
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
#include "lv2_messages.h"
#include "lv2_uris.h"
#include "preset_slot.h"

using namespace stereq_plugin;

namespace {

constexpr uint32_t PortControl = ControlPortEnd;     // atom sequence in: patch messages
constexpr uint32_t PortNotify = ControlPortEnd + 1;  // atom sequence out: the path in force
constexpr uint32_t PortPresetSlot = ControlPortEnd + 2;  // control in: a preset file by number (preset_slot.h)

// Longest path taken; the request must fit a host's worker ring (often 4 KiB).
constexpr size_t MaxPath = 2048;
// Longest status text (the reason a preset file was refused).
constexpr size_t MaxStatus = 256;

struct Uris {
    LV2_URID atomPath, atomString, atomUrid, atomObject, atomBlank, atomSequence;
    LV2_URID patchSet, patchGet, patchProperty, patchValue;
    LV2_URID presetFile, status;
};

// Worker messages. A request is a head (the serial of the newest request and
// what to do), then for a load the path with its terminator. A refusal found
// in run(), where nothing may be logged, travels to the worker to be logged
// there. A response whose serial is not the newest request's is stale and
// dropped. The loaded settings (larger than hosts' worker messages may be)
// stay in the instance, in the slot of the serial's parity: a newer
// request's work writes the other slot, and one newer still makes this
// response stale before its work can write here.
enum class Request : uint32_t { Load, PathTooLong, PathCut, NotAPath };
struct RequestHead {
    uint32_t serial;
    Request kind;
    uint32_t length;  // of the refused path
};
struct LoadResponse {
    uint32_t serial;
    int32_t status;
    char message[MaxStatus];  // why it failed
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
    char status[MaxStatus];  // why the last preset file was refused; empty when none was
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

void SetStatus(Lv2Eq* p, const char* text) {
    const size_t length = strnlen(text, MaxStatus - 1);
    std::memcpy(p->status, text, length);
    p->status[length] = '\0';
    p->notifyPending = true;
}

// Appends text (and a number, when not null) to out, cut to fit; allocates
// nothing and calls no formatting function, so run() may use it.
void Append(char* out, size_t size, const char* text, const size_t* number = nullptr) {
    size_t n = strnlen(out, size - 1);
    for (; *text != '\0' && n + 1 < size; ++text) out[n++] = *text;
    if (number != nullptr) {
        char digits[24];
        size_t d = 0;
        for (size_t v = *number; d == 0 || v != 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
        while (d > 0 && n + 1 < size) out[n++] = digits[--d];
    }
    out[n] = '\0';
}

void RefusalText(Request kind, size_t length, char* out, size_t size) {
    out[0] = '\0';
    const size_t longest = MaxPath - 1;
    switch (kind) {
    case Request::PathTooLong:
        Append(out, size, "the preset file path is ", &length);
        Append(out, size, " bytes long; paths of up to ", &longest);
        Append(out, size, " bytes are taken");
        break;
    case Request::PathCut:
        Append(out, size, "the preset file path holds a NUL byte before its end");
        break;
    case Request::NotAPath:
        Append(out, size, "the preset file must be given as an atom:Path");
        break;
    case Request::Load:
        break;
    }
}
// Reads a preset file into settings blocks at the plugin's rate (one for ten
// filters or fewer, one per instance of a chain beyond). Worker thread or
// state restore: allocates and reads.
int32_t LoadPreset(Lv2Eq* p, const char* path, FileBlocks* file, char (&message)[MaxStatus]) {
    char error[MaxPath + 512] = "";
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
    message[0] = '\0';
    if (status != StereqHostOk) {
        lv2_log_error(&p->logger, "stereq: %s\n", error[0] ? error : path);
        // The status is short: the reason first, then as much of the path as fits.
        const size_t length = std::strlen(path);
        const bool named = std::strncmp(error, path, length) == 0 && std::strncmp(error + length, ": ", 2) == 0;
        Append(message, sizeof message, named ? error + length + 2 : error[0] ? error : "cannot be read");
        if (named || !error[0]) {
            Append(message, sizeof message, ": ");
            Append(message, sizeof message, path);
        }
    }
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
    u.atomString = map->map(map->handle, LV2_ATOM__String);
    u.atomUrid = map->map(map->handle, LV2_ATOM__URID);
    u.atomObject = map->map(map->handle, LV2_ATOM__Object);
    u.atomBlank = map->map(map->handle, LV2_ATOM__Blank);
    u.atomSequence = map->map(map->handle, LV2_ATOM__Sequence);
    u.patchSet = map->map(map->handle, LV2_PATCH__Set);
    u.patchGet = map->map(map->handle, LV2_PATCH__Get);
    u.patchProperty = map->map(map->handle, LV2_PATCH__property);
    u.patchValue = map->map(map->handle, LV2_PATCH__value);
    u.presetFile = map->map(map->handle, STEREQ_LV2_PRESET_FILE);
    u.status = map->map(map->handle, STEREQ_LV2_STATUS);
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
void Refuse(Lv2Eq* p, Request kind, size_t length);

// A patch:Set of the preset file: an empty path unloads at once; any other
// goes to the worker, as does the refusal of a value that is no usable path.
void OnSetPresetFile(Lv2Eq* p, const LV2_Atom* value) {
    ++p->serial;  // any load still running is now stale
    if (value->type != p->uris.atomPath) {
        Refuse(p, Request::NotAPath, 0);
        return;
    }
    const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    size_t length = 0;
    switch (CheckPath(path, value->size, MaxPath, &length)) {
    case PathFault::Empty:
        CoreClearFile(p->core);
        SetPathInForce(p, "");
        SetStatus(p, "");
        return;
    case PathFault::InnerNul:
        Refuse(p, Request::PathCut, length);
        return;
    case PathFault::TooLong:
        Refuse(p, Request::PathTooLong, length);
        return;
    case PathFault::None:
        RequestFile(p, path, length);
        return;
    }
}

// Without a worker nothing can be logged: the status says why.
bool HaveWorker(Lv2Eq* p) {
    if (p->worker != nullptr) return true;
    SetStatus(p, "the host runs no worker for this plugin; preset files cannot be loaded");
    return false;
}

// A refusal for the worker to log; the response brings its text back to the status.
void Refuse(Lv2Eq* p, Request kind, size_t length) {
    if (p->worker == nullptr) {
        char text[MaxStatus];
        RefusalText(kind, length, text, sizeof text);
        SetStatus(p, text);
        return;
    }
    const RequestHead head{p->serial, kind, static_cast<uint32_t>(length)};
    p->worker->schedule_work(p->worker->handle, sizeof head, &head);
}

// A file for the worker to read (length < MaxPath).
void RequestFile(Lv2Eq* p, const char* path, size_t length) {
    if (!HaveWorker(p)) return;
    std::memcpy(p->requested, path, length);
    p->requested[length] = '\0';
    // The message: the head, then the path with its terminator.
    alignas(uint32_t) char message[sizeof(RequestHead) + MaxPath];
    const RequestHead head{p->serial, Request::Load, 0};
    std::memcpy(message, &head, sizeof head);
    std::memcpy(message + sizeof head, p->requested, length + 1);
    p->worker->schedule_work(p->worker->handle, static_cast<uint32_t>(sizeof head + length + 1), message);
}

void ReadMessages(Lv2Eq* p) {
    if (p->control == nullptr || p->map == nullptr) return;
    const Uris& u = p->uris;
    EventCursor events = FirstEvent(p->control);
    while (const LV2_Atom* body = NextEventBody(&events)) {
        LV2_URID otype = 0, property = 0;
        if (!ObjectType(body, u.atomObject, u.atomBlank, &otype)) continue;
        if (otype == u.patchGet) {
            p->notifyPending = true;
        } else if (otype == u.patchSet) {
            const LV2_Atom* value = ObjectValue(body, u.patchValue);
            if (!UridValue(ObjectValue(body, u.patchProperty), u.atomUrid, &property) || value == nullptr) continue;
            if (property == u.presetFile) OnSetPresetFile(p, value);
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
    const char* path = PathInForce(p);
    const size_t pathLength = strnlen(path, MaxPath - 1), statusLength = strnlen(p->status, MaxStatus - 1);
    // Two patch:Set objects (the status, then the path): their heads and
    // padding stay well under 256 bytes. A buffer too small for them gets
    // an empty sequence, and the announcement waits for a larger one.
    const bool fits = p->notify->atom.size >= 256 + pathLength + statusLength;
    lv2_atom_forge_set_buffer(&p->forge, reinterpret_cast<uint8_t*>(p->notify), p->notify->atom.size);
    LV2_Atom_Forge_Frame sequence;
    if (!lv2_atom_forge_sequence_head(&p->forge, &sequence, 0)) return;
    const auto announce = [&](LV2_URID property, LV2_URID type, const char* text, size_t length) {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&p->forge, 0);
        lv2_atom_forge_object(&p->forge, &object, 0, u.patchSet);
        lv2_atom_forge_key(&p->forge, u.patchProperty);
        lv2_atom_forge_urid(&p->forge, property);
        lv2_atom_forge_key(&p->forge, u.patchValue);
        lv2_atom_forge_typed_string(&p->forge, type, text, static_cast<uint32_t>(length));
        lv2_atom_forge_pop(&p->forge, &object);
    };
    if (fits) {
        announce(u.status, u.atomString, p->status, statusLength);
        announce(u.presetFile, u.atomPath, path, pathLength);
        p->notifyPending = false;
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
    char message[MaxStatus];
    ++p->serial;
    if (LoadPreset(p, path, &file, message) == StereqHostOk) {
        CoreSetFile(p->core, file);
        SetPathInForce(p, path);
    }
    SetStatus(p, message);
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
        RequestFile(p, path, strnlen(path, MaxPath - 1));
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
    if (data == nullptr || size < sizeof(RequestHead) || size > sizeof(RequestHead) + MaxPath) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    const char* bytes = static_cast<const char*>(data);
    RequestHead head;
    std::memcpy(&head, bytes, sizeof head);
    LoadResponse response{};
    response.serial = head.serial;
    response.status = StereqHostRefused;
    size_t length = 0;
    if (head.kind != Request::Load) {
        RefusalText(head.kind, head.length, response.message, sizeof response.message);
        if (response.message[0] == '\0') return LV2_WORKER_ERR_UNKNOWN;
        lv2_log_error(&p->logger, "stereq: %s\n", response.message);
    } else if (CheckPath(bytes + sizeof head, size - sizeof head, MaxPath, &length) == PathFault::None) {
        char path[MaxPath];
        std::memcpy(path, bytes + sizeof head, length);
        path[length] = '\0';
        response.status = LoadPreset(p, path, &p->loaded[response.serial & 1], response.message);
    } else {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    return respond(target, sizeof(response), &response);
}

LV2_Worker_Status WorkResponse(LV2_Handle handle, uint32_t size, const void* data) {
    auto* p = static_cast<Lv2Eq*>(handle);
    if (data == nullptr || size != sizeof(LoadResponse)) return LV2_WORKER_ERR_UNKNOWN;
    LoadResponse response;
    std::memcpy(&response, data, sizeof(response));
    if (response.serial != p->serial) return LV2_WORKER_SUCCESS;  // a newer request is under way
    response.message[MaxStatus - 1] = '\0';
    const FileBlocks& loaded = p->loaded[response.serial & 1];
    if (response.status == StereqHostOk && loaded.count >= 1 && loaded.count <= StereqChainMaxBlocks) {
        CoreSetFile(p->core, loaded);
        SetPathInForce(p, p->requested);
        SetStatus(p, "");
    } else {
        // The path in force again, so that a GUI shows it did not change, and why.
        SetStatus(p, response.message[0] != '\0' ? response.message : "the preset file was not loaded");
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

// A saved path that cannot be used: logged (restore may log), shown in the
// status, and the controls in force.
LV2_State_Status RefuseRestore(Lv2Eq* p, const char* why, LV2_State_Status status) {
    lv2_log_error(&p->logger, "stereq: the saved state: %s\n", why);
    CoreClearFile(p->core);
    SetPathInForce(p, "");
    SetStatus(p, why);
    return status;
}

// Restore runs apart from run(), so the file is read right here. The saved
// value is a host's or a state file's bytes: its type and size are checked
// before it is read as a path.
LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle source, uint32_t,
                         const LV2_Feature* const* features) {
    auto* p = static_cast<Lv2Eq*>(handle);
    if (p->map == nullptr) return LV2_STATE_SUCCESS;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* value = retrieve(source, p->uris.presetFile, &size, &type, &flags);
    ++p->serial;
    char stored[MaxPath];
    size_t length = 0;
    const PathFault fault = value == nullptr ? PathFault::Empty : CheckPath(value, size, MaxPath, &length);
    if (value != nullptr && type != p->uris.atomPath) {
        return RefuseRestore(p, "the preset file is not saved as an atom:Path", LV2_STATE_ERR_BAD_TYPE);
    }
    if (fault == PathFault::Empty) {
        CoreClearFile(p->core);
        SetPathInForce(p, "");
        SetStatus(p, "");
        return LV2_STATE_SUCCESS;
    }
    if (fault != PathFault::None) {
        char why[MaxStatus];
        RefusalText(fault == PathFault::TooLong ? Request::PathTooLong : Request::PathCut, length, why, sizeof why);
        return RefuseRestore(p, why, LV2_STATE_ERR_UNKNOWN);
    }
    std::memcpy(stored, value, length);
    stored[length] = '\0';
    const LV2_Feature* mapFeature = FindFeature(features, LV2_STATE__mapPath);
    const LV2_Feature* freeFeature = FindFeature(features, LV2_STATE__freePath);
    auto* mapPath = mapFeature ? static_cast<LV2_State_Map_Path*>(mapFeature->data) : nullptr;
    char* absolute = mapPath ? mapPath->absolute_path(mapPath->handle, stored) : nullptr;
    const char* path = absolute ? absolute : stored;
    FileBlocks file;
    char message[MaxStatus];
    LV2_State_Status status = LV2_STATE_SUCCESS;
    const size_t absoluteLength = strnlen(path, MaxPath);
    if (absoluteLength >= MaxPath) {
        RefusalText(Request::PathTooLong, absoluteLength, message, sizeof message);
        status = RefuseRestore(p, message, LV2_STATE_ERR_UNKNOWN);
    } else if (LoadPreset(p, path, &file, message) == StereqHostOk) {
        CoreSetFile(p->core, file);
        SetPathInForce(p, path);
        SetStatus(p, "");
    } else {
        CoreClearFile(p->core);
        SetPathInForce(p, "");
        SetStatus(p, message);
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
