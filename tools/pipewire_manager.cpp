// stereq pipewire install|set|bypass|status|remove|run: a system-wide
// equaliser managed while PipeWire runs.
//
// The equaliser is PipeWire's filter-chain with the stereq LV2 plugin, run
// by `stereq pipewire run` as a client of the daemon (a systemd user
// service that install writes), not inside the daemon: it starts and stops
// without a PipeWire restart, so no stream is ever cut, and a plugin that
// cannot be loaded leaves the daemon and every other sound untouched.
//
// A preset reaches the plugin whole: install and set write it as a preset
// file of a numbered slot in the folder the plugin reads
// (${XDG_CONFIG_HOME:-~/.config}/stereq/pipewire/slot-N.txt) and set one
// control, preset_slot, to N. One number changes in one message, so up to
// forty filters switch in one step through the plugin's crossfade.
//
// Per equaliser (--name, default "stereq") a state file in that folder holds
// the description, the default preset's slot and the presets bound to output
// devices; `run` plays the bound preset whenever that device is the default
// output (headphones plugged, a Bluetooth device connecting), the default
// preset otherwise.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <sstream>
#include <stdexcept>

#include "commands.h"
#include "pipewire_client.h"
#include "pipewire_manager.h"
#include "audio_io.h"

namespace fs = std::filesystem;

