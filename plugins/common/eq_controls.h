// The controls of the stereq plugins, one table for the LV2 and the LADSPA
// wrapper and the generator of the LV2 description: port numbers, symbols,
// names, ranges and defaults, and how a snapshot of control values becomes a
// settings block (through the host library, in the preset files' conventions).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <stereq/stereq_host.h>

namespace stereq_plugin {

constexpr int BandCount = StereqMaxSections;

// Port numbers, the same in both plugins. The LV2 plugin adds its two atom
// ports (patch messages in and out) after these.
enum Port : uint32_t {
    PortInLeft = 0,
    PortInRight = 1,
    PortOutLeft = 2,
    PortOutRight = 3,
    PortEnabled = 4,
    PortPreamp = 5,
    PortPrecision = 6,
    PortFirstBand = 7,  // then FieldsPerBand ports per band
};
enum BandField : uint32_t { FieldType, FieldFrequency, FieldGain, FieldQ, FieldsPerBand };
constexpr uint32_t ControlPortBegin = PortEnabled;
constexpr uint32_t ControlPortEnd = PortFirstBand + FieldsPerBand * BandCount;
constexpr uint32_t ControlCount = ControlPortEnd - ControlPortBegin;

constexpr uint32_t BandPort(int band, BandField field) { return PortFirstBand + FieldsPerBand * uint32_t(band) + field; }

// The engine's precision parameter (a uint32, 0 single, 1 double). An engine
// without it refuses the identifier, which leaves the equaliser as it is.
constexpr uint32_t PrecisionParamId = 0x10010090;

enum class ControlStyle { Toggle, Decibels, Hertz, Plain, Kind, Precision };

struct ControlInfo {
    char symbol[24];     // LV2 symbol ("b3_freq")
    char name[40];       // LV2 label and LADSPA port name ("Band 3 frequency (Hz)")
    float minimum, maximum, defaultValue;
    ControlStyle style;
    bool logarithmic;
};

// Describes control port `port` (ControlPortBegin .. ControlPortEnd - 1).
ControlInfo DescribeControl(uint32_t port);

// Audio ports 0 .. 3: symbol and name.
const char* AudioPortSymbol(uint32_t port);
const char* AudioPortName(uint32_t port);

// The labels of the type enumeration (StereqFilterKind values) and of precision.
const char* KindLabel(int kind);
const char* PrecisionLabel(int value);

// One block's control values, made usable: missing or non-finite values read
// as the default, everything clamped to its range, types and toggles whole.
struct ControlValues {
    float value[ControlCount];
    float& operator[](uint32_t port) { return value[port - ControlPortBegin]; }
    float operator[](uint32_t port) const { return value[port - ControlPortBegin]; }
};
bool SameControls(const ControlValues& a, const ControlValues& b);

// ports: ControlPortEnd pointers indexed by port number (null: not connected).
void ReadControls(const float* const* ports, ControlValues* out);
void DefaultControls(ControlValues* out);

// A control value as the decimal a person typed (0.7f reads as the double 0.7).
double AsTyped(float value);

// The bands as filters in the preset files' conventions (Off bands included).
void ControlsToFilters(const ControlValues& controls, StereqFilter filters[BandCount]);

// The settings block for the bands and the preamp at sampleRate. A band that
// cannot be designed at this rate (a frequency at or above half of it) is
// left out, so the other bands still play. Allocates nothing. False only when
// no block results (the words are then untouched).
bool ControlsToSettings(const ControlValues& controls, double sampleRate, float words[StereqSettingsMaxWords]);

}  // namespace stereq_plugin
