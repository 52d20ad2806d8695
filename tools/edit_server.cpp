/*
 * Serves a web editor from memory and lets its page load and save one preset file over a loopback
 * HTTP port. LoadAppFiles reads the app folder into a map before serving; ServeEditor then binds
 * the port, prints the URL and runs a listener thread beside a thread that waits for stop signals.
 * Each request reaching the shared handler passes CheckRequest first, and only then goes to
 * SendPreset, SavePreset or a lookup in the map. The gate's port is known only after binding, so
 * it has to be filled in before listening starts.
 */
#include "edit_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "commands.h"

namespace {

// Presets are small; the host library reads at most this much too.
constexpr size_t PresetLimit = size_t{1} << 20;
// The editor with the wasm modules is a few megabytes.
constexpr size_t AppLimit = size_t{64} << 20;
// Tested before each insertion, so 1000 files load and the next one throws. The error text in
// AddAppFiles spells the number out, so change both together.
constexpr int AppFileCountLimit = 1000;

// Picks the type by a case-sensitive suffix match. The name must be longer than the suffix, so
// "a.js" is JavaScript but a file called just ".js" is not. The server sends nosniff, so a browser
// will not correct a wrong type: a new kind of app file needs an entry here.
std::string ContentTypeFor(const std::string& name) {
    static const std::pair<const char*, const char*> Types[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".wasm", "application/wasm"},         {".svg", "image/svg+xml"},
        {".png", "image/png"},                 {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"}, {".webmanifest", "application/manifest+json"},
        {".map", "application/json"},
    };
    for (const auto& [ext, type] : Types) {
        const size_t n = std::strlen(ext);
        if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) return type;
    }
    return "application/octet-stream";
}

// The whole of a regular file of at most limit bytes; false (why in *error) otherwise.
bool ReadRegularFile(const std::string& path, size_t limit, std::string* out, std::string* error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file test
    // below then turns it away.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // Asks the open descriptor and not the path, so the file tested is the one read even if the
    // path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = path + ": not a regular file";
        return false;
    }
    // Refuses a large file before reading any of it.
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        close(fd);
        *error = path + ": larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    out->clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The message is built before close, which may change errno. Part of the file may already
        // be in *out, so callers use it only after a true result.
        if (n < 0) {
            *error = path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        // The size is checked again because the file can grow after fstat. With a limit of
        // 1048576, sixteen full buffers pass and one more byte is refused.
        if (out->size() + static_cast<size_t>(n) > limit) {
            *error = path + ": larger than " + std::to_string(limit) + " bytes";
            close(fd);
            return false;
        }
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Walks the tree depth first, adding to the one map and the one total that all levels share, so
// the limits hold for the whole app. Keys are the paths as seen from the root, not the link
// targets: a file and a link to it become two entries, and both count.
void AddAppFiles(const std::string& root, const std::string& rootReal, const std::string& rel,
                 std::map<std::string, AppFile>* files, size_t* total) {
    const std::string dir = rel.empty() ? root : root + "/" + rel;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) throw std::runtime_error(dir + ": " + std::strerror(errno));
    // Names are collected and the directory closed before descending, so recursion does not hold a
    // descriptor open per level.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // Hidden entries are left out, and with them everything below a hidden folder.
        if (n != "." && n != ".." && n[0] != '.') names.push_back(n);
    }
    closedir(d);
    for (const std::string& n : names) {
        const std::string relPath = rel.empty() ? n : rel + "/" + n;
        const std::string full = root + "/" + relPath;
        // Links are followed only where they lead to a place inside the app.
        char* real = realpath(full.c_str(), nullptr);
        // A link that leads nowhere, or an entry that has just vanished, is skipped and does not
        // stop the start.
        if (real == nullptr) continue;
        const std::string target = real;
        std::free(real);
        // The slash is part of the comparison: with the root "/srv/app", the target "/srv/app2/x"
        // must not count as inside.
        if (target.compare(0, rootReal.size() + 1, rootReal + "/") != 0) continue;
        struct stat st;
        if (stat(target.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The length limit ends the recursion when a link points back to a folder above it,
            // since each turn makes relPath longer.
            if (relPath.size() < 256) AddAppFiles(root, rootReal, relPath, files, total);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        if (files->size() >= AppFileCountLimit) throw std::runtime_error(root + ": more than 1000 files");
        AppFile f;
        std::string error;
        // Unlike a broken link, a regular file that cannot be read stops the load.
        if (!ReadRegularFile(target, AppLimit, &f.body, &error)) throw std::runtime_error(error);
        *total += f.body.size();
        if (*total > AppLimit) throw std::runtime_error(root + ": the app's files exceed 64 MiB");
        f.contentType = ContentTypeFor(relPath);
        (*files)[relPath] = std::move(f);
    }
}

bool SameToken(const std::string& a, const std::string& b) {
    // Compared in time independent of where they differ.
    if (a.size() != b.size()) return false;
    // Differences are collected by OR, so one differing bit anywhere leaves diff nonzero: 'a'
    // against 'b' gives 3, and no later byte can clear it.
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Makes a file name fit for a header value: "my eq.txt" becomes "my%20eq.txt". The loop takes
// unsigned char because isalnum and the shift into Hex need non-negative values for bytes above
// 127.
std::string PercentEncoded(const std::string& s) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(Hex[c >> 4]);
            out.push_back(Hex[c & 15]);
        }
    }
    return out;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* FormatName(int32_t format) {
    switch (format) {
    case StereqFormatCamillaDsp: return "camilladsp";
    case StereqFormatEasyEffects: return "easyeffects";
    case StereqFormatPipeWire: return "pipewire";
    default: return "eqtext";
    }
}