namespace {

// ReadArguments gets this text for help, and ReadManagerArgs appends it to the "which preset?"
// error, so an option added to the parser needs its line here too.
const char* const ManagerHelp =
    "usage: stereq pipewire COMMAND [options]   (a system-wide equaliser; docs/live.md)\n"
    "  install PRESET [--name N] [--device DEVICE] [--auto-preamp] [--description TEXT] [--no-start]\n"
    "        set up the equaliser N (default: stereq) with PRESET, as a PipeWire output device, and\n"
    "        start it (a systemd user service; no PipeWire restart). --device binds PRESET to an output\n"
    "        device (node name or description): it plays whenever that device is the output.\n"
    "  set PRESET [--name N] [--device DEVICE] [--auto-preamp]\n"
    "        switch to PRESET while audio plays: every filter at once, crossfaded (up to 40 filters)\n"
    "  bypass on|off|toggle [--name N]   the unprocessed sound (crossfaded), or the equaliser again\n"
    "  status [--name N]                 what is installed, what plays, whether the plugin was found\n"
    "  remove [--name N]                 stop the equaliser and delete every file install wrote\n"
    "  run [--name N]                    the equaliser itself (what the service runs)\n"
    "PRESET is anything `stereq apply` reads, with its options (--band, --shelves-as-centre, --channel...).\n";

const char* const GraphNode = "stereq";  // the plugin's node in the filter graph
// Controls are addressed as "graphnode:symbol", so the part before the colon here and in
// EnabledControl must equal GraphNode, the name ModuleArgs gives the plugin's node. Renaming one
// without the others makes set and bypass address controls that do not exist.
const char* const SlotControl = "stereq:preset_slot";
const char* const EnabledControl = "stereq:enabled";
// PlaySlot sends the slot number as a float. A float holds every whole number up to 16777216
// exactly, so within this limit two neighbouring slots never turn into the same value.
constexpr int MaxSlot = 16777215;

// An unset variable and one set to nothing both come back as "", so callers test just for empty.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

fs::path ConfigHome() {
    const std::string config = Env("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME: the state, slot and unit files must
    // land in the same place whatever folder the command is started from.
    if (!config.empty() && config[0] == '/') return config;
    const std::string home = Env("HOME");
    if (home.empty()) throw std::runtime_error("neither XDG_CONFIG_HOME nor HOME is set: where do configurations go?");
    return fs::path(home) / ".config";
}

// Where the plugin reads slot files (plugins/lv2/preset_slot.h).
fs::path SlotFolder() { return ConfigHome() / "stereq" / "pipewire"; }
fs::path SlotFile(int slot) { return SlotFolder() / ("slot-" + std::to_string(slot) + ".txt"); }
// The name goes into the path as it stands. That works because ReadManagerArgs runs CheckName
// before any command, which refuses '/' and a leading '.'.
fs::path StateFile(const std::string& name) { return SlotFolder() / (name + ".state"); }
std::string UnitName(const std::string& name) { return "stereq-pipewire-" + name + ".service"; }
fs::path UnitFile(const std::string& name) { return ConfigHome() / "systemd" / "user" / UnitName(name); }

// A preset slot and what it stands for. Slot 0 means no preset; device is the text given to
// --device, empty for the default preset; source is the text shown to the user and is not read
// back as a path.
struct Binding {
    int slot = 0;
    std::string device, source;
};

// One equaliser's state file: tab-separated lines, written only by stereq.
struct State {
    std::string description;
    Binding fallback;               // the default preset (device empty)
    std::vector<Binding> devices;   // presets bound to output devices

    std::vector<int> Slots() const {
        std::vector<int> slots;
        // The default may be missing, for example after a first install with --device, and then
        // its slot is 0 and names no file. Bound devices need no such test: ReadState drops
        // entries without a valid slot, and Bind gets its number from WriteSlot, which starts at
        // 1.
        if (fallback.slot > 0) slots.push_back(fallback.slot);
        for (const Binding& b : devices) slots.push_back(b.slot);
        return slots;
    }
    // The preset for this output device: a binding by node name or description, else the default.
    const Binding& For(const PwDevice& d) const {
        // The first match in file order wins. The returned reference points into this State, so it
        // must not outlive it.
        for (const Binding& b : devices) {
            // PwOutputDevice returns empty names when there is no output; without the test for an
            // empty device, such a binding would match that case.
            if (!b.device.empty() && (b.device == d.name || b.device == d.description)) return b;
        }
        return fallback;
    }
};

// Splits at tabs and keeps empty fields: "default\t0\t" gives "default", "0" and "". There is at
// least one field even for an empty line, which is why ReadState may look at f[0] unchecked.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::string::size_type at = 0;
    for (;;) {
        const auto tab = line.find('\t', at);
        f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return f;
        at = tab + 1;
    }
}

// Returns 0 for anything that is not a number from 1 to MaxSlot, so callers need one test for "no
// slot". The length limit comes before std::stoi because eight digits, at most 99999999, fit an
// int, while a longer string could make it throw.
int SlotNumber(const std::string& s) {
    if (s.empty() || s.size() > 8 || s.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int v = std::stoi(s);
    return v >= 1 && v <= MaxSlot ? v : 0;
}

// Returns false when the file cannot be opened. Lines with an unknown keyword or the wrong number
// of fields are skipped, the "#" header among them. Devices are appended to what *state already
// holds, so pass a fresh State.
bool ReadState(const std::string& name, State* state) {
    std::ifstream in(StateFile(name));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = Fields(line);
        if (f[0] == "description" && f.size() == 2) {
            state->description = f[1];
        } else if (f[0] == "default" && f.size() == 3) {
            // Slot 0 is accepted here, unlike in a device line: WriteState writes it when presets
            // are bound to devices but no default was ever set.
            state->fallback = {SlotNumber(f[1]), "", f[2]};
        } else if (f[0] == "device" && f.size() == 4 && SlotNumber(f[1]) > 0) {
            state->devices.push_back({SlotNumber(f[1]), f[2], f[3]});
        }
    }
    return true;
}

// Tabs and line ends would break the lines: they become spaces.
std::string OneField(std::string s) {
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return s;
}

// Keyword, field order and field count must match what ReadState tests, or the line is silently
// skipped on the next read. Devices keep their order, which decides the winner in State::For.
void WriteState(const std::string& name, const State& state) {
    std::ostringstream t;
    t << "# stereq pipewire: the equaliser \"" << OneField(name) << "\" (written by stereq; see docs/live.md)\n";
    t << "description\t" << OneField(state.description) << "\n";
    t << "default\t" << state.fallback.slot << "\t" << OneField(state.fallback.source) << "\n";
    for (const Binding& b : state.devices) {
        t << "device\t" << b.slot << "\t" << OneField(b.device) << "\t" << OneField(b.source) << "\n";
    }
    WriteTextFile(StateFile(name).string(), t.str());
}

// For commands that make sense only after install. The suggested command repeats --name just when
// the name is not the default one.
State RequireState(const std::string& name) {
    State state;
    if (!ReadState(name, &state)) {
        throw std::runtime_error("no equaliser \"" + name + "\" is installed (stereq pipewire install PRESET" +
                                 (name == "stereq" ? "" : " --name " + name) + ")");
    }
    return state;
}

// Slots of every equaliser share the folder: the next is above all of them.
int NextSlot() {
    int top = 0;
    std::error_code ec;
    // With the error code, a folder that does not exist yet gives an empty loop instead of an
    // exception, and the first slot is 1.
    for (const auto& entry : fs::directory_iterator(SlotFolder(), ec)) {
        const std::string f = entry.path().filename().string();
        // The prefix has 5 characters and the ending 4, so a name needs more than 9 to hold a
        // number. "slot-12.txt" has 11, and substr(5, 2) gives "12". Text that is not a number
        // counts as 0 and cannot raise the top.
        if (f.rfind("slot-", 0) == 0 && f.size() > 9 && f.substr(f.size() - 4) == ".txt") {
            top = std::max(top, SlotNumber(f.substr(5, f.size() - 9)));
        }
    }
    if (top >= MaxSlot) throw std::runtime_error("no preset slot left in " + SlotFolder().string());
    return top + 1;
}

// The name becomes part of file names, of the systemd unit's name and of its ExecStart line, where
// WriteUnit puts it without quotes. Allowing spaces, '%' or '/' would break those uses.
void CheckName(const std::string& name) {
    if (name.empty() || name.size() > 64 ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") != std::string::npos ||
        name[0] == '.' || name[0] == '-') {
        throw std::runtime_error("--name takes letters, digits, '.', '_' and '-' (not first), up to 64");
    }
}

// Whether `text`, read as the plugin reads a slot file, gives the plan's
// very uploads (per channel, in either precision) at the common rates; the
// reason when not.
std::string ReadsBackTheSame(const EqPlan& plan, const std::string& text) {
    char error[1024];
    std::unique_ptr<StereqPreset, void (*)(StereqPreset*)> back(StereqPresetCreate(), StereqPresetFree);
    if (back == nullptr) throw std::bad_alloc();
    // A text the plugin's reader refuses is an ordinary mismatch: the reader's message becomes the
    // reason, and SlotText can go on to try the file itself.
    if (StereqPresetReadText(back.get(), text.data(), text.size(), "slot", 0, error, sizeof error) != StereqHostOk) {
        return error;
    }
    const auto want = std::make_unique<StereqUpload>(), got = std::make_unique<StereqUpload>();
    for (uint32_t precision : {PrecisionSingle, PrecisionDouble}) {
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            const std::string at = " at " + std::to_string(int(rate)) + " Hz";
            const int32_t count = StereqPresetUploadCount(plan.preset.get(), rate, precision, error, sizeof error);
            // No uploads from the plan itself means the preset cannot run at this rate, whatever
            // text it is written as, so this throws instead of returning a reason. substr(1) drops
            // the leading space: "(at 44100 Hz)".
            if (count == 0) throw std::runtime_error(std::string(error) + " (" + at.substr(1) + ")");
            // The counts have to agree before the loop below, because it uses one index for both
            // presets.
            if (StereqPresetUploadCount(back.get(), rate, precision, error, sizeof error) != count) {
                return "other filters" + at;
            }
            // Both buffers are reset in each round, so the byte comparison never sees something
            // left over from the previous index.
            for (int32_t b = 0; b < count; ++b) {
                *want = {}, *got = {};
                StereqPresetUpload(plan.preset.get(), rate, precision, b, want.get(), error, sizeof error);
                StereqPresetUpload(back.get(), rate, precision, b, got.get(), error, sizeof error);
                if (std::memcmp(want.get(), got.get(), sizeof(StereqUpload)) != 0) return "other filters" + at;
            }
        }
    }
    // Empty means the same uploads in both precisions at all three rates; a caller tests it with
    // empty().
    return "";
}

