// `stereq edit` as a browser or an attacker meets it: the real program on a
// scratch app folder and preset, spoken to in raw HTTP over a socket (so
// paths such as "/../" and foreign Host headers reach it unaltered).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The preset text SetUp writes. Tests compare the file and the served body with it byte for byte,
// so a changed line ending or number would show.
const char* const Preset = "Preamp: -2 dB\nFilter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1.41\n";

// Reads in binary mode so the comparisons see the exact bytes. A missing or empty file gives an
// empty string, so a failed save shows up as a failed comparison.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the text is
// on disk before a server starts.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A reply split at its blank line. Status stays 0 when nothing could be read or the answer does
// not begin as HTTP/1.1, and 0 matches no status the tests expect.
struct Reply {
    int status = 0;
    std::string head, body;
};

// One stereq edit process; stopped by its pid whatever the test's outcome.
class EditServer {
public:
    // Starts the program with its standard output on a pipe and waits for the first line, from
    // which port and token are taken. Failure does not throw: the token stays empty, so each test
    // asserts on Token() before it sends anything.
    EditServer(const std::string& dir, const std::vector<std::string>& extra) {
        int out[2];
        if (pipe(out) != 0) return;
        std::vector<std::string> args = {STEREQ_TOOL_PATH, "edit"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--app", dir + "/app", "--no-browser"});
        pid_ = fork();
        if (pid_ == 0) {
            // The child's standard output becomes the pipe, which is how the parent learns an
            // address it did not choose.
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv;
            // execv wants writable char pointers and a closing null. The pointers lead into args,
            // which must therefore stay unchanged until the call.
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit leaves without running the test program's exit
            // handlers or flushing its copied buffers a second time.
            _exit(127);
        }
        // The parent must drop its write end, or read would never report end of file after the
        // child exits and the loop would run to its deadline.
        close(out[1]);
        out_ = out[0];
        // The address must come at once, as the first line.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (firstLine_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            // Waits at most 100 ms at a time so that the deadline is checked even if the child
            // prints nothing.
            if (poll(&p, 1, 100) <= 0) continue;
            char c[256];
            const ssize_t n = read(out_, c, sizeof c);
            if (n <= 0) break;
            firstLine_.append(c, static_cast<size_t>(n));
        }
        firstLine_ = firstLine_.substr(0, firstLine_.find('\n'));
        const std::string prefix = "http://127.0.0.1:";
        if (firstLine_.compare(0, prefix.size(), prefix) != 0) return;
        port_ = std::atoi(firstLine_.c_str() + prefix.size());
        const size_t slash = firstLine_.find('/', prefix.size());
        const size_t end = firstLine_.find('/', slash + 1);
        if (slash != std::string::npos && end != std::string::npos) token_ = firstLine_.substr(slash + 1, end - slash - 1);
    }
    ~EditServer() {
        // Skipped when no child was started or Interrupt has already reaped it; its number might
        // by then belong to another process. SIGKILL cannot be ignored, so the waitpid after it
        // returns.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    // SIGINT, as Ctrl-C sends: the exit status.
    int Interrupt() {
        // Needs a running child, which the tests establish by asserting on the token first.
        kill(pid_, SIGINT);
        int status = 0;
        // Polls for up to 200 times 20 ms, about 4 seconds. The result is the exit status, -1 if a
        // signal ended the program, or -2 if it is still running; then pid_ is kept and the
        // destructor kills it.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(20000);
        }
        return -2;
    }
    const std::string& FirstLine() const { return firstLine_; }
    const std::string& Token() const { return token_; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

    // Sends the request as it stands and reads the reply to the end.
    Reply Send(const std::string& request) const {
        Reply r;
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A silent server ends the read after 5 seconds with whatever has arrived, so a test fails
        // rather than hangs.
        timeval tv{5, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(s);
            return r;
        }
        for (size_t done = 0; done < request.size();) {
            // A server may refuse and close before the whole request is sent. MSG_NOSIGNAL turns
            // the resulting SIGPIPE, which would end the test program, into an error, and the
            // reply is still read.
            const ssize_t n = send(s, request.data() + done, request.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Read to the end of the reply's body: a server that stopped reading
        // an oversized request may keep the connection open.
        std::string all;
        char buf[65536];
        size_t split = std::string::npos;
        for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) {
            all.append(buf, static_cast<size_t>(n));
            split = all.find("\r\n\r\n");
            const size_t length = all.find("Content-Length: ");
            // The length counts only if it stands before the blank line, so the same words in a
            // body are not taken for the header. With the blank line at 100 and "Content-Length:
            // 36", whose digits start 16 characters in, reading stops at 100 + 4 + 36 = 140 bytes.
            // Without the header it goes on until close or timeout.
            if (split != std::string::npos && length != std::string::npos && length < split &&
                all.size() >= split + 4 + std::strtoul(all.c_str() + length + 16, nullptr, 10)) {
                break;
            }
        }
        close(s);
        // With no blank line split is npos, so everything received counts as head and the body is
        // empty.
        r.head = all.substr(0, split);
        r.body = split == std::string::npos ? "" : all.substr(split + 4);
        if (all.compare(0, 9, "HTTP/1.1 ") == 0) r.status = std::atoi(all.c_str() + 9);
        return r;
    }
    // Extra headers go between Host and Connection, so each must bring its own "\r\n".
    Reply Get(const std::string& path, const std::string& headers = "") const {
        return Send("GET " + path + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + headers + "Connection: close\r\n\r\n");
    }
    // Sends the server's own address as Origin, as its page would. Requests with another Origin or
    // none are written out by hand and go through Send.
    Reply Put(const std::string& path, const std::string& body) const {
        return Send("PUT " + path + " HTTP/1.1\r\nHost: " + Host() + "\r\nOrigin: http://" + Host() +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }

private:
    // -1 means there is no child to signal or reap.
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string firstLine_, token_;
};

class EditServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per test name, so tests do not meet each other's files. It is cleared before
        // the test, not after, and so can be inspected after a failure.
        dir_ = std::string(STEREQ_TEST_SCRATCH) + "/edit-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/app/lib' '" + dir_ + "/presets'").c_str());
        WriteAll(dir_ + "/app/index.html", "<!doctype html><title>editor</title>");
        WriteAll(dir_ + "/app/lib/engine.js", "export {};");
        // Lies beside the app folder, not in it. Its text is the mark the refusal test looks for
        // in replies.
        WriteAll(dir_ + "/secret.txt", "not for the browser");
        // Two links inside the app: leak.txt leads out of it, while alias.js has a relative
        // target, resolved from the app folder, and stays in.
        symlink((dir_ + "/secret.txt").c_str(), (dir_ + "/app/leak.txt").c_str());
        symlink("lib/engine.js", (dir_ + "/app/alias.js").c_str());
        // The space in the name makes the percent-encoding of the preset name header visible.
        preset_ = dir_ + "/presets/HD 600.txt";
        WriteAll(preset_, Preset);
    }
    std::string dir_, preset_;
};

