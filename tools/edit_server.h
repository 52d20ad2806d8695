// The local server behind `stereq edit`: the editor's static files and one
// preset file, on 127.0.0.1 only, to the holder of a random token.
//
// Every request must name the token as the first path segment
// ("/TOKEN/index.html"), carry this server's own Host (and Origin, when the
// browser sends one), and ask for one of the app's files or "preset". The
// app's files are read once at start into memory, so no request can reach
// any other file, whatever its path or the links in the app folder.
#pragma once

#include <map>
#include <string>

struct AppFile {
    std::string body;
    std::string contentType;
};

// Regular files under dir (links only where they stay inside it), keyed by
// their path relative to dir ("index.html", "lib/stereq.wasm"). Throws when
// dir holds no index.html or the files exceed a sane size.
std::map<std::string, AppFile> LoadAppFiles(const std::string& dir);

// A token of 32 letters and digits from the system's random source. Throws.
std::string RandomToken();

struct EditGate {
    std::string token;
    int port = 0;
};

// Where a request goes once its Host, Origin and token have passed.
struct GateVerdict {
    int status = 0;        // 0: serve `file`; else the refusal's HTTP status
    std::string file;      // the path after "/TOKEN/" ("" asks for index.html)
};

// Decides on a request before anything is read: host and origin are the
// headers' values (null when absent), path the request path as received.
GateVerdict CheckRequest(const EditGate& gate, const std::string& path, const std::string* host,
                         const std::string* origin);

struct EditSession {
    std::map<std::string, AppFile> app;
    std::string presetPath;  // empty: nothing to load or save
    int port = 0;            // 0: any free port
};

// Binds 127.0.0.1, prints the URL as the first line of stdout, calls
// `started` with it (to open a browser), and serves until SIGINT or SIGTERM.
// Returns the exit status. Throws when the port cannot be bound.
int ServeEditor(const EditSession& session, const std::string& token, void (*started)(const std::string& url));
