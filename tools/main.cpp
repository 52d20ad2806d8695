// stereq: equalise audio files with the stereq library, import presets,
// draw the response. See docs/tool.md.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"

// The handlers main calls get the arguments after the command word, and the int they return
// becomes the process's exit status.
int RunPipewire(const std::vector<std::string>& args);  // command_pipewire.cpp
#if STEREQ_EDIT_SERVER
// Declared under the same condition as its call in main, so a build without the editor server
// needs no definition to link against.
int RunEdit(const std::vector<std::string>& args);  // command_edit.cpp
#endif

namespace {

// Goes to stdout when help was asked for and to stderr after a usage mistake, so piped output
// stays free of it.
const char* const Usage =
    "usage: stereq <command> [options]\n"
    "\n"
    "commands:\n"
    "  apply IN OUT [--preset FILE] [--band SPEC]... [--bypass-fade-at SECONDS]...\n"
    "        equalise an audio file (WAV, FLAC, AIFF, ...; '-' for raw PCM on stdin/stdout)\n"
    "  response [--preset FILE | --band SPEC ...] [--rate R] -o response.svg [--csv FILE] [--phase]\n"
    "        measure the equaliser's response through the library and draw it\n"
    "  convert IN -o OUT [--to eqtext|camilladsp|easyeffects|pipewire|biquads] [--rate R]\n"
    "        write a preset in another program's format, its response kept\n"
    "  fit TARGET -o OUT [--filters N] [--rate R]\n"
    "        fit parametric filters to a GraphicEQ line or a frequency,dB table\n"
    "  pipewire install|set|bypass|status|remove PRESET|on|off|toggle [--name N] [--device D]\n"
    "        the system-wide equaliser in PipeWire: switched while music plays, no restart\n"
    "  pipewire PRESET [-o FILE]\n"
    "        write a PipeWire filter-chain drop-in: the stereq LV2 plugin with the\n"
    "        preset's filters, as a virtual output device (docs/live.md)\n"
    "  edit [PRESET] [--no-browser]\n"
    "        the preset editor in the browser: drag the filters, hear them, save back\n"
    "  demo [DIR]\n"
    "        synthesise a test signal, equalise it with a built-in preset and draw the\n"
    "        response into DIR (default ./stereq-demo)\n"
    "\n"
    "'stereq <command> --help' lists a command's options; docs/tool.md has the details.\n";

}  // namespace

// Exit status: 2 for a missing or unknown command, 1 when a command throws, 0 for help, otherwise
// whatever the command returned.
int main(int argc, char** argv) {
    // Past the file size limit (ulimit -f) a write then fails and is reported,
    // and the temporary file removed, instead of the process being killed.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(Usage, stderr);
        std::fputs("\nstart with: stereq demo\n", stderr);
        return 2;
    }
    const std::string command = args[0];
    // The command word was copied above because this destroys it. With "stereq apply a.wav b.wav"
    // RunApply sees just "a.wav" and "b.wav".
    args.erase(args.begin());
    try {
        // Whole words are compared, so abbreviations do not match. The calls sit inside the try so
        // that an exception from a command reaches the handler below.
        if (command == "apply") return RunApply(args);
        if (command == "response") return RunResponse(args);
        if (command == "demo") return RunDemo(args);
        if (command == "convert") return RunConvert(args);
        if (command == "fit") return RunFit(args);
        if (command == "pipewire") return RunPipewire(args);
        if (command == "edit") {
#if STEREQ_EDIT_SERVER
            return RunEdit(args);
#else
            std::fputs("stereq edit: this build has no editor server: install libcpp-httplib-dev and build again\n", stderr);
            return 1;
#endif
        }
        // Only the first word is looked at here: "stereq fit --help" has already gone to RunFit,
        // with "--help" among its arguments.
        if (command == "help" || command == "--help" || command == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        std::fprintf(stderr, "stereq: unknown command '%s'\n\n%s", command.c_str(), Usage);
        return 2;
    } catch (const std::exception& e) {
        // The stack has unwound by now, so the command's local objects have released what they
        // held. A failed apply reads "stereq apply: error: ...", with the exception's text last.
        std::fprintf(stderr, "stereq %s: error: %s\n", command.c_str(), e.what());
        return 1;
    }
}
