// libpipewire for `stereq pipewire`: one connection per command, answered
// through a main loop run until the daemon has replied (a core sync).
#include "pipewire_client.h"

#include <stdexcept>

#ifdef STEREQ_HAVE_PIPEWIRE

#include <pipewire/extensions/metadata.h>
#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/utils/result.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Properties a node does not announce are kept as empty strings.
struct NodeEntry {
    std::string name, description, mediaClass;
};

// The daemon as one command sees it: nodes by id, the default sink, and a
// loop that runs until a sync comes back.
struct Session {
    // Open fills these from top to bottom and may stop at any of them; a null pointer tells the
    // destructor that the step was not reached.
    pw_main_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_metadata* metadata = nullptr;
    // The library links these hooks into its listener lists and hands the session's address to the
    // callbacks, so a Session must not be moved or copied once Open has attached them. That is why
    // it lives behind a unique_ptr.
    spa_hook coreListener{}, registryListener{}, metadataListener{};
    // Keyed by the registry's global id; OnGlobal adds and OnGlobalRemove erases.
    std::map<uint32_t, NodeEntry> nodes;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> links;  // id: output node, input node
    std::string defaultSink;
    // The sequence number of the latest sync, the one OnCoreDone waits for.
    int syncSeq = -1;
    // Set once the connection has broken and not cleared again, so later round trips report
    // failure too.
    bool failed = false;
    // Empty for the one-shot commands, hence the test before each call. Link changes call it as
    // well, since they can move the output to another device.
    std::function<void()> changed;  // nodes or the default sink changed (the chain's runner)

    // Takes things down in the reverse of the order Open made them: proxies while their core still
    // exists, the core before its context, and the loop last because the context runs on it.
    ~Session() {
        if (metadata != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata));
        if (registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        if (core != nullptr) pw_core_disconnect(core);
        if (context != nullptr) pw_context_destroy(context);
        if (loop != nullptr) pw_main_loop_destroy(loop);
    }

    // Until everything asked so far has been answered; false when the connection broke.
    bool Roundtrip() {
        // The daemon handles messages in order, so its reply to this sync comes after it has dealt
        // with everything sent before. OnCoreDone ends the loop on that reply, and OnCoreError
        // ends it when no reply can come any more.
        syncSeq = pw_core_sync(core, PW_ID_CORE, syncSeq);
        pw_main_loop_run(loop);
        return !failed;
    }

    // Names need not be unique: the map is walked by ascending id, so the lowest id wins.
    // SPA_ID_INVALID means no such node.
    uint32_t NodeId(const std::string& name) const {
        for (const auto& [id, node] : nodes) {
            if (node.name == name) return id;
        }
        return SPA_ID_INVALID;
    }

    // The output device a link takes node `from`'s output to, if any (a
    // recorder of that output is no device).
    uint32_t LinkedFrom(uint32_t from) const {
        // A stereo connection has one link per channel with the same pair of nodes, so the first
        // match is enough. If node 40 is linked to recorder 55 and to sink 60, the recorder is
        // passed over and 60 returned. An invalid `from` matches no link, so callers may pass
        // NodeId's result unchecked.
        for (const auto& [id, link] : links) {
            const auto to = nodes.find(link.second);
            if (link.first == from && to != nodes.end() && to->second.mediaClass == "Audio/Sink") return link.second;
        }
        return SPA_ID_INVALID;
    }
};

// The "name" of a metadata value such as { "name": "alsa_output.pci" }.
std::string NameIn(const char* json) {
    // A property that was removed arrives as a null value and counts as no name.
    if (json == nullptr) return "";
    const char* key = std::strstr(json, "\"name\"");
    if (key == nullptr) return "";
    // The key with its quotes is 6 characters long, so the search starts behind it and the next
    // quote opens the value. The example above gives alsa_output.pci; a missing quote gives an
    // empty name.
    const char* open = std::strchr(key + 6, '"');
    if (open == nullptr) return "";
    const char* close = std::strchr(open + 1, '"');
    return close == nullptr ? "" : std::string(open + 1, close);
}

