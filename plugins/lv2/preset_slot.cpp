/*
 * Turns the number on the slot port into the path of a preset file: SlotInit fixes the folder
 * once, SlotValue reads the number from the port, and SlotPath joins the two in the caller's
 * buffer, so SlotInit must run first.
 */
#include "preset_slot.h"

#include <cstdlib>
#include <cstring>

namespace stereq_plugin {

void SlotInit(PresetSlot* slot) {
    slot->folder[0] = '\0';
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME counts as unset, and HOME is tried instead.
    const char* base = config != nullptr && config[0] == '/' ? config : nullptr;
    const char* tail = base != nullptr ? "/stereq/pipewire/" : "/.config/stereq/pipewire/";
    if (base == nullptr) base = home != nullptr && home[0] == '/' ? home : nullptr;
    if (base == nullptr || std::strlen(base) + std::strlen(tail) >= sizeof(slot->folder)) return;
    std::strcpy(slot->folder, base);
    std::strcat(slot->folder, tail);
}

int32_t SlotValue(const PresetSlot& slot) {
    if (slot.port == nullptr) return 0;
    const float v = *slot.port;
    // Written as a negation so that NaN, which fails both comparisons, gives 0.
    if (!(v >= 1.0f && v <= SlotMaximum)) return 0;
    const auto n = static_cast<int32_t>(v);  // in range: no undefined conversion
    return static_cast<float>(n) == v ? n : 0;
}

bool SlotPath(const PresetSlot& slot, int32_t n, char* path, size_t size) {
    if (slot.folder[0] == '\0' || n <= 0) return false;
    char digits[16];
    int count = 0;
    // Digits come out lowest first: 42 is stored as 2, 4 and copied from the end below.
    for (uint32_t v = static_cast<uint32_t>(n); v > 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
    const size_t folder = std::strlen(slot.folder);
    const size_t length = folder + 5 + static_cast<size_t>(count) + 4;  // "slot-" N ".txt"
    if (length + 1 > size) return false;
    std::memcpy(path, slot.folder, folder);
    char* at = path + folder;
    std::memcpy(at, "slot-", 5);
    at += 5;
    while (count > 0) *at++ = digits[--count];
    // The fifth byte is the terminator.
    std::memcpy(at, ".txt", 5);
    return true;
}

}  // namespace stereq_plugin
