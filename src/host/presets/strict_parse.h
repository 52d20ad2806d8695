// The structured formats' parsers (nlohmann-json for EasyEffects, yaml-cpp
// for CamillaDSP) held to the rules the text reader keeps: a key given twice
// in one object or mapping is refused with its line (the libraries keep the
// last or the first one silently), a YAML file holds one document, and
// every error the libraries raise is given with the file's name and line.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#if STEREQ_HOST_HAVE_YAML
#include <yaml-cpp/yaml.h>
#endif

nlohmann::json ParseStrictJson(const std::string& text, const std::string& name);

#if STEREQ_HOST_HAVE_YAML
YAML::Node LoadStrictYaml(const std::string& text, const std::string& name);
#endif

// "name:line" for a 1-based line, or name alone when the line is unknown (<= 0).
std::string PlaceOf(const std::string& name, long line);