// The format a saved preset is written in: its name's, else the text format.
int32_t SaveFormat(const std::string& path) {
    // A negative answer means the name tells no format, so an unknown extension still saves, as
    // text.
    const int32_t f = PresetFormatFor(path, true);
    return f < 0 ? int32_t{StereqFormatEqText} : f;
}

void Refuse(httplib::Response& res, int status, const char* why) {
    res.status = status;
    res.set_content(std::string(why) + "\n", "text/plain; charset=utf-8");
}

// Expects a non-empty presetPath; the handler answers 409 before calling when there is none.
void SavePreset(const EditSession& session, const httplib::Request& req, httplib::Response& res) {
    double rate = 48000.0;
    if (req.has_param("rate")) {
        const std::string r = req.get_param_value("rate");
        char* end = nullptr;
        rate = std::strtod(r.c_str(), &end);
        // strtod accepts a leading number, so the end test refuses "48000x", and the empty test is
        // needed because "" also ends at a terminator. The range is written as a negated "inside"
        // so that NaN is refused too.
        if (r.empty() || *end != '\0' || !(rate >= 1000.0 && rate <= 768000.0)) {
            Refuse(res, 400, "rate must lie between 1000 and 768000 Hz");
            return;
        }
    }
    try {
        // What is written is what the host library reads back from the
        // page's text, in the file's own format: never the request's bytes.
        EqPlan plan;
        // Parsing comes first: text that cannot be read throws here, before the file is touched.
        AddPresetText(req.body, BaseName(session.presetPath), PresetOptions{}, &plan);
        WritePresetAs(plan, SaveFormat(session.presetPath), rate, session.presetPath);
        const int count = plan.FilterCount();
        res.set_content("saved " + BaseName(session.presetPath) + " (" + std::to_string(count) +
                            (count == 1 ? " filter, " : " filters, ") + FormatName(SaveFormat(session.presetPath)) + ")\n",
                        "text/plain; charset=utf-8");
        std::fprintf(stderr, "saved %s\n", session.presetPath.c_str());
    } catch (const std::exception& e) {
        // Covers a failed write as well as unreadable text; both give 422 with the reason.
        Refuse(res, 422, e.what());
    }
}

void SendPreset(const EditSession& session, httplib::Response& res) {
    // Both headers are set before the early returns, so the page learns the name and format to
    // save under even when there is no file yet.
    res.set_header("X-Stereq-Preset-Name", PercentEncoded(BaseName(session.presetPath)));
    res.set_header("X-Stereq-Preset-Format", session.presetPath.empty() ? "" : FormatName(SaveFormat(session.presetPath)));
    struct stat st;
    // No file yet (or none named): the page starts from its own default.
    if (session.presetPath.empty() || (stat(session.presetPath.c_str(), &st) != 0 && errno == ENOENT)) {
        res.status = 204;
        return;
    }
    std::string text, error;
    // A stat failure other than ENOENT also ends up here, so it is reported as an error and not
    // taken for a new preset.
    if (!ReadRegularFile(session.presetPath, PresetLimit, &text, &error)) {
        Refuse(res, 422, error.c_str());
        return;
    }
    res.set_content(text, "application/octet-stream");
}

}  // namespace

// Resolves dir first, so the folder may itself be a link and the inside test in AddAppFiles
// compares resolved paths with a resolved root.
std::map<std::string, AppFile> LoadAppFiles(const std::string& dir) {
    char* real = realpath(dir.c_str(), nullptr);
    if (real == nullptr) throw std::runtime_error(dir + ": " + std::strerror(errno));
    const std::string rootReal = real;
    std::free(real);
    std::map<std::string, AppFile> files;
    size_t total = 0;
    AddAppFiles(rootReal, rootReal, "", &files, &total);
    if (files.count("index.html") == 0) throw std::runtime_error(dir + ": no index.html (not the editor's folder)");
    return files;
}

std::string RandomToken() {
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[32];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so it is called until the
    // buffer is full.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("no random source: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    std::string token;
    // 248 = 4 x 62: every letter equally likely; redraw the rare bytes above.
    for (size_t i = 0; i < sizeof bytes; ++i) {
        unsigned char b = bytes[i];
        while (b >= 248) {
            if (getrandom(&b, 1, 0) != 1) throw std::runtime_error("no random source");
        }
        token.push_back(Alphabet[b % 62]);
    }
    return token;
}