// The sequence number has to match as well, or the reply to an older sync would end the wait too
// early.
void OnCoreDone(void* data, uint32_t id, int seq) {
    auto* s = static_cast<Session*>(data);
    if (id == PW_ID_CORE && seq == s->syncSeq) pw_main_loop_quit(s->loop);
}

// Only a broken connection ends the loop here. After other errors the pending sync is still
// answered and ends the wait as usual.
void OnCoreError(void* data, uint32_t id, int, int res, const char*) {
    auto* s = static_cast<Session*>(data);
    if (id == PW_ID_CORE && res == -EPIPE) {
        s->failed = true;
        pw_main_loop_quit(s->loop);
    }
}

// Entries go by position: version, info, done, ping, error, then the rest; null ones are not
// called. The listener keeps a pointer to the table instead of a copy, so it has to outlive every
// session.
const pw_core_events CoreEvents = {PW_VERSION_CORE_EVENTS, nullptr, OnCoreDone, nullptr, OnCoreError,
                                   nullptr, nullptr, nullptr, nullptr};

// Subject PW_ID_CORE holds the settings that apply to the whole graph; other subjects belong to
// single objects. A null key means that all of the subject's properties were cleared, which clears
// the default sink too.
int OnMetadataProperty(void* data, uint32_t subject, const char* key, const char*, const char* value) {
    auto* s = static_cast<Session*>(data);
    if (subject != PW_ID_CORE) return 0;
    if (key == nullptr || std::strcmp(key, "default.audio.sink") == 0) {
        s->defaultSink = NameIn(value);
        if (s->changed) s->changed();
    }
    return 0;
}

const pw_metadata_events MetadataEvents = {PW_VERSION_METADATA_EVENTS, OnMetadataProperty};

