// Every writer of the stereq program and of the Python package, against the
// same table of places an output can name: the input itself (by name, link
// or hard link), existing files and links, devices and FIFOs, names as long
// as a name can be, the file size limit, a full device or disk, a missing
// folder. One writer in the host library serves them all, so each row must
// come out the same for each of them.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

const char* const PresetText = "Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1.41\n";
const char* const TargetText = "frequency,gain\n20,3\n200,0\n2000,-2\n20000,1\n";

// One command (or Python call) that writes one output.
struct Writer {
    std::string name;
    std::string input;      // the file it reads, which an output must never replace
    std::string extension;  // what OUT's name ends with
    bool makesFolders;      // OUT's missing folders are made (pipewire's, for a fresh account)
    // The shell command writing OUT; `streamable` asks for a format a pipe can take.
    std::function<std::string(const std::string& dir, const std::string& out, bool streamable)> command;
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string ToolCommand(const std::string& args) { return Quote(STEREQ_TOOL_PATH) + " " + args; }

// apply_file through the package in the source tree, on the libraries of this build.
std::string PythonCommand(const std::string& dir, const std::string& args) {
    return "PYTHONPATH=" + Quote(STEREQ_PYTHON_DIR) + " STEREQ_LIBRARY=" + Quote(STEREQ_ENGINE_PATH) +
           " STEREQ_HOST_LIBRARY=" + Quote(STEREQ_HOST_PATH) + " /usr/bin/python3 " + Quote(dir + "/apply.py") + " " +
           args;
}

const char* const PythonScript =
    "import sys, stereq\n"
    "try:\n"
    "    stereq.apply_file(sys.argv[1], sys.argv[2], preset=sys.argv[3], format=sys.argv[4] or None)\n"
    "except Exception as e:\n"
    "    print(f'error: {e}', file=sys.stderr)\n"
    "    sys.exit(1)\n";

bool PythonUsable() {
    return STEREQ_TEST_PYTHON && std::system("/usr/bin/python3 -c 'import numpy, soundfile' >/dev/null 2>&1") == 0;
}

std::vector<Writer> Writers(bool withPython) {
    std::vector<Writer> w = {
        {"apply", "in.wav", ".wav", false,
         [](const std::string& d, const std::string& out, bool s) {
             return ToolCommand("apply " + Quote(d + "/in.wav") + " " + Quote(out) + " --preset " +
                                Quote(d + "/p.txt") + (s ? " --format flac" : "") + " --quiet");
         }},
        {"response -o", "p.txt", ".svg", false,
         [](const std::string& d, const std::string& out, bool) {
             return ToolCommand("response --preset " + Quote(d + "/p.txt") + " -o " + Quote(out));
         }},
        {"response --csv", "p.txt", ".csv", false,
         [](const std::string& d, const std::string& out, bool) {
             return ToolCommand("response --preset " + Quote(d + "/p.txt") + " --csv " + Quote(out));
         }},
        {"convert -o", "p.txt", ".txt", false,
         [](const std::string& d, const std::string& out, bool) {
             return ToolCommand("convert " + Quote(d + "/p.txt") + " -o " + Quote(out) + " --to camilladsp");
         }},
        {"fit -o", "t.csv", ".txt", false,
         [](const std::string& d, const std::string& out, bool) {
             return ToolCommand("fit " + Quote(d + "/t.csv") + " --filters 2 -o " + Quote(out) + " --to eqtext");
         }},
        {"pipewire -o", "p.txt", ".conf", true,
         [](const std::string& d, const std::string& out, bool) {
             return ToolCommand("pipewire " + Quote(d + "/p.txt") + " -o " + Quote(out));
         }},
    };
    if (withPython) {
        w.push_back({"python apply_file", "in.wav", ".wav", false, [](const std::string& d, const std::string& out, bool s) {
                         return PythonCommand(d, Quote(d + "/in.wav") + " " + Quote(out) + " " + Quote(d + "/p.txt") +
                                                     " " + (s ? "flac" : "''"));
                     }});
    }
    return w;
}

bool IsLink(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t ModeOf(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Hidden temporary files of ours left anywhere in dir.
std::vector<std::string> Leftovers(const std::string& dir) {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.find(".stereq-") != std::string::npos) found.push_back(n);
        }
        closedir(d);
    }
    return found;
}

// A small file system that can be filled, when this process may mount one;
// unmounted when the test ends however it ends.
struct SmallDisk {
    std::string path;
    bool mounted = false;
    explicit SmallDisk(const std::string& at) : path(at) {
        mkdir(path.c_str(), 0777);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        if (mounted) umount(path.c_str());
    }
    // Fills it to the last byte, keeping `keep` as the file to be replaced.
    void Fill(const std::string& keep) {
        WriteText(keep, "old");
        const int fd = open((path + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, "x", 1) > 0) {
        }
        close(fd);
    }
};