// Reads in binary mode so that the bytes reach the slot file unchanged. A file that cannot be
// opened gives an empty string, not an error.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The preset as a file the plugin reads back to the very settings `stereq
// apply` runs, at whatever rate PipeWire runs (checked at the common ones):
// written as equaliser text, or, where that text would be bound to one
// rate (a bandwidth in octaves, a coefficient line), the file itself.
std::string SlotText(const EqPlan& plan, const EqOptions& eq, double preampChangeDb) {
    const std::string text = PresetTextAs(plan, StereqFormatEqText, 48000.0);
    // The reason is kept: if the original file cannot be used either, it explains the failure in
    // the error at the end.
    const std::string converted = ReadsBackTheSame(plan, text);
    if (converted.empty()) return text;
    const PresetOptions plain;
    // The file alone describes what plays only if it is the single preset, no --band was added and
    // the reading options have their defaults. Otherwise copying it would lose part of what the
    // command line asked for.
    const bool asItIs = eq.presets.size() == 1 && eq.bands.empty() &&
                        eq.preset.shelvesAsCentre == plain.shelvesAsCentre && eq.preset.channel == plain.channel &&
                        eq.preset.skipUnsupported == plain.skipUnsupported;
    if (asItIs) {
        std::string original = FileBytes(eq.presets[0]);
        // --auto-preamp's cut as one more preamp line (preamps add up).
        if (preampChangeDb != 0.0) {
            char line[64];
            // The leading line end closes a last line that has none, so the preamp line stands by
            // itself. A change of -3.5 is written as "Preamp: -3.50 dB".
            std::snprintf(line, sizeof line, "\nPreamp: %.2f dB\n", preampChangeDb);
            original += line;
        }
        // The copied file has to pass the same comparison, with the added preamp line in it; being
        // the original is not enough.
        if (ReadsBackTheSame(plan, original).empty()) return original;
    }
    throw std::runtime_error("this preset cannot be handed to the plugin as it plays here (" + converted +
                             (asItIs ? "" : "; without --band or reading options its file would go as it is") +
                             ")");
}