// A status of 0 means go on. With the right token T, "/T/lib/a.js" gives "lib/a.js", "/T/" gives
// the empty name and "/T" gives 404; a wrong token gives 403 whatever follows it.
GateVerdict CheckRequest(const EditGate& gate, const std::string& path, const std::string* host,
                         const std::string* origin) {
    const std::string port = std::to_string(gate.port);
    // A page on another site may reach 127.0.0.1 through a name it controls
    // (DNS rebinding); such requests carry that name as Host.
    if (host == nullptr || (*host != "127.0.0.1:" + port && *host != "localhost:" + port)) return {403, {}};
    // A missing Origin passes, since browsers leave it out of ordinary page loads; one that is
    // present must match exactly, so the literal "null" is refused.
    if (origin != nullptr && *origin != "http://127.0.0.1:" + port && *origin != "http://localhost:" + port) {
        return {403, {}};
    }
    if (path.size() < 2 || path[0] != '/') return {403, {}};
    const size_t slash = path.find('/', 1);
    const std::string token = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    if (!SameToken(token, gate.token)) return {403, {}};
    if (slash == std::string::npos) return {404, {}};
    return {0, path.substr(slash + 1)};
}

int ServeEditor(const EditSession& session, const std::string& token, void (*started)(const std::string& url)) {
    // Block the stop signals in every thread; one thread below waits for them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    // A shell starts background commands with SIGINT ignored, which would
    // discard it before sigwait sees it; the server is there to be stopped.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // New threads inherit this mask, so it must be set before any thread starts; otherwise a stop
    // signal could be delivered to one of them and end the process.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // Without this, writing to a connection the browser has closed could kill the process.
    signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    EditGate gate{token, 0};
    server.set_payload_max_length(PresetLimit);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    server.set_keep_alive_max_count(100);
    // no-referrer keeps the page's address, which contains the token, out of requests to other
    // places. 'wasm-unsafe-eval' lets the page compile its wasm modules without allowing eval of
    // script text.
    server.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Content-Security-Policy",
         "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
         "media-src 'self' blob:; connect-src 'self'; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'"},
    });
    // Requests with a body are answered once it is read (bounded above):
    // refusing earlier would leave it in the connection.
    auto handle = [&](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        const std::string origin = req.get_header_value("Origin");
        // Absent headers are passed as null because get_header_value returns an empty string for
        // them, and the gate treats absent and empty differently.
        const GateVerdict v = CheckRequest(gate, req.path, req.has_header("Host") ? &host : nullptr,
                                           req.has_header("Origin") ? &origin : nullptr);
        const bool read = req.method == "GET" || req.method == "HEAD";
        if (v.status != 0) {
            Refuse(res, v.status, v.status == 403 ? "forbidden" : "not found");
        } else if (v.file == "preset") {
            // This name is tested before the app's files, so an app file with the key "preset"
            // cannot be fetched.
            if (read) {
                SendPreset(session, res);
            } else if (req.method != "PUT") {
                Refuse(res, 405, "GET or PUT");
            } else if (session.presetPath.empty()) {
                Refuse(res, 409, "no preset file to save to: start stereq edit with one");
            } else {
                SavePreset(session, req, res);
            }
        } else if (const auto file = session.app.find(v.file.empty() ? std::string("index.html") : v.file);
                   file == session.app.end()) {
            Refuse(res, 404, "not found");
        } else if (!read) {
            Refuse(res, 405, "GET only");
        } else {
            res.set_content(file->second.body, file->second.contentType.c_str());
        }
    };
    // Methods without a body are answered here and never reach routing. The three listed go on to
    // the routes below, which run the same handler once the body is in.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "PUT" || req.method == "POST" || req.method == "PATCH") {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        handle(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Put(".*", handle);
    server.Post(".*", handle);
    server.Patch(".*", handle);

    int port = session.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1" + (session.port ? ":" + std::to_string(session.port) : ""));
    // The handler holds gate by reference. Until this is set, Host is compared with port 0 and
    // every request would be refused.
    gate.port = port;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + token + "/?edit";
    std::printf("%s\n", url.c_str());
    // Stdout is buffered when it is a pipe; the flush lets a waiting program read the URL at once.
    std::fflush(stdout);

    std::atomic<bool> signalled{false}, listening{true};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stops, &sig);
        // Set before stop, so that the main thread, once the listener returns, sees that the
        // waiter needs no waking.
        signalled = true;
        // A stop asked for before the listener runs would be lost.
        while (listening && !server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server.stop();
    });
    std::thread listener([&] {
        server.listen_after_bind();
        // Also frees the waiter from its polling loop when the listener has ended without ever
        // running.
        listening = false;
    });
    if (started != nullptr) started(url);
    listener.join();
    // The listener also ends when its socket fails: wake the waiter then.
    if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
    // Both threads use locals of this function by reference, so they must be finished before it
    // returns.
    waiter.join();
    return 0;
}