TEST_F(EditServerTest, PrintsItsAddressWithATokenAndServesTheApp) {
    EditServer s(dir_, {preset_});
    // An assertion that stops the test, since every path below is built from the token.
    ASSERT_GE(s.Token().size(), 16u) << s.FirstLine();
    EXPECT_EQ(s.FirstLine(), "http://" + s.Host() + "/" + s.Token() + "/?edit");
    const Reply index = s.Get("/" + s.Token() + "/?edit");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<!doctype html><title>editor</title>");
    EXPECT_NE(index.head.find("Content-Type: text/html"), std::string::npos);
    EXPECT_EQ(s.Get("/" + s.Token() + "/lib/engine.js").status, 200);
    // A link that stays inside the app is one of its files.
    EXPECT_EQ(s.Get("/" + s.Token() + "/alias.js").body, "export {};");
    const Reply preset = s.Get("/" + s.Token() + "/preset");
    EXPECT_EQ(preset.status, 200);
    EXPECT_EQ(preset.body, Preset);
    EXPECT_NE(preset.head.find("X-Stereq-Preset-Name: HD%20600.txt"), std::string::npos) << preset.head;
    EXPECT_EQ(s.Interrupt(), 0);
}

TEST_F(EditServerTest, RefusesRequestsWithoutTheTokenFromElsewhereOrOutsideTheApp) {
    EditServer s(dir_, {preset_});
    ASSERT_FALSE(s.Token().empty()) << s.FirstLine();
    const std::string t = "/" + s.Token();
    std::string wrong = s.Token();
    // Changes one character and keeps the length, so only a comparison of the content can tell the
    // two apart.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    // Keeps the colon, as in ":8080", ready to follow another host name.
    const std::string port = s.Host().substr(s.Host().find(':'));
    struct Case {
        const char* what;
        std::string request;
        int status;
        std::string body = "";
    };
    // Requests lack their final blank line, which the loop adds. The expected statuses show which
    // check answers: 403 for a wrong token, Host or Origin, 404 for a path that leads out of the
    // app although the token is right, 405 for a method the path does not take.
    const Case cases[] = {
        {"no token", "GET /index.html HTTP/1.1\r\nHost: " + s.Host() + "\r\n", 403},
        {"no token, preset", "GET /preset HTTP/1.1\r\nHost: " + s.Host() + "\r\n", 403},
        {"another token", "GET /" + wrong + "/index.html HTTP/1.1\r\nHost: " + s.Host() + "\r\n", 403},
        {"token cut short", "GET " + t.substr(0, t.size() - 1) + "/ HTTP/1.1\r\nHost: " + s.Host() + "\r\n", 403},
        {"token in the query only", "GET /index.html?" + s.Token() + " HTTP/1.1\r\nHost: " + s.Host() + "\r\n", 403},
        {"parent folder", "GET " + t + "/../secret.txt HTTP/1.1\r\nHost: " + s.Host() + "\r\n", 404},
        {"parent folder, deeper", "GET " + t + "/lib/../../../../../etc/passwd HTTP/1.1\r\nHost: " + s.Host() + "\r\n", 404},
        {"parent folder, encoded", "GET " + t + "/%2e%2e/secret.txt HTTP/1.1\r\nHost: " + s.Host() + "\r\n", 404},
        {"absolute path", "GET " + t + "//etc/passwd HTTP/1.1\r\nHost: " + s.Host() + "\r\n", 404},
        {"link out of the app", "GET " + t + "/leak.txt HTTP/1.1\r\nHost: " + s.Host() + "\r\n", 404},
        {"foreign Host", "GET " + t + "/ HTTP/1.1\r\nHost: attacker.example" + port + "\r\n", 403},
        {"Host without the port", "GET " + t + "/ HTTP/1.1\r\nHost: 127.0.0.1\r\n", 403},
        {"no Host", "GET " + t + "/ HTTP/1.0\r\n", 403},
        {"foreign Origin", "GET " + t + "/ HTTP/1.1\r\nHost: " + s.Host() + "\r\nOrigin: http://attacker.example\r\n", 403},
        {"opaque Origin", "GET " + t + "/ HTTP/1.1\r\nHost: " + s.Host() + "\r\nOrigin: null\r\n", 403},
        {"foreign Origin saving",
         "PUT " + t + "/preset HTTP/1.1\r\nHost: " + s.Host() + "\r\nOrigin: http://attacker.example\r\nContent-Length: 5\r\n",
         403, "Gain:"},
        {"writing an app file", "PUT " + t + "/index.html HTTP/1.1\r\nHost: " + s.Host() + "\r\nContent-Length: 1\r\n", 405, "x"},
        {"deleting the preset", "DELETE " + t + "/preset HTTP/1.1\r\nHost: " + s.Host() + "\r\n", 405},
    };
    for (const Case& c : cases) {
        const Reply r = s.Send(c.request + "Connection: close\r\n\r\n" + c.body);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.head;
        // The status alone would not show a refusal that still carries the content, so the body is
        // searched for the outside file, a passwd entry and the editor page.
        EXPECT_EQ(r.body.find("not for the browser"), std::string::npos) << c.what;
        EXPECT_EQ(r.body.find("root:"), std::string::npos) << c.what;
        EXPECT_EQ(r.body.find("<title>"), std::string::npos) << c.what;
    }
    // An oversized request line or header is refused and the server goes on.
    EXPECT_GE(s.Get(t + "/" + std::string(20000, 'a')).status, 400);
    EXPECT_GE(s.Get(t + "/", "X-Big: " + std::string(20000, 'b') + "\r\n").status, 400);
    // This server's own Origin passes, under either name.
    EXPECT_EQ(s.Get(t + "/", "Origin: http://" + s.Host() + "\r\n").status, 200);
    EXPECT_EQ(s.Send("GET " + t + "/ HTTP/1.1\r\nHost: localhost" + port + "\r\nConnection: close\r\n\r\n").status, 200);
    // Neither the PUT nor the DELETE above may have touched the preset.
    EXPECT_EQ(ReadAll(preset_), Preset);
    EXPECT_EQ(s.Interrupt(), 0);
}

