// Argument walking and the equaliser options that every command shares.
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "commands.h"

const std::string& ArgWalker::Take() {
    const std::string& word = args[next++];
    hasInline = false;
    option = word;
    // A lone "-" or "--" is left whole. "--rate=48000" becomes the option "--rate" with the inline
    // value "48000"; the split is at the first '=', so the value may contain more.
    if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) {
            option = word.substr(0, eq);
            inlineValue = word.substr(eq + 1);
            hasInline = true;
        }
    }
    return option;
}

std::string ArgWalker::Value() {
    // An inline value is handed out once; a second call takes the next word.
    if (hasInline) {
        hasInline = false;
        return inlineValue;
    }
    if (next >= args.size()) throw std::runtime_error(option + " needs a value");
    return args[next++];
}

double ArgWalker::Number() {
    const std::string v = Value();
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    // Text left after the number, as in "12x", is refused. The empty string needs its own test,
    // because there *end is already the terminator.
    if (v.empty() || *end != '\0' || !std::isfinite(x)) throw std::runtime_error(option + " needs a number, not '" + v + "'");
    return x;
}

bool EqOptions::Accept(ArgWalker* w) {
    if (w->option == "--preset") {
        presets.push_back(w->Value());
    } else if (w->option == "--band") {
        bands.push_back(w->Value());
    } else if (w->option == "--shelves-as-centre") {
        preset.shelvesAsCentre = true;
    } else {
        return false;
    }
    return true;
}

// Presets come before bands, whatever their order on the command line.
EqPlan EqOptions::Plan() const {
    EqPlan plan;
    for (const std::string& p : presets) AddPresetFile(p, preset, &plan);
    for (size_t i = 0; i < bands.size(); ++i) AddBand(bands[i], static_cast<int>(i + 1), &plan);
    return plan;
}
