// The X11 port's clipboard against other clients on the Xvfb server of the
// test fixture: xclip reading and writing each kind of target both ways and
// ten megabytes both ways (incremental from us, one large property from
// xclip), a Tk reader, several readers at once beside one that stalls, an
// owner that never answers or stalls mid-transfer, one that sends without
// end, MULTIPLE, a clipboard manager at exit, losing the selection to xclip,
// and the oru program itself reading another oru's clipboard.
#include "io/clipboard.h"
#include "view/backend/wl/clipboard.h"
#include "view/backend/wl/select.h"
#include "view/backend/wl/wl.h"

#include "tests/x11/xvfb_display.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

using namespace oru::wl;
using Bytes = std::vector<uint8_t>;
using Steady = std::chrono::steady_clock;

// Passed to posix_spawn so that the spawned oru inherits the DISPLAY set in SetUp.
extern char** environ;

namespace {

// Under ORU_XVFB_DIR, or /tmp when it is unset. The directory is created on each call, so any
// helper may call this first.
std::string scratch() {
    const char* dir = std::getenv("ORU_XVFB_DIR");
    std::string d = std::string(dir ? dir : "/tmp") + "/clipboard";
    std::system(("mkdir -p " + d).c_str());
    return d;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void write_file(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Text of `size` bytes in lines, with two-byte characters among them.
Bytes big_text(size_t size) {
    Bytes b;
    b.reserve(size);
    for (uint32_t i = 0; b.size() < size; ++i) {
        std::string line = "line " + std::to_string(i) + " \xC3\xA9t\xC3\xA9 " + std::to_string(i * 7919u % 1000) + "\n";
        b.insert(b.end(), line.begin(), line.end());
    }
    // The last line is cut to give exactly `size` bytes, and the final byte is set to a newline.
    b.resize(size);
    b.back() = '\n';
    return b;
}

// `status` is pclose's wait status, or -1 when popen failed, so 0 means the command exited with 0.
// `out` is all of its standard output.
struct Result {
    int status;
    std::string out;
};

// A shell command run on a thread of its own (the test pumps the port
// meanwhile): its exit status and standard output.
std::future<Result> start(const std::string& command) {
    // std::launch::async forces a new thread, so the command runs while the caller pumps the port.
    // A deferred task would start only at get(), after the serving loop.
    return std::async(std::launch::async, [command] {
        Result r{-1, {}};
        FILE* p = popen(command.c_str(), "r");
        if (!p) return r;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
        r.status = pclose(p);
        return r;
    });
}

// A second client of the server, on its own connection: an owner, a
// requestor or a clipboard manager, as each test needs.
struct Peer {
    Display* dpy;
    Window window = 0;
    Atom clipboard, targets, incr, utf8, property;
    // A 1x1 window that is never mapped. PropertyChangeMask lets next() see property changes on
    // it.
    explicit Peer(const std::string& display) : dpy(XOpenDisplay(display.c_str())) {
        window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(dpy, window, PropertyChangeMask);
        clipboard = XInternAtom(dpy, "CLIPBOARD", False);
        targets = XInternAtom(dpy, "TARGETS", False);
        incr = XInternAtom(dpy, "INCR", False);
        utf8 = XInternAtom(dpy, "UTF8_STRING", False);
        property = XInternAtom(dpy, "PEER_PROPERTY", False);
    }
    ~Peer() { XCloseDisplay(dpy); }
    Atom atom(const char* name) { return XInternAtom(dpy, name, False); }

    // The next event, waiting at most ms; false when none came.
    bool next(XEvent& e, int ms) {
        // Events Xlib has already buffered come first. The connection is polled only when none are
        // left, with whatever time remains.
        const auto end = Steady::now() + std::chrono::milliseconds(ms);
        while (!XPending(dpy)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
            if (left <= 0) return false;
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, int(left));
        }
        XNextEvent(dpy, &e);
        return true;
    }

    void own(Atom selection) {
        // XSync puts the ownership on the server before the caller goes on, so the port asking
        // next sees this owner.
        XSetSelectionOwner(dpy, selection, window, CurrentTime);
        XSync(dpy, False);
    }

    // Sends SelectionNotify to the requestor's window. Passing None as property tells the
    // requestor the request was refused.
    void reply(const XSelectionRequestEvent& r, Atom property) {
        XSelectionEvent s{};
        s.type = SelectionNotify;
        s.requestor = r.requestor;
        s.selection = r.selection;
        s.target = r.target;
        s.property = property;
        s.time = r.time;
        XSendEvent(dpy, r.requestor, False, 0, reinterpret_cast<XEvent*>(&s));
        XFlush(dpy);
    }

    // As requestor: asks the owner for target into our property and waits
    // for its answer; the property it names (None: refused, 0: no answer).
    Atom request(Atom selection, Atom target, int ms = 5000) {
        XConvertSelection(dpy, selection, target, property, window, CurrentTime);
        XFlush(dpy);
        XEvent e;
        // Any other events are dropped while waiting.
        while (next(e, ms))
            if (e.type == SelectionNotify) return e.xselection.property;
        return 0;
    }

    // Reads the whole property in one call. With format 32, Xlib hands back an array of long, so
    // each item takes sizeof(long) bytes; MultipleAnswersEachPair reads the atom pairs that way.
    Bytes property_bytes(Atom prop, Atom* type = nullptr) {
        Atom t;
        int f;
        unsigned long n, after;
        unsigned char* data = nullptr;
        Bytes out;
        if (XGetWindowProperty(dpy, window, prop, 0, 1 << 24, False, AnyPropertyType, &t, &f, &n, &after, &data) ==
                Success &&
            data) {
            const size_t unit = f == 32 ? sizeof(long) : size_t(f / 8);
            out.assign(data, data + n * unit);
        }
        if (data) XFree(data);
        if (type) *type = t;
        return out;
    }
};

class X11Clipboard : public ::testing::Test {
protected:
    std::string display;
    Clipboard* clip = nullptr;
    Display* checks = nullptr;  // our own view of the server, for the tests' checks
    // Taken at construction and put back in TearDown, because one test lowers the global
    // clip_read_limit.
    const size_t default_limit = clip_read_limit;

    // DISPLAY is set before open_port so the port connects to the fixture's Xvfb. `checks` is a
    // separate connection, so the tests can look at the server without going through the port.
    void SetUp() override {
        display = oru::test::xvfb_display();
        if (display.empty()) GTEST_SKIP() << "no Xvfb from the test fixture";
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("ORU_GUI");
        std::string error;
        auto port = open_port(error);
        ASSERT_TRUE(port) << error;
        init(std::move(port));
        clip = clipboard();
        ASSERT_TRUE(clip);
        checks = XOpenDisplay(display.c_str());
    }
    // Puts the limit back, then disowns while the port still runs, then closes the check
    // connection and shuts the port down.
    void TearDown() override {
        clip_read_limit = default_limit;
        if (clip) clip->disown();  // an xclip still owning it ends
        if (checks) XCloseDisplay(checks);
        if (running()) shutdown();
    }

    // Pumps the port until the command ends (60 s at most: a loaded machine runs the readers slowly); its result.
    Result serve(std::future<Result>& f) {
        const auto end = Steady::now() + std::chrono::seconds(60);
        Msg m;
        while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && Steady::now() < end) {
            while (peek_message(m, true)) {
            }
            pollfd p{port().fd(), POLLIN, 0};
            poll(&p, 1, 5);
        }
        EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << "the reader never ended";
        return f.get();
    }
    // Waits until another client owns the clipboard.
    bool owned_by_another() {
        Atom cb = XInternAtom(checks, "CLIPBOARD", False);
        for (int i = 0; i < 500; ++i) {
            Window w = XGetSelectionOwner(checks, cb);
            if (w != None && !clip->owned()) {
                Msg m;
                while (peek_message(m, true)) {
                }
                return true;
            }
            Msg m;
            while (peek_message(m, true)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Turns failures into marker strings, so tests can compare plain text.
    std::string fetched(const std::string& target) {
        Bytes b;
        const ClipStatus s = clip->fetch(target, b);
        if (s != ClipStatus::ok) return s == ClipStatus::empty ? "(empty)" : "(failed)";
        return std::string(b.begin(), b.end());
    }
    // Offers the bytes under a single target, built from the target name twice and a shared copy
    // of the bytes.
    bool own(const std::string& target, const Bytes& b) {
        return clip->own({{target, target, std::make_shared<const Bytes>(b)}});
    }
};

// A PNG of 3x2 pixels written by Python's zlib, not by our encoder: red,
// green, blue, then white, black and 10.20.30.
Bytes small_png() {
    // The script writes the PNG signature, then IHDR (3x2, bit depth 8, colour type 2 for RGB),
    // then IDAT of rows each led by filter byte 0, then IEND.
    const std::string path = scratch() + "/small.png";
    const std::string script =
        "import zlib, struct, sys\n"
        "rows = [bytes([255,0,0, 0,255,0, 0,0,255]), bytes([255,255,255, 0,0,0, 10,20,30])]\n"
        "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 3, 2, 8, 2, 0, 0, 0))\n"
        "png += chunk(b'IDAT', zlib.compress(b''.join(b'\\0' + r for r in rows))) + chunk(b'IEND', b'')\n"
        "open(sys.argv[1], 'wb').write(png)\n";
    write_file(scratch() + "/png.py", bytes_of(script));
    // A failing script is reported, but the file is still read, even if empty.
    EXPECT_EQ(std::system(("python3 " + scratch() + "/png.py " + path).c_str()), 0);
    return read_file(path);
}

TEST_F(X11Clipboard, XclipReadsAndWritesEachTarget) {
    const std::string dir = scratch();
    struct Case {
        const char* target;
        Bytes bytes;
    } cases[] = {
        {"UTF8_STRING", bytes_of("h\xC3\xA9llo\nworld")},
        {"text/uri-list", bytes_of("file:///tmp/a%20b\r\nfile:///tmp/c\r\n")},
        {"image/png", small_png()},
    };
    // Each case checks both ways: ours read by xclip, then xclip's read by us.
    for (const Case& c : cases) {
        ASSERT_TRUE(own(c.target, c.bytes)) << c.target;
        // xclip's request is answered only while serve pumps the port. `timeout` bounds the reader
        // if no answer comes.
        auto out = start(std::string("timeout 60 xclip -selection clipboard -o -t ") + c.target);
        const Result r = serve(out);
        EXPECT_EQ(r.status, 0) << c.target;
        EXPECT_EQ(bytes_of(r.out), c.bytes) << "ours to xclip, " << c.target;

        write_file(dir + "/in", c.bytes);
        ASSERT_EQ(std::system(("xclip -selection clipboard -i -t " + std::string(c.target) + " " + dir + "/in").c_str()),
                  0);
        // Until the port has seen xclip take over, targets() and fetch() could still read our own
        // offer.
        ASSERT_TRUE(owned_by_another());
        std::vector<std::string> targets;
        ASSERT_EQ(clip->targets(targets), ClipStatus::ok);
        EXPECT_NE(std::find(targets.begin(), targets.end(), c.target), targets.end());
        EXPECT_EQ(bytes_of(fetched(c.target)), c.bytes) << "xclip's to us, " << c.target;
    }
}

TEST_F(X11Clipboard, TenMegabytesBothWays) {
    const std::string dir = scratch();
    // 10 << 20 is 10485760 bytes.
    const Bytes text = big_text(10 << 20);
    write_file(dir + "/big", text);
    ASSERT_TRUE(own("UTF8_STRING", text));
    // Above the largest property a request carries: sent incrementally.
    auto out = start("timeout 60 xclip -selection clipboard -o > " + dir + "/out && cmp " + dir + "/big " + dir + "/out");
    EXPECT_EQ(serve(out).status, 0) << "ours to xclip";
    // xclip sets one property of 10 MB: read in pieces.
    ASSERT_EQ(std::system(("xclip -selection clipboard -i " + dir + "/big").c_str()), 0);
    ASSERT_TRUE(owned_by_another());
    Bytes got;
    ASSERT_EQ(clip->fetch("UTF8_STRING", got), ClipStatus::ok);
    EXPECT_TRUE(got == text) << "xclip's to us: " << got.size() << " bytes";
}

TEST_F(X11Clipboard, TkReaderGetsTenMegabytes) {
    const Bytes text = big_text(10 << 20);
    const std::string dir = scratch();
    write_file(dir + "/tk", text);
    // sha1sum's line ends in a newline, as does Python's print, so the two lines can be compared
    // whole.
    auto expected = start("sha1sum " + dir + "/tk | cut -d' ' -f1");
    ASSERT_TRUE(own("UTF8_STRING", text));
    auto tk = start(
        "timeout 60 python3 -c 'import tkinter, hashlib; r = tkinter.Tk(); r.withdraw(); "
        "t = r.clipboard_get().encode(); print(len(t), hashlib.sha1(t).hexdigest())'");
    // The Tk script prints "<length> <sha1>". `.encode()` turns Tk's string back into UTF-8, so
    // the length and hash match only if the two-byte characters survive.
    EXPECT_EQ(serve(tk).out, std::to_string(text.size()) + " " + expected.get().out);
}

TEST_F(X11Clipboard, SeveralReadersAtOnceBesideAStalledOne) {
    const std::string dir = scratch();
    // At 3 MiB the stalled reader below is offered an incremental transfer, as its final check
    // shows.
    const Bytes text = big_text(3 << 20);
    write_file(dir + "/several", text);
    ASSERT_TRUE(own("UTF8_STRING", text));
    // A reader that takes the size of an incremental transfer, then nothing.
    Peer stalled(display);
    // The stalled peer never reads the property nor deletes it, so its transfer never gets past
    // the INCR announcement. The three xclip readers must still finish while it hangs.
    XConvertSelection(stalled.dpy, stalled.clipboard, stalled.utf8, stalled.property, stalled.window, CurrentTime);
    XFlush(stalled.dpy);
    std::vector<std::future<Result>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(start("timeout 60 xclip -selection clipboard -o | cmp - " + dir + "/several"));
    for (auto& r : readers) EXPECT_EQ(serve(r).status, 0);
    XEvent e;
    bool told = false;
    // Drains events in 100 ms windows until the peer goes quiet.
    while (stalled.next(e, 100))
        if (e.type == SelectionNotify) told = true;
    Atom type = None;
    stalled.property_bytes(stalled.property, &type);
    EXPECT_TRUE(told);
    EXPECT_EQ(type, stalled.incr) << "the stalled reader was offered an incremental transfer";
}

TEST_F(X11Clipboard, AnOwnerThatNeverAnswersFailsInTime) {
    // `silent` owns the clipboard but never reads its events, so no request is answered. targets()
    // must give up close to clip_answer_ms: no earlier than 50 ms before it, and less than 500 ms
    // after.
    Peer silent(display);
    silent.own(silent.clipboard);
    const auto begun = Steady::now();
    std::vector<std::string> targets;
    EXPECT_EQ(clip->targets(targets), ClipStatus::failed);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - begun).count();
    EXPECT_GE(took, clip_answer_ms - 50);
    EXPECT_LT(took, clip_answer_ms + 500);
}

// An owner on a thread of its own: answers TARGETS with UTF8_STRING, and
// UTF8_STRING with an incremental transfer that stops after `chunks`
// chunks of 64 KiB (stalls), or never ends (chunks < 0).
void incremental_owner(Peer& p, std::atomic<bool>& stop, int chunks) {
    p.own(p.clipboard);
    // These remember the one transfer in progress; a later request replaces them.
    Window requestor = 0;
    Atom property = None;
    int sent = 0;
    const Bytes chunk(65536, 'x');
    XEvent e;
    while (!stop) {
        if (!p.next(e, 50)) continue;
        if (e.type == SelectionRequest) {
            const XSelectionRequestEvent r = e.xselectionrequest;
            if (r.target == p.targets) {
                const long list[] = {long(p.targets), long(p.utf8)};
                XChangeProperty(p.dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list), 2);
                p.reply(r, r.property);
            } else {
                // The owner's connection must see the requestor delete the property, which is the
                // requestor's call for the next chunk.
                XSelectInput(p.dpy, r.requestor, PropertyChangeMask);
                // Announces 1 MiB as the INCR size, although the endless case goes on sending past
                // it.
                const long size = 1 << 20;
                XChangeProperty(p.dpy, r.requestor, r.property, p.incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                requestor = r.requestor, property = r.property;
                p.reply(r, r.property);
            }
        } else if (e.type == PropertyNotify && e.xproperty.window == requestor && e.xproperty.atom == property &&
                   e.xproperty.state == PropertyDelete && (chunks < 0 || sent < chunks)) {
            XChangeProperty(p.dpy, requestor, property, p.utf8, 8, PropModeReplace, chunk.data(), int(chunk.size()));
            XFlush(p.dpy);
            ++sent;
        }
    }
}

TEST_F(X11Clipboard, IncrementalTransfersThatStallOrNeverEndFail) {
    struct Case {
        const char* what;
        int chunks;
        int64_t at_least_ms;
    } cases[] = {{"stalls after two chunks", 2, clip_incr_stall_ms}, {"never ends", -1, 0}};
    for (const Case& c : cases) {
        Peer owner(display);
        std::atomic<bool> stop{false};
        std::thread t(incremental_owner, std::ref(owner), std::ref(stop), c.chunks);
        // Waits for the owner thread's claim to reach the server, or the fetch could ask the
        // previous owner.
        while (XGetSelectionOwner(checks, XInternAtom(checks, "CLIPBOARD", False)) != owner.window)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // With 4 MiB, the endless owner passes the limit after 64 chunks of 64 KiB, so the fetch
        // fails soon. TearDown puts the old value back.
        clip_read_limit = 4 << 20;
        const auto begun = Steady::now();
        EXPECT_EQ(fetched("UTF8_STRING"), "(failed)") << c.what;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - begun).count();
        EXPECT_GE(took, c.at_least_ms - 50) << c.what;
        EXPECT_LT(took, c.at_least_ms + 3000) << c.what;
        // The owner loop sees `stop` within its 50 ms wait. The join must come before `owner` is
        // destroyed at the end of the iteration.
        stop = true;
        t.join();
    }
}

TEST_F(X11Clipboard, MultipleAnswersEachPair) {
    ASSERT_TRUE(own("UTF8_STRING", bytes_of("both")));
    Peer reader(display);
    const Atom first = reader.atom("FIRST"), second = reader.atom("SECOND"), multiple = reader.atom("MULTIPLE");
    // Two pairs, each a target and then the property for it: UTF8_STRING into FIRST, and
    // image/x-none, which we do not offer, into SECOND.
    const long pairs[] = {long(reader.utf8), long(first), long(reader.atom("image/x-none")), long(second)};
    XChangeProperty(reader.dpy, reader.window, reader.property, reader.atom("ATOM_PAIR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs), 4);
    // The request runs on another thread because the port answers only while this thread drains
    // its messages.
    auto asked = std::async(std::launch::async, [&] { return reader.request(reader.clipboard, multiple); });
    Msg m;
    while (asked.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        while (peek_message(m, true)) {
        }
    EXPECT_EQ(asked.get(), reader.property);
    EXPECT_EQ(reader.property_bytes(first), bytes_of("both"));
    const Bytes answered = reader.property_bytes(reader.property);
    // The answer holds the same four atoms as longs: back[1] and back[3] are the property halves
    // of the pairs.
    ASSERT_EQ(answered.size(), 4 * sizeof(long));
    long back[4];
    std::memcpy(back, answered.data(), sizeof back);
    EXPECT_EQ(Atom(back[1]), first);
    EXPECT_EQ(Atom(back[3]), Atom(None)) << "the target we do not offer";
}

TEST_F(X11Clipboard, AClipboardManagerGetsACopyAtExit) {
    ASSERT_TRUE(own("UTF8_STRING", bytes_of("kept after exit")));
    Peer manager(display);
    const Atom manager_selection = manager.atom("CLIPBOARD_MANAGER"), save = manager.atom("SAVE_TARGETS");
    manager.own(manager_selection);
    std::string saved;
    // The manager waits up to 3 s for each event until SAVE_TARGETS arrives. This thread pumps
    // nothing while hand_over runs, so the manager's UTF8_STRING request can only be answered
    // inside hand_over.
    std::thread t([&] {
        XEvent e;
        while (manager.next(e, 3000)) {
            if (e.type != SelectionRequest || e.xselectionrequest.target != save) continue;
            const XSelectionRequestEvent r = e.xselectionrequest;
            // Keeps the content, then tells the owner it may go.
            if (manager.request(manager.clipboard, manager.utf8) == manager.property) {
                const Bytes b = manager.property_bytes(manager.property);
                saved.assign(b.begin(), b.end());
            }
            // Replying with the request's own property, not None, reports the save as done. The
            // thread then ends after this one request.
            manager.reply(r, r.property);
            return;
        }
    });
    clip->hand_over();
    t.join();
    EXPECT_EQ(saved, "kept after exit");
}

TEST_F(X11Clipboard, XclipTakingTheClipboardDropsOurs) {
    ASSERT_TRUE(own("UTF8_STRING", bytes_of("ours")));
    // While we own the clipboard, fetch reads our own offer.
    EXPECT_EQ(fetched("UTF8_STRING"), "ours");
    ASSERT_EQ(std::system("printf theirs | xclip -selection clipboard -i"), 0);
    ASSERT_TRUE(owned_by_another());
    EXPECT_FALSE(clip->owned());
    EXPECT_EQ(fetched("UTF8_STRING"), "theirs");
    // disown succeeds while xclip owns the clipboard. Afterwards nobody owns it, so fetch reports
    // empty.
    EXPECT_TRUE(clip->disown());
    EXPECT_EQ(fetched("UTF8_STRING"), "(empty)");
}

// The oru program: one process writes and serves from its event loop,
// another reads; then oru reads what xclip offers in each form.
TEST_F(X11Clipboard, OruProcessesReadAndWrite) {
    const std::string dir = scratch();
    write_file(dir + "/writer.oru", bytes_of("Oru []\n"
                                             "print write-clipboard \"from the first oru\"\n"
                                             "system/view/platform/init\n"
                                             "system/view/platform/do-event-loop false\n"));
    write_file(dir + "/reader.oru", bytes_of("Oru []\n"
                                             "r: read-clipboard\n"
                                             "either image? r [print [r/size r/1 r/6]] [print mold r]\n"));
    pid_t writer = 0;
    const char* argv[] = {ORU_EXE, "writer.oru", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The writer runs in `dir` so that "writer.oru" resolves. Its standard output goes to
    // /dev/null, so its print does not mix with the test's output.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&writer, ORU_EXE, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The writer is another client, so this returns once it has taken the clipboard.
    ASSERT_TRUE(owned_by_another());
    const std::string read = "cd " + dir + " && timeout 60 " + ORU_EXE + " reader.oru";
    auto first = start(read);
    // get() waits without pumping the port. The writer process serves the request, not us.
    EXPECT_EQ(first.get().out, "\"from the first oru\"\n");
    // The writer is reaped before the cases, so xclip's offers are not raced by it.
    kill(writer, SIGTERM);
    waitpid(writer, nullptr, 0);

    struct Case {
        const char* target;
        Bytes bytes;
        const char* printed;
    } cases[] = {
        {"text/uri-list", bytes_of("file:///tmp/a%20b\r\nfile:///tmp/c\r\n"), "[%\"/tmp/a b\" %/tmp/c]\n"},
        {"image/png", small_png(), "3x2 255.0.0.0 10.20.30.0\n"},
        {"UTF8_STRING", bytes_of("plain"), "\"plain\"\n"},
    };
    for (const Case& c : cases) {
        write_file(dir + "/in", c.bytes);
        // Each xclip takes the clipboard over from the one before, and the reader spawned next
        // reads that offer.
        ASSERT_EQ(std::system(("xclip -selection clipboard -i -t " + std::string(c.target) + " " + dir + "/in").c_str()),
                  0);
        auto r = start(read);
        EXPECT_EQ(r.get().out, c.printed) << c.target;
    }
}

}  // namespace
