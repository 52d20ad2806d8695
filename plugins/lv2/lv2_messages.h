// Bounded readers of what a host hands the LV2 plugin: the events of an atom
// sequence, the properties of an object, a URID atom, and a path given as
// bytes (an atom's body, a state value). Every size is checked against what
// holds it before a byte of the body is read; a malformed event ends the
// walk, a malformed property reads as absent. No allocation: run() uses them.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <stddef.h>
#include <stdint.h>

namespace stereq_plugin {

struct EventCursor {
    const uint8_t* next;
    const uint8_t* end;
};
EventCursor FirstEvent(const LV2_Atom_Sequence* sequence);
// The next event's body, or null at the end or at an event that does not fit.
const LV2_Atom* NextEventBody(EventCursor* cursor);

// The object type of an atom of type object or blank large enough to be one.
bool ObjectType(const LV2_Atom* atom, LV2_URID object, LV2_URID blank, LV2_URID* otype);
// The value of property `key` of an atom ObjectType accepted; null when absent.
const LV2_Atom* ObjectValue(const LV2_Atom* object, LV2_URID key);
// The URID an atom of type `uridType` holds.
bool UridValue(const LV2_Atom* atom, LV2_URID uridType, LV2_URID* value);

// A path in `size` bytes: its length (the terminator, when there, not
// counted), or why it cannot be used: a NUL followed by more text would cut
// it short, and a path of maxLength bytes or more is longer than is taken.
enum class PathFault { None, Empty, InnerNul, TooLong };
PathFault CheckPath(const void* bytes, size_t size, size_t maxLength, size_t* length);

}  // namespace stereq_plugin
