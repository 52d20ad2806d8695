// stereq edit [PRESET]: the preset editor in the browser, served from this
// machine (edit_server.h), saving back into PRESET.
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "commands.h"
#include "edit_server.h"

// Serves the preset editor from this machine and, unless told not to, starts a browser on it.
// RunEdit fills an EditSession from the arguments, loads the editor's files from --app or from the
// place FindApp finds, and hands the session, a random token and OpenBrowser to ServeEditor, whose
// result is the exit status. Failing to start a browser is not an error: OpenBrowser prints advice
// and returns.
extern char** environ;

namespace {

const char* const EditHelp =
    "usage: stereq edit [PRESET] [options]\n"
    "  Serves the preset editor on 127.0.0.1 and prints its address (with a random\n"
    "  token) as the first line; opens it in the browser when there is a display.\n"
    "  PRESET (any preset the tool reads; it may not exist yet) is loaded into the\n"
    "  editor and saved back into, in the format its name gives (.txt .yml .json .conf).\n"
    "  Serves until interrupted (Ctrl-C).\n"
    "  --no-browser         only print the address\n"
    "  --port N             listen on port N (default: any free port)\n"
    "  --app DIR            serve the editor's files from DIR (default: the build's or the installed copy)\n";

const char* const NotBuilt =
    "the editor is not built: it needs Debian's emscripten (apt-get install emscripten, or\n"
    "scripts/ensure-deps.sh as root), then `cmake --build` again; or give --app DIR, the\n"
    "tools/editor folder of a build that has it";

std::string ExecutableDir() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink writes no terminator, so the string is built from the returned length.
    const std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool IsDirectoryWithIndex(const std::string& dir) {
    struct stat st;
    // The folder alone is not enough: without a regular index.html it is passed over and FindApp
    // tries the next.
    return stat((dir + "/index.html").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The build tree keeps the editor beside the program; an install in
// share/stereq/editor beside bin/.
std::string FindApp() {
    const std::string exe = ExecutableDir();
    // The build tree's copy wins. For /usr/bin/stereq the second candidate is
    // /usr/bin/../share/stereq/editor, which is /usr/share/stereq/editor.
    for (const std::string& dir : {exe + "/editor", exe + "/../share/stereq/editor"}) {
        if (IsDirectoryWithIndex(dir)) return dir;
    }
    throw std::runtime_error(NotBuilt);
}

void OpenBrowser(const std::string& url) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset, here and for BROWSER below.
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
        std::fputs("no display: open the address above in a browser (Ctrl-C stops the server)\n", stderr);
        return;
    }
    const char* browser = std::getenv("BROWSER");
    const std::string program = browser != nullptr && *browser != '\0' ? browser : "xdg-open";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output stays the server's: its first line is the address.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // The child would otherwise inherit the signals blocked in the calling thread. With SETPGROUP
    // it also gets a process group of its own, so Ctrl-C in the terminal stops the server without
    // reaching the browser.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    // argv takes pointers to writable characters, hence the copies, which must outlive the spawn
    // call.
    std::string arg0 = program, arg1 = url;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (err != 0) {
        std::fprintf(stderr, "cannot start %s (%s): open the address above in a browser\n", program.c_str(),
                     std::strerror(err));
        return;
    }
    // Someone has to wait for the child, or it would remain a zombie after exiting. A detached
    // thread does so without holding up the server, and takes pid by value because this function
    // returns first.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
}

}  // namespace

int RunEdit(const std::vector<std::string>& args) {
    EditSession session;
    std::string app;
    bool browser = true;
    ArgWalker w{args};
    while (w.More()) {
        const std::string opt = w.Take();
        if (opt == "--help" || opt == "-h") {
            std::fputs(EditHelp, stdout);
            return 0;
        }
        if (opt == "--no-browser") {
            browser = false;
        } else if (opt == "--app") {
            app = w.Value();
        } else if (opt == "--port") {
            const double port = w.Number();
            // Written as a negated range so that NaN is refused too. The range test comes first,
            // which keeps the cast to int within bounds; the second test then refuses fractions
            // such as 80.5.
            if (!(port >= 1 && port <= 65535) || port != static_cast<int>(port)) throw std::runtime_error("--port takes 1 .. 65535");
            session.port = static_cast<int>(port);
        } else if (opt.size() > 1 && opt[0] == '-') {
            // A lone - is not an option here and goes on to be taken as the preset path.
            throw std::runtime_error("unknown option " + opt + " (see stereq edit --help)");
        } else if (session.presetPath.empty()) {
            session.presetPath = opt;
        } else {
            throw std::runtime_error("one preset at a time (see stereq edit --help)");
        }
    }
    if (!session.presetPath.empty()) {
        struct stat st;
        // A path that does not exist passes, as a new preset may be started; a folder or a device
        // is refused.
        if (stat(session.presetPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            throw std::runtime_error(session.presetPath + ": not a regular file");
        }
    }
    // Loaded before serving starts, so a missing editor ends the command first. FindApp is not
    // consulted when --app is given.
    session.app = LoadAppFiles(app.empty() ? FindApp() : app);
    return ServeEditor(session, RandomToken(), browser ? OpenBrowser : nullptr);
}