TEST_F(EditServerTest, SavesWhatTheLibraryReadsInThePresetsOwnFormatAndRefusesTheRest) {
    // A CamillaDSP file is written back as CamillaDSP.
    const std::string yml = dir_ + "/presets/room.yml";
    WriteAll(yml, "filters:\n  f1:\n    type: Biquad\n    parameters:\n      type: Peaking\n      freq: 100\n"
                  "      gain: -4\n      q: 2\npipeline:\n  - type: Filter\n    channel: 0\n    names: [f1]\n"
                  "  - type: Filter\n    channel: 1\n    names: [f1]\n");
    const std::string before = ReadAll(yml);
    EditServer s(dir_, {yml});
    ASSERT_FALSE(s.Token().empty()) << s.FirstLine();
    const std::string t = "/" + s.Token();
    EXPECT_NE(s.Get(t + "/preset").head.find("X-Stereq-Preset-Format: camilladsp"), std::string::npos);

    const Reply bad = s.Put(t + "/preset", "Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q\n");
    EXPECT_EQ(bad.status, 422);
    EXPECT_NE(bad.body.find(":1:"), std::string::npos) << "the line of the fault: " << bad.body;
    // 2 << 20 is 2,097,152 bytes, all of one comment character, so size and not syntax is what
    // gets it refused.
    std::string big(2 << 20, '#');
    EXPECT_EQ(s.Put(t + "/preset", big).status, 413);
    // Both refusals must leave the file byte for byte as it was.
    EXPECT_EQ(ReadAll(yml), before);

    // Sent in the text format, yet expected in the file as YAML keys: the preamp becomes a gain of
    // -1.5 beside the filter's 2.25.
    const Reply ok = s.Put(t + "/preset?rate=44100", "Preamp: -1.5 dB\nFilter 1: ON PK Fc 250 Hz Gain 2.25 dB Q 0.9\n");
    EXPECT_EQ(ok.status, 200) << ok.body;
    const std::string saved = ReadAll(yml);
    EXPECT_NE(saved.find("type: Peaking"), std::string::npos) << saved;
    EXPECT_NE(saved.find("freq: 250"), std::string::npos) << saved;
    EXPECT_NE(saved.find("gain: 2.25"), std::string::npos) << saved;
    EXPECT_NE(saved.find("gain: -1.5"), std::string::npos) << saved;
    // Through a temporary file and a rename: nothing else left beside it.
    EXPECT_EQ(std::system(("test $(ls -A '" + dir_ + "/presets' | wc -l) -eq 2").c_str()), 0);
    EXPECT_EQ(s.Get(t + "/preset").body, saved);
    EXPECT_EQ(s.Interrupt(), 0);
}

