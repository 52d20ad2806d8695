// PipeWire's relaxed JSON (as its configuration files are written): keys and
// strings may go unquoted, '=' or ':' separate keys from values, commas are
// optional and '#' starts a comment. No library reads it, so it is parsed
// here into a JSON value; every object gets its starting line under the key
// SpaLineKey, for messages.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

inline constexpr const char* SpaLineKey = "\x01line";

// Throws std::runtime_error naming `name` and the line on a syntax error.
nlohmann::json ParseSpaJson(const std::string& text, const std::string& name);