// The preset named on the command line, into a new slot; returns its number.
int WriteSlot(const EqOptions& eq) {
    EqPlan plan = eq.Plan();
    // Taken before FitPreamp changes the plan, so the difference is the fit's share alone: from -2
    // dB to -5.5 dB gives -3.5. SlotText needs it separately because the original file already
    // carries its own preamp. Without a change it is 0 and no line is added.
    const double before = StereqPresetPreampDb(plan.preset.get());
    eq.FitPreamp(&plan, 48000.0, false);
    const std::string text = SlotText(plan, eq, StereqPresetPreampDb(plan.preset.get()) - before);
    // Reached only once SlotText has succeeded, so a preset that cannot be handed over leaves no
    // folder or slot file behind. NextSlot then looks at the folder right before the new file is
    // written.
    fs::create_directories(SlotFolder());
    const int slot = NextSlot();
    WriteTextFile(SlotFile(slot).string(), text);
    return slot;
}

// The label kept in the state and shown by status: "music/rock.txt" with "jazz.txt" becomes
// "rock.txt + jazz.txt", and each band follows as "band" and its text.
std::string SourceName(const EqOptions& eq) {
    std::string s;
    for (const std::string& p : eq.presets) s += (s.empty() ? "" : " + ") + fs::path(p).filename().string();
    for (const std::string& b : eq.bands) s += (s.empty() ? "band " : " + band ") + b;
    return s;
}

// Slot files the old state used and the new one does not.
void DropUnused(const State& before, const State& after) {
    // Call this after WriteState, so the state file on disk never names a deleted slot. If the
    // default moves from slot 4 to 6 while a device keeps 5, before holds 4 and 5, after holds 6
    // and 5, and only slot-4.txt goes.
    const std::vector<int> keep = after.Slots();
    for (int slot : before.Slots()) {
        if (std::find(keep.begin(), keep.end(), slot) == keep.end()) fs::remove(SlotFile(slot));
    }
}

// ---- Where PipeWire will find the plugin ----------------------------------

std::vector<fs::path> Split(const std::string& list) {
    std::vector<fs::path> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ':')) {
        // Empty items are dropped: "/a::/b" gives two folders, and a trailing colon adds none.
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// lilv's search path: LV2_PATH, else its defaults.
std::vector<fs::path> Lv2SearchPath() {
    const std::string path = Env("LV2_PATH");
    // A set LV2_PATH replaces the default folders instead of adding to them, so a plugin in ~/.lv2
    // is not found this way unless the variable lists that folder.
    if (!path.empty()) return Split(path);
    std::vector<fs::path> d;
    if (!Env("HOME").empty()) d.push_back(fs::path(Env("HOME")) / ".lv2");
    d.push_back("/usr/local/lib/lv2");
    d.push_back("/usr/lib/lv2");
    return d;
}

// The bundle counts as present when its manifest is a regular file. With the error code, a missing
// or unreadable folder is simply "no".
bool HasBundle(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / "stereq.lv2" / "manifest.ttl", ec);
}

// Where this stereq's own build or installation put the bundle.
std::vector<fs::path> BesideTheProgram() {
    std::error_code ec;
    // The link leads to the running binary however it was started. If it cannot be read there are
    // no candidates, and FindPlugin reports the plugin as not found.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const fs::path dir = exe.parent_path();
    // For /opt/s/bin/stereq this gives /opt/s/bin/lv2, /opt/s/lv2, /opt/s/lib/lv2 and the two
    // multiarch folders under /opt/s/lib.
    return {dir / "lv2", dir.parent_path() / "lv2", dir.parent_path() / "lib" / "lv2",
            dir.parent_path() / "lib" / "x86_64-linux-gnu" / "lv2", dir.parent_path() / "lib" / "aarch64-linux-gnu" / "lv2"};
}

// The folder is the one that contains stereq.lv2, not the bundle itself, so it can go into
// LV2_PATH as it is. inSearchPath is false when the plugin was found only beside the program, and
// then Run has to extend the path.
struct PluginPlace {
    fs::path folder;     // empty: not found
    bool inSearchPath = false;
};

// The search path goes first because the filter-chain loads from there: a copy installed in it is
// reported even when a build folder beside the program has one too.
PluginPlace FindPlugin() {
    for (const fs::path& f : Lv2SearchPath()) {
        if (HasBundle(f)) return {f, true};
    }
    for (const fs::path& f : BesideTheProgram()) {
        if (HasBundle(f)) return {fs::weakly_canonical(f), false};
    }
    return {};
}

std::string PluginAdvice() {
    return "the stereq LV2 plugin (stereq.lv2) was not found in the folders PipeWire's filter-chain searches "
           "(LV2_PATH, else ~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2).\n"
           "  Fix: install it (cmake --install BUILD, or the stereq package), or copy a build's lv2/stereq.lv2 "
           "folder into ~/.lv2/.\n  Until then the equaliser stays absent and sound plays as before.";
}

