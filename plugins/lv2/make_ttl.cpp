// Writes the stereq.lv2 bundle's description (manifest.ttl, stereq.ttl,
// presets.ttl) from the plugins' control table, so the description and the
// code cannot drift apart.
//
// usage: stereq_lv2_ttl BUNDLE_DIR BINARY_FILE_NAME
#include <cstdio>
#include <string>

#include "eq_controls.h"
#include "lv2_uris.h"
#include "preset_slot.h"

using namespace stereq_plugin;

namespace {

// Turtle prefixes hold for one document only, so each of the three generated files starts with
// this whole block.
const char* const Prefixes =
    "@prefix atom:   <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
    "@prefix log:    <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix patch:  <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pg:     <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset:   <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz:    <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state:  <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix units:  <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:   <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work:   <http://lv2plug.in/ns/ext/worker#> .\n\n";

// A float as a Turtle decimal (always with a point, so never an integer literal).
std::string Number(double v) {
    // %.6f gives 105 as 105.000000, and the loop strips zeros until one is left after the point:
    // 105.0. The float 0.707 comes out as 0.707000 and ends as 0.707. Anything finer than six
    // decimals is rounded away.
    char text[64];
    std::snprintf(text, sizeof(text), "%.6f", v);
    std::string s = text;
    while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
    return s;
}

// Example curves, in the controls' own terms (preset-file conventions).
struct ExampleBand {
    int kind;
    float frequency, gainDb, q;
};
// slug ends the preset's URI in both manifest.ttl and presets.ttl, so changing it renames the
// preset for hosts. slug and label go into the Turtle text unescaped, so they must hold nothing
// that needs escaping. bandCount may be at most 4, the size of bands.
struct ExamplePreset {
    const char* slug;
    const char* label;
    float preampDb;
    ExampleBand bands[4];
    int bandCount;
};

const ExamplePreset Examples[] = {
    {"flat", "Flat (all bands off)", 0.0f, {}, 0},
    {"bass-boost", "Bass boost", -6.0f, {{StereqFilterLowShelf, 105.0f, 6.0f, 0.7f}}, 1},
    {"loudness",
     "Loudness (low and high shelves)",
     -6.0f,
     {{StereqFilterLowShelf, 100.0f, 6.0f, 0.7f}, {StereqFilterHighShelf, 10000.0f, 4.0f, 0.7f}},
     2},
    {"speech",
     "Speech clarity",
     -3.0f,
     {{StereqFilterHighPass, 100.0f, 0.0f, 0.707f},
      {StereqFilterPeaking, 250.0f, -2.0f, 1.0f},
      {StereqFilterPeaking, 3000.0f, 3.0f, 1.0f},
      {StereqFilterLowPass, 12000.0f, 0.0f, 0.707f}},
     4},
    {"hum-notch", "Mains hum notches (50 and 100 Hz)", 0.0f,
     {{StereqFilterNotch, 50.0f, 0.0f, 30.0f}, {StereqFilterNotch, 100.0f, 0.0f, 30.0f}}, 2},
};

bool Write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fwrite may only have filled the buffer, so a full disk can first show up in fclose. fclose
    // stands first in the condition so that the file is closed even after a short write.
    return std::fclose(f) == 0 && ok;
}

// Builds one port as a blank node, without the separator after it, which PluginTtl adds. The index
// is the number a host passes to the plugin's ConnectPort, and the symbol is the one PresetsTtl
// refers to.
std::string ControlPort(uint32_t port) {
    const ControlInfo c = DescribeControl(port);
    std::string t = "    [\n        a lv2:InputPort , lv2:ControlPort ;\n";
    t += "        lv2:index " + std::to_string(port) + " ;\n";
    t += std::string("        lv2:symbol \"") + c.symbol + "\" ;\n";
    t += std::string("        lv2:name \"") + c.name + "\" ;\n";
    t += "        lv2:default " + Number(c.defaultValue) + " ;\n";
    t += "        lv2:minimum " + Number(c.minimum) + " ;\n";
    // The statement is left open here: each optional part below begins with its own semicolon, so
    // a plain control closes without a dangling one.
    t += "        lv2:maximum " + Number(c.maximum);
    switch (c.style) {
    // Every toggle is designated lv2:enabled, the switch hosts use for bypass, so this branch
    // suits a table with a single toggle.
    case ControlStyle::Toggle:
        t += " ;\n        lv2:designation lv2:enabled ;\n        lv2:portProperty lv2:toggled";
        break;
    case ControlStyle::Decibels:
        t += " ;\n        units:unit units:db";
        break;
    case ControlStyle::Hertz:
        t += " ;\n        units:unit units:hz";
        break;
    case ControlStyle::Kind:
    case ControlStyle::Precision: {
        t += " ;\n        lv2:portProperty lv2:integer , lv2:enumeration ;\n        lv2:scalePoint";
        const int count = c.style == ControlStyle::Kind ? StereqFilterKindCount : 2;
        for (int v = 0; v < count; ++v) {
            const char* label = c.style == ControlStyle::Kind ? KindLabel(v) : PrecisionLabel(v);
            t += std::string(v ? " ,\n            " : " ") + "[ rdfs:label \"" + label + "\" ; rdf:value " +
                 std::to_string(v) + " ]";
        }
        break;
    }
    case ControlStyle::Plain:
        break;
    }
    // A second lv2:portProperty statement adds to one written by a case above; in Turtle it does
    // not replace it.
    if (c.logarithmic) t += " ;\n        lv2:portProperty pprops:logarithmic";
    t += "\n    ]";
    return t;
}

