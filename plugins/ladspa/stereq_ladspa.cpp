// stereq as a LADSPA plugin, for hosts that speak only LADSPA (sox, ffmpeg,
// GStreamer, PipeWire's filter-chain). The same controls as the LV2 plugin,
// as plain numbers (the band type as an integer, StereqFilterKind); no
// output control ports. Preset files are the LV2 plugin's business.
#include <ladspa.h>

#include <cstring>
#include <new>

#include "eq_controls.h"
#include "eq_core.h"

using namespace stereq_plugin;

namespace {

// Not from the central LADSPA registry; chosen outside the ranges hosts
// reserve for testing.
constexpr unsigned long UniqueId = 4619;

struct LadspaEq {
    EqCore* core;
    const float* ports[ControlPortEnd];
    float* audioOut[2];
};

LADSPA_PortRangeHintDescriptor DefaultHint(const ControlInfo& info) {
    const float d = info.defaultValue;
    if (d == info.minimum) return LADSPA_HINT_DEFAULT_MINIMUM;
    if (d == info.maximum) return LADSPA_HINT_DEFAULT_MAXIMUM;
    if (d == 0.0f) return LADSPA_HINT_DEFAULT_0;
    if (d == 1.0f) return LADSPA_HINT_DEFAULT_1;
    if (d == 100.0f) return LADSPA_HINT_DEFAULT_100;
    if (d == 440.0f) return LADSPA_HINT_DEFAULT_440;
    return LADSPA_HINT_DEFAULT_NONE;  // the table keeps to the values above
}

// Filled once when the library is loaded.
struct Description {
    LADSPA_PortDescriptor kinds[ControlPortEnd];
    const char* names[ControlPortEnd];
    LADSPA_PortRangeHint hints[ControlPortEnd];
    ControlInfo infos[ControlPortEnd];
    LADSPA_Descriptor descriptor;
    Description();
};

LADSPA_Handle Instantiate(const LADSPA_Descriptor*, unsigned long sampleRate) {
    auto* plugin = new (std::nothrow) LadspaEq{};
    if (plugin == nullptr) return nullptr;
    plugin->core = CoreCreate(static_cast<double>(sampleRate));
    if (plugin->core == nullptr) {
        delete plugin;
        return nullptr;
    }
    return plugin;
}

void ConnectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    auto* plugin = static_cast<LadspaEq*>(handle);
    if (port >= ControlPortEnd) return;
    plugin->ports[port] = data;
    if (port == PortOutLeft || port == PortOutRight) plugin->audioOut[port - PortOutLeft] = data;
}

void Activate(LADSPA_Handle handle) { CoreActivate(static_cast<LadspaEq*>(handle)->core); }

void Run(LADSPA_Handle handle, unsigned long frames) {
    auto* plugin = static_cast<LadspaEq*>(handle);
    const float* const in[2] = {plugin->ports[PortInLeft], plugin->ports[PortInRight]};
    if (in[0] == nullptr || in[1] == nullptr || plugin->audioOut[0] == nullptr || plugin->audioOut[1] == nullptr) return;
    // Any block length: the chains take up to 2^32 - 1 frames a call.
    CoreRun(plugin->core, plugin->ports, in, plugin->audioOut, static_cast<uint32_t>(frames));
}

void Cleanup(LADSPA_Handle handle) {
    auto* plugin = static_cast<LadspaEq*>(handle);
    CoreFree(plugin->core);
    delete plugin;
}

Description::Description() : kinds{}, names{}, hints{}, infos{}, descriptor{} {
    for (uint32_t p = 0; p < ControlPortBegin; ++p) {
        kinds[p] = LADSPA_PORT_AUDIO | (p < PortOutLeft ? LADSPA_PORT_INPUT : LADSPA_PORT_OUTPUT);
        names[p] = AudioPortName(p);
    }
    for (uint32_t p = ControlPortBegin; p < ControlPortEnd; ++p) {
        infos[p] = DescribeControl(p);
        const ControlInfo& info = infos[p];
        kinds[p] = LADSPA_PORT_CONTROL | LADSPA_PORT_INPUT;
        names[p] = info.name;
        LADSPA_PortRangeHintDescriptor h = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | DefaultHint(info);
        if (info.style == ControlStyle::Toggle) {
            // Toggles take no bounds in LADSPA, only a default of 0 or 1.
            h = LADSPA_HINT_TOGGLED | (info.defaultValue != 0.0f ? LADSPA_HINT_DEFAULT_1 : LADSPA_HINT_DEFAULT_0);
        } else if (info.style == ControlStyle::Kind || info.style == ControlStyle::Precision) {
            h |= LADSPA_HINT_INTEGER;
        }
        if (info.logarithmic) h |= LADSPA_HINT_LOGARITHMIC;
        hints[p] = {h, info.minimum, info.maximum};
    }
    descriptor.UniqueID = UniqueId;
    descriptor.Label = "stereq";
    descriptor.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
    descriptor.Name = "stereq stereo parametric equaliser";
    descriptor.Maker = "the stereq authors";
    descriptor.Copyright = "MIT";
    descriptor.PortCount = ControlPortEnd;
    descriptor.PortDescriptors = kinds;
    descriptor.PortNames = names;
    descriptor.PortRangeHints = hints;
    descriptor.instantiate = Instantiate;
    descriptor.connect_port = ConnectPort;
    descriptor.activate = Activate;
    descriptor.run = Run;
    descriptor.cleanup = Cleanup;
}

const Description description;

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    return index == 0 ? &description.descriptor : nullptr;
}
