// The bounded atom readers of lv2_messages.h.
#include "lv2_messages.h"

#include <cstring>

namespace stereq_plugin {

namespace {

// Atoms in a sequence or an object start at multiples of eight bytes.
size_t Padded(size_t size) { return (size + 7) & ~size_t{7}; }

}  // namespace

// atom.size counts the bytes after the atom's own header, so it covers the sequence's unit and pad
// fields too. A size too small for those gives next == end, which NextEventBody takes as no
// events.
EventCursor FirstEvent(const LV2_Atom_Sequence* sequence) {
    const auto* body = reinterpret_cast<const uint8_t*>(&sequence->body);
    if (sequence->atom.size < sizeof(LV2_Atom_Sequence_Body)) return {body, body};
    return {body + sizeof(LV2_Atom_Sequence_Body), body + sequence->atom.size};
}

const LV2_Atom* NextEventBody(EventCursor* c) {
    const size_t left = static_cast<size_t>(c->end - c->next);
    if (left < sizeof(LV2_Atom_Event)) return nullptr;
    const auto* event = reinterpret_cast<const LV2_Atom_Event*>(c->next);
    // Comparing with what is left after the event header avoids a sum that a huge size could wrap.
    // Moving to the end makes later calls return null as well.
    if (event->body.size > left - sizeof(LV2_Atom_Event)) {
        c->next = c->end;
        return nullptr;
    }
    const size_t step = sizeof(LV2_Atom_Event) + Padded(event->body.size);
    // The last event may lack its padding: a 12-byte body takes 16 + 12 = 28 bytes but step is 16
    // + 16 = 32, so with 28 left the cursor stops at end instead of passing it.
    c->next = step >= left ? c->end : c->next + step;
    return &event->body;
}

bool ObjectType(const LV2_Atom* atom, LV2_URID object, LV2_URID blank, LV2_URID* otype) {
    if ((atom->type != object && atom->type != blank) || atom->size < sizeof(LV2_Atom_Object_Body)) return false;
    *otype = reinterpret_cast<const LV2_Atom_Object*>(atom)->body.otype;
    return true;
}

const LV2_Atom* ObjectValue(const LV2_Atom* object, LV2_URID key) {
    const auto* at = reinterpret_cast<const uint8_t*>(object + 1) + sizeof(LV2_Atom_Object_Body);
    const uint8_t* end = reinterpret_cast<const uint8_t*>(object + 1) + object->size;
    while (static_cast<size_t>(end - at) >= sizeof(LV2_Atom_Property_Body)) {
        const auto* property = reinterpret_cast<const LV2_Atom_Property_Body*>(at);
        const size_t left = static_cast<size_t>(end - at) - sizeof(LV2_Atom_Property_Body);
        if (property->value.size > left) return nullptr;
        // Tested before the padded step, so a last property without its padding is still found.
        if (property->key == key) return &property->value;
        const size_t step = sizeof(LV2_Atom_Property_Body) + Padded(property->value.size);
        // With at past the end, end - at would become a huge unsigned number and the loop would
        // read on.
        if (step > static_cast<size_t>(end - at)) return nullptr;
        at += step;
    }
    return nullptr;
}

bool UridValue(const LV2_Atom* atom, LV2_URID uridType, LV2_URID* value) {
    // Null is accepted so that ObjectValue's result can be passed straight in.
    if (atom == nullptr || atom->type != uridType || atom->size < sizeof(LV2_URID)) return false;
    std::memcpy(value, atom + 1, sizeof(LV2_URID));
    return true;
}

PathFault CheckPath(const void* bytes, size_t size, size_t maxLength, size_t* length) {
    const auto* s = static_cast<const char*>(bytes);
    const void* nul = size > 0 ? std::memchr(s, '\0', size) : nullptr;
    *length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - s) : size;
    if (*length == 0) return PathFault::Empty;
    // Zeros after the terminator are padding; anything else is a second string.
    for (size_t i = *length; i < size; ++i) {
        // "a", NUL, NUL passes with length 1; "a", NUL, "b" is refused.
        if (s[i] != '\0') return PathFault::InnerNul;
    }
    if (*length >= maxLength) return PathFault::TooLong;
    return PathFault::None;
}

}  // namespace stereq_plugin