// Ports are written in index order: audio from 0, the control table, the two atom ports, then the
// preset slot. The slot closes the plugin's description with a full stop, so a new port has to be
// written before it, and the indexes must stay without gaps.
std::string PluginTtl() {
    std::string t = Prefixes;
    t += "<" STEREQ_LV2_PRESET_FILE ">\n    a lv2:Parameter ;\n    rdfs:label \"Preset file\" ;\n"
         "    rdfs:comment \"An equaliser text preset or coefficient file. While one is loaded, its curve replaces "
         "the bands and the preamp; an empty path gives the controls back.\" ;\n    rdfs:range atom:Path .\n\n";
    t += "<" STEREQ_LV2_STATUS ">\n    a lv2:Parameter ;\n    rdfs:label \"Preset status\" ;\n"
         "    rdfs:comment \"Why the last preset file was refused (too long a path, a file that cannot be read, too "
         "many filters); empty while none was.\" ;\n    rdfs:range atom:String .\n\n";
    // The stereo pairs as port groups: hosts such as GStreamer make one
    // two-channel pad of a group and refuse two mono pads per direction.
    t += "<" STEREQ_LV2_URI "#in>\n    a pg:StereoGroup , pg:InputGroup ;\n    lv2:symbol \"in\" ;\n"
         "    rdfs:label \"Input\" .\n\n";
    t += "<" STEREQ_LV2_URI "#out>\n    a pg:StereoGroup , pg:OutputGroup ;\n    lv2:symbol \"out\" ;\n"
         "    rdfs:label \"Output\" ;\n    pg:source <" STEREQ_LV2_URI "#in> .\n\n";
    // Instantiate succeeds without any of these features, so all are optional. The preset file is
    // writable since ReadMessages acts on a patch:Set of it, while the status is only readable:
    // the plugin alone sets it.
    t += "<" STEREQ_LV2_URI ">\n    a lv2:Plugin , lv2:ParaEQPlugin ;\n    doap:name \"stereq\" ;\n"
         "    doap:license <https://spdx.org/licenses/MIT> ;\n"
         "    rdfs:comment \"Stereo parametric equaliser: ten bands, click-free changes.\" ;\n"
         "    lv2:optionalFeature lv2:hardRTCapable , urid:map , work:schedule , log:log ;\n"
         "    lv2:extensionData state:interface , work:interface ;\n"
         "    patch:writable <" STEREQ_LV2_PRESET_FILE "> ;\n"
         "    patch:readable <" STEREQ_LV2_STATUS "> ;\n"
         "    pg:mainInput <" STEREQ_LV2_URI "#in> ;\n    pg:mainOutput <" STEREQ_LV2_URI "#out> ;\n    lv2:port\n";
    // The audio ports come in pairs with left on even numbers, and inputs lie below PortOutLeft;
    // the channel and the group are both derived from that order.
    for (uint32_t p = 0; p < ControlPortBegin; ++p) {
        t += std::string("    [\n        a lv2:AudioPort , ") + (p < PortOutLeft ? "lv2:InputPort" : "lv2:OutputPort") +
             " ;\n        lv2:index " + std::to_string(p) + " ;\n        lv2:symbol \"" + AudioPortSymbol(p) +
             "\" ;\n        lv2:name \"" + AudioPortName(p) + "\" ;\n        pg:group <" STEREQ_LV2_URI +
             (p < PortOutLeft ? "#in" : "#out") + "> ;\n        lv2:designation " +
             (p % 2 == 0 ? "pg:left" : "pg:right") + "\n    ] ,\n";
    }
    for (uint32_t p = ControlPortBegin; p < ControlPortEnd; ++p) t += ControlPort(p) + " ,\n";
    // The 4096 bytes asked for the output hold the largest announcement WriteNotify makes: it
    // wants 256 + 2047 for the path + 255 for the status = 2558 bytes, and writes an empty
    // sequence when the buffer is smaller.
    const auto atomPort = [](uint32_t index, bool input) {
        return std::string("    [\n        a atom:AtomPort , ") + (input ? "lv2:InputPort" : "lv2:OutputPort") +
               " ;\n        atom:bufferType atom:Sequence ;\n        atom:supports patch:Message ;\n"
               "        lv2:designation lv2:control ;\n        lv2:portProperty lv2:connectionOptional ;\n" +
               (input ? "" : "        rsz:minimumSize 4096 ;\n") + "        lv2:index " + std::to_string(index) +
               " ;\n        lv2:symbol \"" + (input ? "control" : "notify") + "\" ;\n        lv2:name \"" +
               (input ? "Control" : "Notify") + "\"\n    ]";
    };
    // These indexes must match PortControl and PortNotify in the plugin, and ControlPortEnd + 2
    // below must match PortPresetSlot.
    t += atomPort(ControlPortEnd, true) + " ,\n" + atomPort(ControlPortEnd + 1, false) + " ,\n";
    // The preset slot (preset_slot.h): for hosts that pass numbers only.
    t += "    [\n        a lv2:InputPort , lv2:ControlPort ;\n        lv2:index " + std::to_string(ControlPortEnd + 2) +
         " ;\n        lv2:symbol \"preset_slot\" ;\n        lv2:name \"Preset slot\" ;\n"
         "        rdfs:comment \"0: none. N: the preset file slot-N.txt that stereq pipewire writes; while one is "
         "loaded its curve replaces the bands and the preamp.\" ;\n"
         "        lv2:default " + Number(0) + " ;\n        lv2:minimum " + Number(0) + " ;\n        lv2:maximum " +
         Number(SlotMaximum) +
         " ;\n        lv2:portProperty lv2:integer , lv2:connectionOptional , pprops:notOnGUI\n    ] .\n";
    return t;
}