TEST_F(EditServerTest, APresetNotYetThereIsCreatedOnSaveAndNoPresetCannotBeSaved) {
    const std::string fresh = dir_ + "/presets/new.txt";
    {
        EditServer s(dir_, {fresh});
        ASSERT_FALSE(s.Token().empty()) << s.FirstLine();
        // A named preset without a file answers 204 rather than an error, and the first save
        // creates it.
        EXPECT_EQ(s.Get("/" + s.Token() + "/preset").status, 204);
        EXPECT_EQ(s.Put("/" + s.Token() + "/preset", "Filter 1: ON LSC Fc 105 Hz Gain 4 dB Q 0.7\n").status, 200);
        // The frequency comes back as 105.0000, so the file holds the program's own rendering and
        // not the bytes that were sent.
        EXPECT_NE(ReadAll(fresh).find("Filter 1: ON LSC Fc 105.0000 Hz Gain 4 dB Q 0.7"), std::string::npos)
            << ReadAll(fresh);
        EXPECT_EQ(s.Interrupt(), 0);
    }
    // Started without a preset path. Reading gives 204 as above; only saving tells the cases
    // apart, with 409 because there is no file to write to.
    EditServer s(dir_, {});
    ASSERT_FALSE(s.Token().empty()) << s.FirstLine();
    EXPECT_EQ(s.Get("/" + s.Token() + "/preset").status, 204);
    EXPECT_EQ(s.Put("/" + s.Token() + "/preset", "Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1\n").status, 409);
    EXPECT_EQ(s.Interrupt(), 0);
}

TEST_F(EditServerTest, WithoutAnEditorBesideItSaysHowToGetOne) {
    // The program copied where no editor lies beside it (nor in ../share).
    const std::string bin = dir_ + "/bin";
    ASSERT_EQ(std::system(("mkdir -p '" + bin + "' && cp '" STEREQ_TOOL_PATH "' '" + bin + "/stereq'").c_str()), 0);
    const std::string out = dir_ + "/out.txt";
    // Run without --app, so the program has to look for the editor itself. Both output streams go
    // to the file, whichever carries the message.
    const int status = std::system(("'" + bin + "/stereq' edit --no-browser >'" + out + "' 2>&1").c_str());
    // system returns a wait status, from which the exit code has to be extracted.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ReadAll(out).find("emscripten"), std::string::npos) << ReadAll(out);
}

}  // namespace