// Where OUT points and what must hold afterwards.
struct Place {
    std::string name;
    // Prepares the place in dir for writer w; returns OUT.
    std::function<std::string(const Scratch& dir, const Writer& w)> prepare;
    bool succeeds;
    std::string message;  // in the error when it fails
    // Checks after the run (the input's bytes are checked for every row).
    std::function<void(const Scratch& dir, const Writer& w, const std::string& out)> check;
    bool streams = false;       // OUT is a FIFO read while the writer runs
    long long sizeLimit = -1;   // ulimit -f for the run, in bytes
    bool madeFolder = false;    // succeeds for a writer that makes missing folders
};

std::vector<Place> Places(const std::string& smallDisk, bool haveSmallDisk) {
    std::vector<Place> p = {
        {"the input by name", [](const Scratch& d, const Writer& w) { return d / w.input; }, false, "is the input",
         nullptr},
        {"a link to the input",
         [](const Scratch& d, const Writer& w) {
             symlink(w.input.c_str(), (d / ("link" + w.extension)).c_str());
             return d / ("link" + w.extension);
         },
         false, "is the input",
         [](const Scratch&, const Writer&, const std::string& out) { EXPECT_TRUE(IsLink(out)); }},
        {"a hard link of the input",
         [](const Scratch& d, const Writer& w) {
             link((d / w.input).c_str(), (d / ("hard" + w.extension)).c_str());
             return d / ("hard" + w.extension);
         },
         false, "is the input", nullptr},
        {"an existing file",
         [](const Scratch& d, const Writer& w) {
             WriteText(d / ("old" + w.extension), "old");
             chmod((d / ("old" + w.extension)).c_str(), 0640);
             return d / ("old" + w.extension);
         },
         true, "",
         [](const Scratch&, const Writer&, const std::string& out) {
             EXPECT_NE(ReadText(out), "old");
             EXPECT_EQ(ModeOf(out) & 0777, 0640u) << "the replaced file keeps its mode";
         }},
        {"a link to a file elsewhere",
         [](const Scratch& d, const Writer& w) {
             mkdir((d / "sub").c_str(), 0777);
             WriteText(d / ("sub/real" + w.extension), "old");
             symlink(("sub/real" + w.extension).c_str(), (d / ("link" + w.extension)).c_str());
             return d / ("link" + w.extension);
         },
         true, "",
         [](const Scratch& d, const Writer& w, const std::string& out) {
             EXPECT_TRUE(IsLink(out));
             EXPECT_NE(ReadText(d / ("sub/real" + w.extension)), "old");
         }},
        {"a dangling link (followed: the file it names is made)",
         [](const Scratch& d, const Writer& w) {
             mkdir((d / "sub").c_str(), 0777);
             symlink(("sub/new" + w.extension).c_str(), (d / ("dangling" + w.extension)).c_str());
             return d / ("dangling" + w.extension);
         },
         true, "",
         [](const Scratch& d, const Writer& w, const std::string& out) {
             EXPECT_TRUE(IsLink(out));
             EXPECT_FALSE(ReadText(d / ("sub/new" + w.extension)).empty());
         }},
        {"a character device",
         [](const Scratch& d, const Writer&) {
             // Our own null device when we may make one, so a fault cannot harm the system's.
             if (geteuid() == 0 && mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return d / "null";
             return std::string("/dev/null");
         },
         true, "",
         [](const Scratch&, const Writer&, const std::string& out) { EXPECT_TRUE(S_ISCHR(ModeOf(out))); }},
        {"a FIFO",
         [](const Scratch& d, const Writer&) {
             mkfifo((d / "fifo").c_str(), 0600);
             return d / "fifo";
         },
         true, "", [](const Scratch&, const Writer&, const std::string& out) { EXPECT_TRUE(S_ISFIFO(ModeOf(out))); },
         true},
        {"a name of 255 bytes",
         [](const Scratch& d, const Writer& w) { return d / (std::string(255 - w.extension.size(), 'n') + w.extension); },
         true, "", [](const Scratch&, const Writer&, const std::string& out) { EXPECT_FALSE(ReadText(out).empty()); }},
        {"the file size limit",
         [](const Scratch& d, const Writer& w) {
             WriteText(d / ("old" + w.extension), "old");
             return d / ("old" + w.extension);
         },
         false, "the file size limit was reached (ulimit -f)",
         [](const Scratch&, const Writer&, const std::string& out) { EXPECT_EQ(ReadText(out), "old"); }, false, 0},
        {"a full device", [](const Scratch&, const Writer&) { return std::string("/dev/full"); }, false,
         "no space left on the device", nullptr},
        {"a missing folder", [](const Scratch& d, const Writer& w) { return d / ("nodir/out" + w.extension); }, false,
         "cannot create a file in", nullptr, false, -1, true},
        {"a directory",
         [](const Scratch& d, const Writer&) {
             mkdir((d / "folder").c_str(), 0777);
             return d / "folder";
         },
         false, "is a directory", nullptr},
    };
    if (haveSmallDisk) {
        p.push_back({"a full disk",
                     [smallDisk](const Scratch&, const Writer& w) { return smallDisk + "/old" + w.extension; },
                     false, "no space left on the device",
                     [smallDisk](const Scratch&, const Writer&, const std::string& out) {
                         EXPECT_EQ(ReadText(out), "old");
                         EXPECT_EQ(Leftovers(smallDisk), std::vector<std::string>{});
                     }});
    }
    return p;
}

TEST(ToolOutputs, EveryWriterTreatsEveryPlaceAlike) {
    Scratch top;
    const bool python = PythonUsable();
    if (!python) std::fprintf(stderr, "no python3 with numpy and soundfile for this build: apply_file's rows skipped\n");
    SmallDisk disk(top / "disk");
    if (!disk.mounted) std::fprintf(stderr, "cannot mount a small tmpfs here: the full-disk row skipped\n");
    umount(disk.path.c_str());  // mounted afresh for each row that uses it
    const std::vector<Writer> writers = Writers(python);
    int row = 0;
    for (const Place& place : Places(disk.path, disk.mounted)) {
        for (const Writer& w : writers) {
            SCOPED_TRACE(w.name + ", OUT " + place.name);
            // A fresh folder per case, so no case sees another's files.
            const Scratch d(top / ("case" + std::to_string(row++)));
            const std::string& dir = d.dir;
            WriteAudio(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
            WriteText(d / "p.txt", PresetText);
            WriteText(d / "t.csv", TargetText);
            WriteText(d / "apply.py", PythonScript);
            const std::string inputBefore = ReadText(d / w.input);
            const bool full = place.name == "a full disk";
            if (full) {
                ASSERT_EQ(mount("tmpfs", disk.path.c_str(), "tmpfs", 0, "size=64k"), 0);
            }
            const std::string out = place.prepare(d, w);
            if (full) disk.Fill(out);
            ToolRun r;
            if (place.streams) {
                FifoReader reader(out);
                r = RunCommand(w.command(dir, out, true));
                EXPECT_FALSE(reader.Finish().empty());
            } else {
                r = RunCommand(w.command(dir, out, false), place.sizeLimit);
            }
            if (place.succeeds || (place.madeFolder && w.makesFolders)) {
                EXPECT_EQ(r.status, 0) << r.err;
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_NE(r.err.find(place.message), std::string::npos) << r.err;
            }
            EXPECT_EQ(ReadText(d / w.input), inputBefore) << "the input is never touched";
            if (place.check) place.check(d, w, out);
            EXPECT_EQ(Leftovers(dir), std::vector<std::string>{});
            if (full) umount(disk.path.c_str());
        }
    }
}

// Two outputs of one command naming one file, directly or through a link,
// are refused before anything is written; so are outputs of the demo that
// name each other.
TEST(ToolOutputs, TwoOutputsNamingOneFileAreRefused) {
    Scratch d;
    WriteText(d / "p.txt", PresetText);
    symlink("r.svg", (d / "link.csv").c_str());
    const std::string preset = " --preset " + Quote(d / "p.txt");
    for (const std::string& csv : {d / "r.svg", d / "link.csv", d / "./r.svg"}) {
        SCOPED_TRACE(csv);
        const ToolRun r = RunCommand(ToolCommand("response" + preset + " -o " + Quote(d / "r.svg") + " --csv " + Quote(csv)));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is also the output"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(d / "r.svg"));
    }
    mkdir((d / "demo").c_str(), 0777);
    symlink("input.wav", (d / "demo/output.wav").c_str());
    const ToolRun r = RunCommand(ToolCommand("demo " + Quote(d / "demo")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is also the output"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(d / "demo/input.wav"));
    // Two outputs on one character device are written in turn.
    EXPECT_EQ(RunCommand(ToolCommand("response" + preset + " -o /dev/null --csv /dev/null")).status, 0);
}

// Standard output as the output ('-'): its failures in the same words.
TEST(ToolOutputs, StandardOutputFailsInTheSameWords) {
    Scratch d;
    WriteAudio(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
    WriteText(d / "p.txt", PresetText);
    const std::string preset = " --preset " + Quote(d / "p.txt");
    const std::string commands[] = {"apply " + Quote(d / "in.wav") + " -" + preset, "pipewire " + Quote(d / "p.txt"),
                                    "convert " + Quote(d / "p.txt") + " -o - --to eqtext"};
    for (const std::string& c : commands) {
        SCOPED_TRACE(c);
        const ToolRun r = RunCommand(ToolCommand(c) + " > /dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("stdout: cannot write: no space left on the device"), std::string::npos) << r.err;
    }
    const ToolRun r = RunCommand(ToolCommand(commands[0]) + " > " + Quote(d / "raw"), 4096);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("stdout: cannot write: the file size limit was reached (ulimit -f)"), std::string::npos)
        << r.err;
}

}  // namespace