std::string PresetsTtl() {
    std::string t = Prefixes;
    for (const ExamplePreset& e : Examples) {
        t += std::string("<" STEREQ_LV2_PRESET_PREFIX) + e.slug + ">\n    a pset:Preset ;\n    lv2:appliesTo <" +
             STEREQ_LV2_URI + "> ;\n    rdfs:label \"" + e.label + "\" ;\n    lv2:port\n";
        // This first entry has no comma before it, so each band field after it can begin with one.
        t += "        [ lv2:symbol \"preamp\" ; pset:value " + Number(e.preampDb) + " ]";
        // All bands are written, not just the preset's own, so a band left on by an earlier preset
        // is switched off. The flat preset is nothing but such off bands at their default
        // frequency and Q.
        for (int b = 0; b < BandCount; ++b) {
            ExampleBand band{StereqFilterOff, DescribeControl(BandPort(b, FieldFrequency)).defaultValue, 0.0f,
                             DescribeControl(BandPort(b, FieldQ)).defaultValue};
            if (b < e.bandCount) band = e.bands[b];
            // The order must be that of BandField, since f picks both the port symbol and the
            // value.
            const float values[FieldsPerBand] = {float(band.kind), band.frequency, band.gainDb, band.q};
            for (uint32_t f = 0; f < FieldsPerBand; ++f) {
                t += std::string(" ,\n        [ lv2:symbol \"") + DescribeControl(BandPort(b, BandField(f))).symbol +
                     "\" ; pset:value " + Number(values[f]) + " ]";
            }
        }
        t += " .\n\n";
    }
    return t;
}

// Hosts read manifest.ttl first to learn what the bundle holds and follow seeAlso for the rest.
// The binary and the .ttl names are relative references, resolved against the bundle's folder.
std::string ManifestTtl(const std::string& binary) {
    std::string t = Prefixes;
    t += "<" STEREQ_LV2_URI ">\n    a lv2:Plugin ;\n    lv2:binary <" + binary +
         "> ;\n    rdfs:seeAlso <stereq.ttl> .\n\n";
    for (const ExamplePreset& e : Examples) {
        t += std::string("<" STEREQ_LV2_PRESET_PREFIX) + e.slug + ">\n    a pset:Preset ;\n    lv2:appliesTo <" +
             STEREQ_LV2_URI + "> ;\n    rdfs:seeAlso <presets.ttl> .\n\n";
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: stereq_lv2_ttl BUNDLE_DIR BINARY_FILE_NAME\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    // The condition stops at the first file that fails and leaves those already written in place.
    // The folder must exist, as fopen does not create it.
    if (!Write(dir + "/manifest.ttl", ManifestTtl(argv[2])) || !Write(dir + "/stereq.ttl", PluginTtl()) ||
        !Write(dir + "/presets.ttl", PresetsTtl())) {
        std::fprintf(stderr, "stereq_lv2_ttl: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