// ---- The service -----------------------------------------------------------

std::string ModuleArgs(const std::string& name, const State& state) {
    // The chain starts with the default preset's slot and the equaliser enabled. PwRunChain then
    // calls Run's callback once at start, which puts a bound device's preset in place when that
    // device is the output.
    std::ostringstream a;
    // Two names here are relied on elsewhere: the capture side carries the equaliser's own name,
    // which PwSetControls and PwGetControls look up, and the playback side is name + ".output",
    // whose link PwOutputDevice follows. The user's description goes through SpaJsonString so that
    // quotes in it cannot end the string early.
    a << "{ node.description = " << SpaJsonString(state.description) << "\n"
      << "  media.name = " << SpaJsonString(state.description) << "\n"
      << "  audio.channels = 2  audio.position = [ FL FR ]\n"
      << "  filter.graph = { nodes = [ { type = lv2  name = " << GraphNode << "  plugin = \"urn:stereq:lv2:eq\"\n"
      << "                               control = { \"enabled\" = 1  \"preset_slot\" = " << state.fallback.slot
      << " } } ]\n"
      << "                   inputs = [ \"" << GraphNode << ":in_l\" \"" << GraphNode << ":in_r\" ]\n"
      << "                   outputs = [ \"" << GraphNode << ":out_l\" \"" << GraphNode << ":out_r\" ] }\n"
      << "  capture.props = { node.name = " << SpaJsonString(name) << "  media.class = Audio/Sink }\n"
      << "  playback.props = { node.name = " << SpaJsonString(name + ".output") << "  node.passive = true }\n"
      << "}\n";
    return a.str();
}