// Called for each object that exists when the registry is obtained, and later for each new one.
// The maps are updated before `changed` runs, so the callback sees the new state.
void OnGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto* s = static_cast<Session*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && props != nullptr) {
        const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
        const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
        const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        // A lookup gives null for an absent property, and a std::string must not be built from
        // null.
        s->nodes[id] = {name ? name : "", description ? description : "", mediaClass ? mediaClass : ""};
        if (s->changed) s->changed();
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0 && props != nullptr) {
        const char* out = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
        const char* in = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
        if (out == nullptr || in == nullptr) return;
        // The registry passes node ids as decimal text.
        s->links[id] = {static_cast<uint32_t>(std::strtoul(out, nullptr, 10)),
                        static_cast<uint32_t>(std::strtoul(in, nullptr, 10))};
        if (s->changed) s->changed();
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && props != nullptr && s->metadata == nullptr) {
        const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
        if (name == nullptr || std::strcmp(name, "default") != 0) return;
        s->metadata = static_cast<pw_metadata*>(
            pw_registry_bind(s->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (s->metadata != nullptr) pw_metadata_add_listener(s->metadata, &s->metadataListener, &MetadataEvents, s);
    }
}

// The id may belong to either map or to neither, and erasing an absent key does nothing. The
// daemon can reuse ids, so stale entries must not stay behind.
void OnGlobalRemove(void* data, uint32_t id) {
    auto* s = static_cast<Session*>(data);
    s->nodes.erase(id);
    if (s->links.erase(id) != 0 && s->changed) s->changed();
}

const pw_registry_events RegistryEvents = {PW_VERSION_REGISTRY_EVENTS, OnGlobal, OnGlobalRemove};

// Connects and learns the graph (two round trips: globals, then the metadata's properties).
std::unique_ptr<Session> Open(const char* configName = nullptr) {
    // On each early return below, the session's destructor releases whatever had been created up
    // to that point.
    pw_init(nullptr, nullptr);
    auto s = std::make_unique<Session>();
    s->loop = pw_main_loop_new(nullptr);
    if (s->loop == nullptr) return nullptr;
    // The context takes ownership of these properties, so they are not freed here. Null leaves it
    // with the default client configuration.
    pw_properties* props = configName != nullptr ? pw_properties_new(PW_KEY_CONFIG_NAME, configName, nullptr) : nullptr;
    s->context = pw_context_new(pw_main_loop_get_loop(s->loop), props, 0);
    if (s->context == nullptr) return nullptr;
    s->core = pw_context_connect(s->context, nullptr, 0);
    if (s->core == nullptr) return nullptr;
    // The listeners are attached before the loop first runs, and events are delivered only while
    // it runs, so none is missed.
    pw_core_add_listener(s->core, &s->coreListener, &CoreEvents, s.get());
    s->registry = pw_core_get_registry(s->core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(s->registry, &s->registryListener, &RegistryEvents, s.get());
    if (!s->Roundtrip() || !s->Roundtrip()) return nullptr;
    return s;
}

// For commands that make no sense without a daemon; PwRunning and PwRunChain call Open directly
// because they report its absence themselves.
std::unique_ptr<Session> OpenOrThrow() {
    std::unique_ptr<Session> s = Open();
    if (s == nullptr) throw std::runtime_error("PipeWire is not running (no answer on its socket)");
    return s;
}

// Props { params = [ name value ... ] } in one pod.
const spa_pod* ControlsPod(spa_pod_builder* b, const std::vector<std::pair<std::string, float>>& controls) {
    // Frames close in the reverse order of opening, the struct before the object around it. The
    // result points into the builder's buffer and is valid only as long as that is; it is null
    // when the buffer was too small, which callers check.
    spa_pod_frame f[2];
    spa_pod_builder_push_object(b, &f[0], SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_prop(b, SPA_PROP_params, 0);
    spa_pod_builder_push_struct(b, &f[1]);
    for (const auto& [name, value] : controls) {
        spa_pod_builder_string(b, name.c_str());
        spa_pod_builder_float(b, value);
    }
    spa_pod_builder_pop(b, &f[1]);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &f[0]));
}

// False when the bind, the pod, the request or the connection failed. True means that the daemon
// has handled the request, not that the node knows each control.
bool SetNodeControls(Session* s, uint32_t id, const std::vector<std::pair<std::string, float>>& controls) {
    auto* node = static_cast<pw_node*>(pw_registry_bind(s->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (node == nullptr) return false;
    // A pair takes 16 bytes for the float and 8 plus the padded name for the string, so 128 bytes
    // hold a name of up to 103 characters. The fixed 1024 cover the enclosing headers; 10 controls
    // get 2304 bytes.
    std::vector<uint8_t> buffer(1024 + 128 * controls.size());
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<uint32_t>(buffer.size()));
    const spa_pod* pod = ControlsPod(&b, controls);
    // The round trip comes before the proxy is destroyed and the caller closes the session, so the
    // request has reached the daemon by then.
    const bool ok = pod != nullptr && pw_node_set_param(node, SPA_PARAM_Props, 0, pod) >= 0 && s->Roundtrip();
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
    return ok;
}

// The listener data for OnNodeParam; the map belongs to PwGetControls' caller.
struct ParamReader {
    std::map<std::string, float>* controls;
};

// The params struct of a Props object: name, value, name, value...
void ReadParams(const spa_pod* param, std::map<std::string, float>* controls) {
    if (param == nullptr || !spa_pod_is_object(param)) return;
    const auto* object = reinterpret_cast<const spa_pod_object*>(param);
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(object, prop) {
        // A Props object also carries other properties, such as volumes, which are passed over.
        if (prop->key != SPA_PROP_params || !spa_pod_is_struct(&prop->value)) continue;
        const void* body = SPA_POD_BODY_CONST(&prop->value);
        const uint32_t size = SPA_POD_BODY_SIZE(&prop->value);
        // Null while a name is expected, set while its value is. It points into the pod, and the
        // map makes its own copy as key.
        const char* name = nullptr;
        for (auto* item = static_cast<const spa_pod*>(body); spa_pod_is_inside(body, size, item);
             item = static_cast<const spa_pod*>(spa_pod_next(item))) {
            if (name == nullptr) {
                // An item that is not a string cannot be a name; it is dropped and the next one
                // tried.
                if (spa_pod_get_string(item, &name) < 0) name = nullptr;
                continue;
            }
            float f = 0;
            double d = 0;
            int32_t i = 0;
            bool flag = false;
            // The getters fail on a type mismatch, so the first that succeeds decides. "a", true,
            // "b", 3 gives a = 1 and b = 3. A value of another type stores nothing but still uses
            // up its name, which keeps the pairs in step.
            if (spa_pod_get_float(item, &f) >= 0) {
                (*controls)[name] = f;
            } else if (spa_pod_get_double(item, &d) >= 0) {
                (*controls)[name] = static_cast<float>(d);
            } else if (spa_pod_get_int(item, &i) >= 0) {
                (*controls)[name] = static_cast<float>(i);
            } else if (spa_pod_get_bool(item, &flag) >= 0) {
                (*controls)[name] = flag ? 1.0f : 0.0f;
            }
            name = nullptr;
        }
    }
}

void OnNodeParam(void* data, int, uint32_t id, uint32_t, uint32_t, const spa_pod* param) {
    if (id == SPA_PARAM_Props) ReadParams(param, static_cast<ParamReader*>(data)->controls);
}

// Runs from the loop, not inside a signal handler, so ordinary library calls are allowed.
void Quit(void* data, int) { pw_main_loop_quit(static_cast<Session*>(data)->loop); }

}  // namespace

// True only after both of Open's round trips were answered; the session is closed again at once.
bool PwRunning() { return Open() != nullptr; }

// Found values are merged into the map and earlier entries stay. False means no such node or a
// lost connection; a node that reports no controls still gives true.
bool PwGetControls(const std::string& nodeName, std::map<std::string, float>* controls) {
    std::unique_ptr<Session> s = OpenOrThrow();
    const uint32_t id = s->NodeId(nodeName);
    if (id == SPA_ID_INVALID) return false;
    auto* node = static_cast<pw_node*>(pw_registry_bind(s->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (node == nullptr) return false;
    // Reader, event table and hook live on this stack frame, so the hook has to be removed before
    // returning.
    ParamReader reader{controls};
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.param = OnNodeParam;
    spa_hook listener{};
    pw_node_add_listener(node, &listener, &events, &reader);
    pw_node_enum_params(node, 0, SPA_PARAM_Props, 0, UINT32_MAX, nullptr);
    // The node may live in another process, whose answer can come after the daemon's first reply;
    // the second trip allows for that.
    const bool ok = s->Roundtrip() && s->Roundtrip();
    spa_hook_remove(&listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
    return ok;
}

// Throws when PipeWire is not running, but returns false when just the node is missing.
bool PwSetControls(const std::string& nodeName, const std::vector<std::pair<std::string, float>>& controls) {
    std::unique_ptr<Session> s = OpenOrThrow();
    const uint32_t id = s->NodeId(nodeName);
    return id != SPA_ID_INVALID && SetNodeControls(s.get(), id, controls);
}

PwDevice PwOutputDevice(const std::string& node) {
    std::unique_ptr<Session> s = OpenOrThrow();
    // The chain's playback side is a node of its own: for "eq" it is "eq.output". If it is absent
    // or not linked to a sink, the default sink is used.
    uint32_t id = s->LinkedFrom(s->NodeId(node + ".output"));
    if (id == SPA_ID_INVALID) id = s->NodeId(s->defaultSink);
    if (id == SPA_ID_INVALID) return {s->defaultSink, ""};
    // Both lookups return ids taken from the map, so the indexing adds no entry.
    return {s->nodes[id].name, s->nodes[id].description};
}

// Blocks until SIGINT or SIGTERM (returns 0) or until the connection breaks (1). It also returns 1
// without a daemon and 2 when the module does not load.
int PwRunChain(const std::string& args, const std::string& nodeName, const std::string& slotControl,
               const std::function<int(const PwDevice&)>& onDevice) {
    // The real-time client configuration: the chain's data thread gets the
    // scheduling priority PipeWire's own clients get.
    std::unique_ptr<Session> s = Open("client-rt.conf");
    if (s == nullptr) {
        std::fputs("stereq pipewire run: PipeWire is not running\n", stderr);
        return 1;
    }
    // The filter runs inside this process and belongs to the context, so it lasts until the
    // session is destroyed.
    if (pw_context_load_module(s->context, "libpipewire-module-filter-chain", args.c_str(), nullptr) == nullptr) {
        std::fprintf(stderr,
                     "stereq pipewire run: the filter-chain did not load (%s); is the stereq LV2 plugin where "
                     "this process looks (LV2_PATH, ~/.lv2, /usr/lib/lv2)? See `stereq pipewire status`.\n",
                     std::strerror(errno));
        return 2;
    }
    // Inside the loop's callbacks nothing waits for an answer: the node's
    // proxy stays bound and the messages go out as the loop runs.
    int sent = -1;
    std::string lastDevice;
    const std::string output = nodeName + ".output";
    uint32_t selfId = SPA_ID_INVALID;
    pw_node* self = nullptr;
    // Reused by each call below; one control fits easily, and the pod is needed only until the
    // request is made.
    std::vector<uint8_t> buffer(1024);
    s->changed = [&]() {
        const uint32_t id = s->NodeId(nodeName);
        // The device the equaliser's output goes to (also when the
        // equaliser itself is the default output), else the default one.
        const uint32_t linked = s->LinkedFrom(s->NodeId(output));
        const std::string device = linked != SPA_ID_INVALID ? s->nodes[linked].name : s->defaultSink;
        // The chain's nodes may show up some time after the module has loaded; until both node and
        // device are known, a later event tries again.
        if (id == SPA_ID_INVALID || device.empty()) return;
        // A new id means a new node, which has not been told any slot: the old proxy is dropped
        // and `sent` reset so that the slot goes out again.
        if (id != selfId) {
            if (self != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(self));
            self = static_cast<pw_node*>(pw_registry_bind(s->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            selfId = id;
            sent = -1;
        }
        // Many events leave the device as it was. Once a slot has been sent they end here, and
        // onDevice is not asked again for the same device.
        if (self == nullptr || (device == lastDevice && sent > 0)) return;
        lastDevice = device;
        const uint32_t deviceId = s->NodeId(device);
        const int slot = onDevice({device, deviceId == SPA_ID_INVALID ? "" : s->nodes[deviceId].description});
        // Zero or less means there is nothing to select, and the node keeps its setting. Two
        // devices that share a slot need no second message.
        if (slot <= 0 || slot == sent) return;
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<uint32_t>(buffer.size()));
        const spa_pod* pod = ControlsPod(&b, {{slotControl, float(slot)}});
        if (pod != nullptr && pw_node_set_param(self, SPA_PARAM_Props, 0, pod) >= 0) sent = slot;
    };
    // Handled as loop events, so a stop request returns from the loop and the cleanup below still
    // runs.
    pw_loop_add_signal(pw_main_loop_get_loop(s->loop), SIGINT, Quit, s.get());
    pw_loop_add_signal(pw_main_loop_get_loop(s->loop), SIGTERM, Quit, s.get());
    // Open received its events before the callback was set, so the state it learned is evaluated
    // once by hand.
    s->changed();
    pw_main_loop_run(s->loop);
    // The callback refers to locals that are destroyed before the session is, so it must be gone
    // before teardown can deliver another event.
    s->changed = nullptr;
    // This proxy is not among those the session destroys, and it has to go before the core is
    // disconnected.
    if (self != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(self));
    return s->failed ? 1 : 0;
}

#else  // without libpipewire

namespace {
// Being noreturn, it lets the non-void functions below end without a return statement.
[[noreturn]] void Missing() {
    throw std::runtime_error("this stereq was built without libpipewire (libpipewire-0.3-dev): the PipeWire manager "
                             "commands are not available");
}
}  // namespace

// Throws here instead of returning false, so a build without the library is not mistaken for a
// daemon that is not running.
bool PwRunning() { Missing(); }
bool PwGetControls(const std::string&, std::map<std::string, float>*) { Missing(); }
bool PwSetControls(const std::string&, const std::vector<std::pair<std::string, float>>&) { Missing(); }
PwDevice PwOutputDevice(const std::string&) { Missing(); }
int PwRunChain(const std::string&, const std::string&, const std::string&, const std::function<int(const PwDevice&)>&) {
    Missing();
}

#endif
