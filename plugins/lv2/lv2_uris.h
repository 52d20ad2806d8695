// The URIs of the stereq LV2 plugin, shared by the plugin and the generator
// of its description.
#pragma once

#define STEREQ_LV2_URI "urn:stereq:lv2:eq"
#define STEREQ_LV2_PRESET_FILE STEREQ_LV2_URI "#presetFile"
#define STEREQ_LV2_STATUS STEREQ_LV2_URI "#status"
#define STEREQ_LV2_PRESET_PREFIX STEREQ_LV2_URI "#preset-"