// A systemd unit line value: % and \ escaped, quoted.
std::string UnitWord(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        // systemd reads % as the start of a specifier, so a path with "50%" must be written "50%%"
        // to stay itself.
        if (c == '%') q += '%';
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

void WriteUnit(const std::string& name) {
    std::error_code ec;
    // The service runs this very binary by its full path. If the link cannot be read, the plain
    // name is written and systemd has to find it.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::ostringstream u;
    // WantedBy starts the equaliser along with pipewire.service; BindsTo and After stop it when
    // PipeWire stops and start it once PipeWire is up. Restart=on-failure leaves it stopped after
    // an exit with status 0 and otherwise tries again after 5 seconds.
    u << "# stereq pipewire: the equaliser \"" << name << "\" (written by stereq pipewire install)\n"
      << "[Unit]\nDescription=stereq equaliser " << name << " (PipeWire filter-chain)\n"
      << "After=pipewire.service\nBindsTo=pipewire.service\n\n"
      << "[Service]\nExecStart=" << UnitWord(ec ? "stereq" : exe.string()) << " pipewire run --name " << name << "\n"
      << "Restart=on-failure\nRestartSec=5\n\n"
      << "[Install]\nWantedBy=pipewire.service\n";
    fs::create_directories(UnitFile(name).parent_path());
    WriteTextFile(UnitFile(name).string(), u.str());
}

// systemctl --user ARGS...; its status (127 when it cannot run).
int Systemctl(const std::vector<std::string>& args, bool quiet) {
    // argv points into these strings, so the list must be complete before the pointers are taken
    // and must live until execvp; a word added later could move them.
    std::vector<std::string> words = {"systemctl", "--user"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        // Redirected in the child alone, so the output of this process is unaffected.
        if (quiet) {
            std::FILE* null = std::fopen("/dev/null", "w");
            if (null != nullptr) dup2(fileno(null), 1), dup2(fileno(null), 2);
        }
        execvp("systemctl", argv.data());
        // Reached only if execvp failed. _exit skips the exit handlers and the flushing of stdio
        // buffers copied from the parent, which would print pending output twice.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait; without the retry the child's real status would be lost.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A systemctl ended by a signal has no exit status and is reported like one that could not
    // run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

// The running equaliser's node plays `slot` (false when it does not run).
bool PlaySlot(const std::string& name, int slot) {
    return PwSetControls(name, {{SlotControl, static_cast<float>(slot)}});
}

// What the running equaliser should play now, given the output device.
int SlotNow(const std::string& name, const State& state) {
    // Without bindings the answer does not depend on the device, so PipeWire is not asked. The
    // result is 0 when no binding matches and there is no default.
    if (state.devices.empty()) return state.fallback.slot;
    return state.For(PwOutputDevice(name)).slot;
}

// ---- The commands ----------------------------------------------------------

struct ManagerArgs {
    std::string name = "stereq", device, description, word;  // word: on|off|toggle
    EqOptions eq;
    bool noStart = false;
};

ManagerArgs ReadManagerArgs(const std::vector<std::string>& args, const char* command, bool takesPreset,
                            bool takesWord, bool* help) {
    ManagerArgs m;
    // args[0] is the command itself.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    *help = !ReadArguments(rest, command, ManagerHelp, [&](ArgWalker& w) {
        // The order of the tests matters: the manager's own options first, then those EqOptions
        // accepts, then any other option is refused, and only then is a bare word taken as a
        // preset or as on, off or toggle. Preset options count only for install and set, so
        // `status --device X` is refused.
        if (w.option == "--name") {
            m.name = w.Value();
        } else if (takesPreset && w.option == "--device") {
            m.device = w.Value();
        } else if (takesPreset && w.option == "--description") {
            m.description = w.Value();
        } else if (takesPreset && w.option == "--no-start") {
            m.noStart = true;
        } else if (takesPreset && m.eq.Accept(&w)) {
        } else if (w.IsOption()) {
            return false;
        } else if (takesPreset) {
            m.eq.AddPreset(w.option);
        } else if (takesWord && m.word.empty()) {
            // Just one word fits: a second one reaches the last branch and is refused.
            m.word = w.option;
        } else {
            return false;
        }
        return true;
    });
    CheckName(m.name);
    if (!*help && takesPreset && m.eq.Empty()) {
        throw std::runtime_error(std::string("stereq pipewire ") + command + ": which preset?\n" + ManagerHelp);
    }
    return m;
}

// Binds the new slot in the state (to the device, or as the default).
void Bind(State* state, int slot, const ManagerArgs& m) {
    const Binding b{slot, m.device, SourceName(m.eq)};
    if (m.device.empty()) {
        state->fallback = b;
        return;
    }
    // A device has at most one entry per spelling: the same text replaces its entry in place,
    // anything else is appended. The comparison is on the exact text, so a node name and the
    // description of the same device make two entries, and State::For takes the earlier one.
    for (Binding& d : state->devices) {
        if (d.device == m.device) {
            d = b;
            return;
        }
    }
    state->devices.push_back(b);
}

int Install(const ManagerArgs& m) {
    State before, state;
    const bool reinstall = ReadState(m.name, &before);
    // A reinstall builds on the old state, so bindings and a default that this command does not
    // replace are kept.
    state = before;
    // A given description wins, a reinstall without one keeps the old, and a first install gets
    // the standard text.
    if (!m.description.empty() || state.description.empty()) {
        state.description = !m.description.empty() ? m.description : "stereq equaliser";
    }
    // The order keeps the files consistent: the slot file exists before the state names it, and
    // old slots go only after the new state is written. If the preset cannot be used, WriteSlot
    // throws before the state is touched.
    const int slot = WriteSlot(m.eq);
    Bind(&state, slot, m);
    WriteState(m.name, state);
    DropUnused(before, state);
    WriteUnit(m.name);
    // The temporary strings behind these c_str() calls live until the printf statement ends;
    // moving a pointer out into a variable would leave it dangling.
    std::printf("installed the equaliser \"%s\": %s%s (preset slot %d in %s)\n", m.name.c_str(),
                SourceName(m.eq).c_str(), m.device.empty() ? "" : (" for the device \"" + m.device + "\"").c_str(),
                slot, SlotFolder().c_str());
    const PluginPlace plugin = FindPlugin();
    if (plugin.folder.empty()) {
        std::fprintf(stderr, "warning: %s\n", PluginAdvice().c_str());
    } else if (!plugin.inSearchPath) {
        std::printf("plugin: %s (not in the LV2 search path; `stereq pipewire run` adds it)\n", plugin.folder.c_str());
    } else {
        std::printf("plugin: %s\n", plugin.folder.c_str());
    }
    // An equaliser that already runs takes the new slot live and its service is left alone. If any
    // of the tests fails, the code goes on to start it.
    if (reinstall && PwRunning() && PlaySlot(m.name, SlotNow(m.name, state))) {
        std::puts("the running equaliser switched to it");
        return 0;
    }
    if (m.noStart) {
        std::printf("start it with: stereq pipewire run --name %s\n", m.name.c_str());
        return 0;
    }
    // systemd has to reload before it knows the unit file just written, and only then can it be
    // enabled and started. Without systemctl the first call gives 127, and the user is told how to
    // start it by hand.
    if (Systemctl({"daemon-reload"}, true) == 0 && Systemctl({"enable", "--now", UnitName(m.name)}, false) == 0) {
        std::printf("started %s (it starts with PipeWire from now on; no restart needed)\n", UnitName(m.name).c_str());
    } else {
        std::printf("no systemd user session: start it with `stereq pipewire run --name %s` (the unit is in %s)\n",
                    m.name.c_str(), UnitFile(m.name).c_str());
    }
    std::printf("choose \"%s\" as the output in the sound settings, or: pw-play --target %s song.wav\n",
                state.description.c_str(), m.name.c_str());
    return 0;
}

int Set(const ManagerArgs& m) {
    const State before = RequireState(m.name);
    State state = before;
    const int slot = WriteSlot(m.eq);
    Bind(&state, slot, m);
    WriteState(m.name, state);
    // SlotNow picks the slot, not this command: after `set P --device X` while Y is the output,
    // the message carries Y's preset, and P waits until X is the output.
    const bool playing = PwRunning() && PlaySlot(m.name, SlotNow(m.name, state));
    // The replaced slot's file goes last, after the state names the new one and the running
    // equaliser has been told to switch.
    DropUnused(before, state);
    std::printf("%s: %s%s\n", m.name.c_str(), SourceName(m.eq).c_str(),
                playing ? "" : " (kept for when the equaliser runs: it does not run now)");
    return 0;
}

int Bypass(const ManagerArgs& m) {
    // Called for its exception alone: an unknown name gets the install hint instead of "does not
    // run".
    RequireState(m.name);
    if (m.word != "on" && m.word != "off" && m.word != "toggle") {
        throw std::runtime_error("stereq pipewire bypass takes on, off or toggle");
    }
    // Bypass and the plugin's control are opposites: bypass on sends enabled = 0.
    bool bypassed = m.word == "on";
    if (m.word == "toggle") {
        std::map<std::string, float> controls;
        if (!PwGetControls(m.name, &controls)) throw std::runtime_error("the equaliser \"" + m.name + "\" does not run");
        const auto it = controls.find(EnabledControl);
        // Toggle turns the present state round: enabled 1 gives bypassed, which sends 0. A control
        // that is not reported counts as enabled.
        bypassed = it == controls.end() || it->second != 0.0f;
    }
    if (!PwSetControls(m.name, {{EnabledControl, bypassed ? 0.0f : 1.0f}})) {
        throw std::runtime_error("the equaliser \"" + m.name + "\" does not run");
    }
    std::printf("%s: %s\n", m.name.c_str(), bypassed ? "bypassed (unprocessed sound)" : "equalising");
    return 0;
}

int Status(const ManagerArgs& m) {
    State state;
    if (!ReadState(m.name, &state)) {
        std::printf("%s: not installed\n", m.name.c_str());
        // Status 3 tells a script that nothing is installed; an equaliser that is installed but
        // not running still gives 0.
        return 3;
    }
    std::printf("%s: installed (%s)\n", m.name.c_str(), StateFile(m.name).c_str());
    std::printf("  default preset: %s\n", state.fallback.slot > 0 ? state.fallback.source.c_str() : "(none: flat)");
    for (const Binding& b : state.devices) std::printf("  on \"%s\": %s\n", b.device.c_str(), b.source.c_str());
    std::error_code ec;
    std::printf("  service: %s\n", fs::exists(UnitFile(m.name), ec) ? UnitFile(m.name).c_str() : "(no unit file)");
    const PluginPlace plugin = FindPlugin();
    std::printf("  plugin: %s\n", plugin.folder.empty() ? "NOT FOUND" : plugin.folder.c_str());
    if (!PwRunning()) {
        std::puts("  PipeWire: not running");
        return 0;
    }
    std::map<std::string, float> controls;
    const PwDevice device = PwOutputDevice(m.name);
    std::printf("  output device: %s%s\n", device.name.empty() ? "(none)" : device.name.c_str(),
                device.description.empty() ? "" : (" (" + device.description + ")").c_str());
    if (!PwGetControls(m.name, &controls)) {
        std::printf("  equaliser: NOT RUNNING%s\n",
                    plugin.folder.empty() ? " (the plugin was not found: see above)"
                                          : (" (start it: systemctl --user start " + UnitName(m.name) + ", or stereq pipewire run --name " + m.name + ")").c_str());
        if (plugin.folder.empty()) std::printf("  %s\n", PluginAdvice().c_str());
        return 0;
    }
    // The control comes back as a float and turns into the same int because slots stay within
    // MaxSlot. A node that does not report it counts as slot 0.
    const int slot = controls.count(SlotControl) ? static_cast<int>(controls[SlotControl]) : 0;
    // Stays "(flat)" for slot 0 and for a slot the state does not list. Bound slots are above 0,
    // so slot 0 cannot match a device.
    std::string playing = "(flat)";
    if (slot == state.fallback.slot && slot > 0) playing = state.fallback.source;
    for (const Binding& b : state.devices) {
        if (b.slot == slot) playing = b.source + " (bound to \"" + b.device + "\")";
    }
    std::printf("  equaliser: running, playing %s\n", playing.c_str());
    const bool bypassed = controls.count(EnabledControl) && controls[EnabledControl] == 0.0f;
    std::printf("  bypass: %s\n", bypassed ? "on" : "off");
    return 0;
}

int Remove(const ManagerArgs& m) {
    const State state = RequireState(m.name);
    std::error_code ec;
    if (fs::exists(UnitFile(m.name), ec)) {
        // Stopped and disabled while the unit file still exists, since systemctl needs it for
        // that; the reload after the deletion makes systemd forget it. The statuses are ignored so
        // that the files also go where there is no systemd session.
        Systemctl({"disable", "--now", UnitName(m.name)}, true);
        fs::remove(UnitFile(m.name), ec);
        Systemctl({"daemon-reload"}, true);
    }
    for (int slot : state.Slots()) fs::remove(SlotFile(slot), ec);
    // The state file goes after the slots it names, so a removal that was interrupted can be run
    // again and still finds them.
    fs::remove(StateFile(m.name), ec);
    // Folders install created, when nothing else is in them.
    for (const fs::path& f : {SlotFolder(), SlotFolder().parent_path(), UnitFile(m.name).parent_path()}) {
        // The order goes from the inner folder outwards: stereq/pipewire has to be gone before
        // stereq can be empty. Another equaliser's files keep the folders, and a folder that
        // cannot be read counts as not empty.
        if (fs::is_empty(f, ec)) fs::remove(f, ec);
    }
    std::printf("removed the equaliser \"%s\"\n", m.name.c_str());
    std::map<std::string, float> controls;
    // The service has been stopped by now, so a node that still answers most likely comes from a
    // `run` started by hand, which this command does not end.
    if (PwRunning() && PwGetControls(m.name, &controls)) {
        std::printf("a `stereq pipewire run --name %s` still runs: stop it (its sound goes to the device again)\n",
                    m.name.c_str());
    }
    return 0;
}

int Run(const ManagerArgs& m) {
    const State state = RequireState(m.name);
    const PluginPlace plugin = FindPlugin();
    // A missing plugin is only a warning here; the chain is still tried and its exit status is
    // returned.
    if (plugin.folder.empty()) {
        std::fprintf(stderr, "stereq pipewire run: %s\n", PluginAdvice().c_str());
    } else if (!plugin.inSearchPath) {
        // The filter-chain searches this process's LV2_PATH: the bundle's folder first, then the usual ones.
        std::string path = plugin.folder.string();
        // Setting LV2_PATH switches the default folders off, so they are appended, for example
        // /opt/s/lib/lv2:/home/u/.lv2:/usr/local/lib/lv2:/usr/lib/lv2. Other LV2 plugins are then
        // still found.
        for (const fs::path& f : Lv2SearchPath()) path.append(1, ':').append(f.string());
        // Has to happen before PwRunChain, which loads the module into this process.
        setenv("LV2_PATH", path.c_str(), 1);
    }
    return PwRunChain(ModuleArgs(m.name, state), m.name, SlotControl, [&](const PwDevice& device) {
        if (device.name == m.name) return -1;  // the equaliser itself chosen as the output: keep what plays
        State now;
        // Read afresh at each device change, so presets that set has bound since the start count
        // without a restart. If the state file is gone, -1 leaves the playing slot as it is.
        if (!ReadState(m.name, &now)) return -1;
        // With no matching binding and no default this is 0, which PwRunChain does not send, so
        // the preset that plays stays.
        return now.For(device).slot;
    });
}

}  // namespace

// For a chain the daemon loads itself, where Run's change to LV2_PATH has no effect. A plugin
// beside the program is therefore not enough here, and only one in the search path gives the empty
// answer that means nothing to advise.
std::string PluginNotFoundAdvice() {
    const PluginPlace plugin = FindPlugin();
    if (plugin.inSearchPath) return "";
    if (plugin.folder.empty()) return PluginAdvice();
    return "the stereq LV2 plugin is in " + plugin.folder.string() +
           ", which PipeWire does not search (LV2_PATH of the daemon, else ~/.lv2, /usr/local/lib/lv2, "
           "/usr/lib/lv2): copy its stereq.lv2 folder into ~/.lv2/, or the drop-in loads nothing (sound plays "
           "on without the equaliser).";
}

// Keep this list in step with RunPipewireManager, which treats any word it does not compare as
// `run`.
bool IsManagerCommand(const std::string& word) {
    return word == "install" || word == "set" || word == "bypass" || word == "status" || word == "remove" ||
           word == "run";
}

int RunPipewireManager(const std::vector<std::string>& args) {
    // The caller must pass at least the command word: at() throws on an empty list.
    const std::string& command = args.at(0);
    const bool takesPreset = command == "install" || command == "set";
    bool help = false;
    const ManagerArgs m = ReadManagerArgs(args, command.c_str(), takesPreset, command == "bypass", &help);
    // Help ends here, before any command has touched a file or PipeWire.
    if (help) return 0;
    if (command == "install") return Install(m);
    if (command == "set") return Set(m);
    if (command == "bypass") return Bypass(m);
    if (command == "status") return Status(m);
    if (command == "remove") return Remove(m);
    return Run(m);
}
