// The CLIPBOARD selection of X11 for the window layer's port. One hidden
// window, made when the port opens and never mapped, owns the selection and
// requests every transfer, so the clipboard needs no window of a face.
//
// As owner: our offer is kept until another client takes the selection
// (SelectionClear). Requests are answered from the port's pump and from
// inside our own waits: TARGETS, TIMESTAMP and MULTIPLE always, every
// offered target with its bytes; above the largest property one request may
// carry (XMaxRequestSize x 4 - 1024 bytes) incrementally (INCR), in chunks
// of that size, to several requestors at once. A requestor that vanishes or
// leaves a chunk untaken for five seconds is dropped.
//
// As reader: TARGETS first, then the target wanted; each answer is awaited
// at most a second, an incremental transfer at most two seconds between
// chunks, and large properties are read in pieces. While waiting only the
// selection events and the property events of our transfers are taken from
// the queue: every other event stays queued for the port, so no window
// procedure and no language code runs inside a read.
#include "view/backend/wl/clipboard_x11.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <poll.h>

namespace oru::wl::x11 {

namespace {

using Bytes = std::vector<uint8_t>;

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// X times are 32-bit milliseconds that wrap: a is at or after b.
bool not_before(Time a, Time b) { return int32_t(uint32_t(a) - uint32_t(b)) >= 0; }

// Frees what Xlib returned.
struct XData {
    unsigned char* p = nullptr;
    ~XData() {
        if (p) XFree(p);
    }
};

// An incremental transfer of ours to a requestor.
struct Outgoing {
    Window requestor;
    Atom property, type;
    std::shared_ptr<const Bytes> bytes;
    size_t sent;
    int64_t deadline;  // dropped when the requestor has not taken the last chunk by then
};

// Property pieces read per request: 4 MiB.
constexpr long piece_longs = 1 << 20;

class Selections final : public SelectionClipboard {
public:
    Selections(Display* d, Window root) : dpy(d) {
        window = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(dpy, window, PropertyChangeMask);
        const char* names[] = {"CLIPBOARD",         "TARGETS",      "TIMESTAMP",      "MULTIPLE",  "INCR",
                               "ATOM_PAIR",         "CLIPBOARD_MANAGER", "SAVE_TARGETS", "_ORU_CLIPBOARD",
                               "_ORU_CLIPBOARD_TIME"};
        Atom a[10];
        XInternAtoms(dpy, const_cast<char**>(names), 10, False, a);
        clipboard = a[0], targets_atom = a[1], timestamp = a[2], multiple = a[3], incr = a[4], atom_pair = a[5];
        manager = a[6], save_targets = a[7], transfer = a[8], time_atom = a[9];
        chunk = size_t(XMaxRequestSize(dpy)) * 4 - 1024;
    }

    ~Selections() override {
        for (const Outgoing& o : outgoing) XSelectInput(dpy, o.requestor, NoEventMask);
        XDestroyWindow(dpy, window);
        XFlush(dpy);
    }

    bool owned() const override { return owning; }

    bool own(std::vector<ClipTarget> o) override {
        const Time t = server_time();
        XSetSelectionOwner(dpy, clipboard, window, t);
        if (XGetSelectionOwner(dpy, clipboard) != window) {
            drop_offer();
            return false;
        }
        offer = std::move(o);
        offer_atoms.clear();
        for (const ClipTarget& c : offer) offer_atoms.push_back(atom(c.target));
        owning = true;
        owned_at = t;
        return true;
    }

    bool disown() override {
        XSetSelectionOwner(dpy, clipboard, None, server_time());
        XFlush(dpy);
        drop_offer();
        return true;
    }

    ClipStatus targets(std::vector<std::string>& out) override {
        out.clear();
        catch_up();
        if (owning) {
            out = {"TARGETS", "TIMESTAMP", "MULTIPLE"};
            for (const ClipTarget& c : offer) out.push_back(c.target);
            return ClipStatus::ok;
        }
        if (XGetSelectionOwner(dpy, clipboard) == None) return ClipStatus::empty;
        Bytes list;
        Atom type = None;
        int format = 0;
        const ClipStatus s = convert(targets_atom, list, type, format);
        if (s != ClipStatus::ok) return s;
        std::vector<Atom> atoms;
        if (format == 32)
            for (size_t i = 0; i + 4 <= list.size(); i += 4) {
                uint32_t v;
                std::memcpy(&v, list.data() + i, 4);
                if (v != None) atoms.push_back(Atom(v));
            }
        if (atoms.empty()) return ClipStatus::ok;
        std::vector<char*> names(atoms.size(), nullptr);
        if (XGetAtomNames(dpy, atoms.data(), int(atoms.size()), names.data())) {
            for (char* n : names) out.emplace_back(n ? n : "");
        }
        for (char* n : names)
            if (n) XFree(n);
        return ClipStatus::ok;
    }

    ClipStatus fetch(const std::string& target, std::vector<uint8_t>& out) override {
        out.clear();
        catch_up();
        if (owning) {
            for (const ClipTarget& c : offer)
                if (c.target == target && c.bytes) {
                    out = *c.bytes;
                    return ClipStatus::ok;
                }
            return ClipStatus::failed;
        }
        if (XGetSelectionOwner(dpy, clipboard) == None) return ClipStatus::empty;
        Atom type = None;
        int format = 0;
        return convert(atom(target), out, type, format);
    }

    void hand_over() override {
        catch_up();
        if (!owning || XGetSelectionOwner(dpy, manager) == None) return;
        // The targets to keep, in a property of ours the manager reads.
        std::vector<long> list;
        for (Atom a : offer_atoms) list.push_back(long(a));
        XChangeProperty(dpy, window, transfer, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
        XConvertSelection(dpy, manager, save_targets, transfer, window, owned_at);
        wait_for(now_ms() + clip_manager_ms, [&](XEvent& e) {
            return e.type == SelectionNotify && e.xselection.selection == manager;
        });
    }

    bool handle(XEvent& e) override {
        expire();
        switch (e.type) {
        case SelectionRequest:
            if (e.xselectionrequest.owner != window) return false;
            answer(e.xselectionrequest);
            return true;
        case SelectionClear:
            if (e.xselectionclear.window != window) return false;
            if (e.xselectionclear.selection == clipboard) drop_offer();
            return true;
        case SelectionNotify:
            // A reply that came after its wait ended.
            return e.xselection.requestor == window;
        case PropertyNotify:
            if (e.xproperty.window == window) return true;
            if (e.xproperty.state == PropertyDelete && next_chunk(e.xproperty.window, e.xproperty.atom)) return true;
            return sending_to(e.xproperty.window);
        case DestroyNotify:
            // The port may watch the window too: it sees the event as well.
            std::erase_if(outgoing, [&](const Outgoing& o) { return o.requestor == e.xdestroywindow.window; });
            return false;
        default: return false;
        }
    }

private:
    Display* dpy;
    Window window = 0;
    Atom clipboard, targets_atom, timestamp, multiple, incr, atom_pair, manager, save_targets, transfer, time_atom;
    size_t chunk = 0;
    std::map<std::string, Atom> atoms;
    bool owning = false;
    Time owned_at = CurrentTime;
    std::vector<ClipTarget> offer;
    std::vector<Atom> offer_atoms;  // offer's targets, in order
    std::vector<Outgoing> outgoing;

    Atom atom(const std::string& name) {
        auto it = atoms.find(name);
        if (it != atoms.end()) return it->second;
        const Atom a = XInternAtom(dpy, name.c_str(), False);
        atoms.emplace(name, a);
        return a;
    }

    void drop_offer() {
        owning = false;
        offer.clear();
        offer_atoms.clear();
    }

    bool sending_to(Window w) const {
        return std::any_of(outgoing.begin(), outgoing.end(), [&](const Outgoing& o) { return o.requestor == w; });
    }

    // The events a wait takes; the rest stay queued for the port.
    static Bool mine(Display*, XEvent* e, XPointer self) {
        const auto* s = reinterpret_cast<const Selections*>(self);
        switch (e->type) {
        case SelectionRequest: return e->xselectionrequest.owner == s->window;
        case SelectionClear: return e->xselectionclear.window == s->window;
        case SelectionNotify: return e->xselection.requestor == s->window;
        case PropertyNotify: return e->xproperty.window == s->window || s->sending_to(e->xproperty.window);
        case DestroyNotify: return s->sending_to(e->xdestroywindow.window);
        default: return False;
        }
    }

    // Takes the clipboard's events until `done` answers true for one (true)
    // or the deadline passes (false); the events `done` leaves are handled
    // as the pump would handle them.
    template <class Done>
    bool wait_for(int64_t deadline, Done done) {
        for (;;) {
            XEvent e;
            // Reads what the server sent and flushes our requests first.
            while (XCheckIfEvent(dpy, &e, mine, reinterpret_cast<XPointer>(this))) {
                if (done(e)) return true;
                handle(e);
            }
            const int64_t left = deadline - now_ms();
            if (left <= 0) return false;
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            if (poll(&p, 1, int(std::min<int64_t>(left, 1000))) < 0 && errno != EINTR) return false;
            XEventsQueued(dpy, QueuedAfterReading);
        }
    }

    // Handles the clipboard's events that have arrived, so that a read sees
    // a SelectionClear the pump has not taken yet.
    void catch_up() {
        XEvent e;
        while (XCheckIfEvent(dpy, &e, mine, reinterpret_cast<XPointer>(this))) handle(e);
    }

    // A time of the server's clock: the time stamp of a property change
    // (an empty append) to our window. CurrentTime when none comes.
    Time server_time() {
        static const unsigned char nothing = 0;
        XChangeProperty(dpy, window, time_atom, XA_STRING, 8, PropModeAppend, &nothing, 0);
        Time t = CurrentTime;
        wait_for(now_ms() + clip_answer_ms, [&](XEvent& e) {
            if (e.type != PropertyNotify || e.xproperty.window != window || e.xproperty.atom != time_atom) return false;
            t = e.xproperty.time;
            return true;
        });
        return t;
    }

    // --- Reading --------------------------------------------------------------

    // Appends a property's value to out, in pieces, then deletes it. Items
    // of format 32 are kept as 32-bit words. False when the server refused
    // or the value passes the read limit; type None when there was none.
    bool read_property(Window w, Atom prop, Bytes& out, Atom& type, int& format) {
        type = None;
        long offset = 0;
        for (;;) {
            XData data;
            Atom t = None;
            int f = 0;
            unsigned long n = 0, after = 0;
            if (XGetWindowProperty(dpy, w, prop, offset, piece_longs, False, AnyPropertyType, &t, &f, &n, &after,
                                   &data.p) != Success)
                return false;
            if (t == None) return true;
            type = t;
            format = f;
            const size_t unit = f == 32 ? 4 : f == 16 ? 2 : 1;
            const size_t bytes = n * unit;
            if (bytes > clip_read_limit || out.size() > clip_read_limit - bytes) return false;
            if (f == 32) {
                const long* items = reinterpret_cast<const long*>(data.p);
                for (unsigned long i = 0; i < n; ++i) {
                    const uint32_t v = uint32_t(items[i]);
                    const auto* b = reinterpret_cast<const uint8_t*>(&v);
                    out.insert(out.end(), b, b + 4);
                }
            } else if (f == 16) {
                const short* items = reinterpret_cast<const short*>(data.p);
                for (unsigned long i = 0; i < n; ++i) {
                    const uint16_t v = uint16_t(items[i]);
                    const auto* b = reinterpret_cast<const uint8_t*>(&v);
                    out.insert(out.end(), b, b + 2);
                }
            } else {
                out.insert(out.end(), data.p, data.p + bytes);
            }
            if (after == 0) break;
            offset += long(bytes / 4);
        }
        XDeleteProperty(dpy, w, prop);
        return true;
    }

    // Asks the owner to convert the selection to target into our property
    // and reads the answer, incremental or not.
    ClipStatus convert(Atom target, Bytes& out, Atom& type, int& format) {
        out.clear();
        try {
            XDeleteProperty(dpy, window, transfer);
            XConvertSelection(dpy, clipboard, target, transfer, window, CurrentTime);
            Atom property = None;
            const bool answered = wait_for(now_ms() + clip_answer_ms, [&](XEvent& e) {
                if (e.type != SelectionNotify || e.xselection.requestor != window ||
                    e.xselection.selection != clipboard || e.xselection.target != target)
                    return false;
                property = e.xselection.property;
                return true;
            });
            if (!answered || property == None) return ClipStatus::failed;
            if (!read_property(window, property, out, type, format)) return ClipStatus::failed;
            if (type != incr) return ClipStatus::ok;
            return read_incr(property, out, type, format);
        } catch (const std::bad_alloc&) {
            out.clear();
            out.shrink_to_fit();
            return ClipStatus::failed;
        }
    }

    // An incremental transfer: the owner writes each chunk once we have
    // deleted the previous one (reading the INCR header deleted it); an
    // empty chunk ends it.
    ClipStatus read_incr(Atom property, Bytes& out, Atom& type, int& format) {
        out.clear();
        for (;;) {
            const bool more = wait_for(now_ms() + clip_incr_stall_ms, [&](XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                       e.xproperty.state == PropertyNewValue;
            });
            if (!more) return ClipStatus::failed;
            const size_t before = out.size();
            Atom t = None;
            int f = 0;
            if (!read_property(window, property, out, t, f)) return ClipStatus::failed;
            if (t == None) continue;  // a notice of a value already taken
            type = t;
            format = f;
            if (out.size() == before) return ClipStatus::ok;
        }
    }

    // --- Owning ---------------------------------------------------------------

    void answer(const XSelectionRequestEvent& r) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = dpy;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = None;
        // A requestor of the old conventions names no property: the target is its name.
        const Atom property = r.property != None ? r.property : r.target;
        const bool current =
            owning && r.selection == clipboard && (r.time == CurrentTime || not_before(r.time, owned_at));
        if (current) {
            if (r.target == multiple) {
                if (r.property != None && answer_multiple(r.requestor, r.property)) reply.property = r.property;
            } else if (convert_to(r.requestor, r.target, property)) {
                reply.property = property;
            }
        }
        XSendEvent(dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(dpy);
    }

    // MULTIPLE: the requestor's property holds (target, property) pairs;
    // each pair refused gets None for its property.
    bool answer_multiple(Window requestor, Atom property) {
        XData data;
        Atom t = None;
        int f = 0;
        unsigned long n = 0, after = 0;
        if (XGetWindowProperty(dpy, requestor, property, 0, 1 << 16, False, AnyPropertyType, &t, &f, &n, &after,
                               &data.p) != Success ||
            f != 32 || n % 2)
            return false;
        std::vector<long> pairs(reinterpret_cast<const long*>(data.p), reinterpret_cast<const long*>(data.p) + n);
        for (size_t i = 0; i < pairs.size(); i += 2)
            if (Atom(pairs[i]) == multiple || Atom(pairs[i + 1]) == None ||
                !convert_to(requestor, Atom(pairs[i]), Atom(pairs[i + 1])))
                pairs[i + 1] = None;
        XChangeProperty(dpy, requestor, property, atom_pair, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(pairs.data()), int(pairs.size()));
        return true;
    }

    // Writes our content as target into the requestor's property.
    bool convert_to(Window requestor, Atom target, Atom property) {
        if (target == targets_atom) {
            std::vector<long> list = {long(targets_atom), long(timestamp), long(multiple)};
            for (Atom a : offer_atoms) list.push_back(long(a));
            XChangeProperty(dpy, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
            return true;
        }
        if (target == timestamp) {
            const long t = long(owned_at);
            XChangeProperty(dpy, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&t), 1);
            return true;
        }
        for (size_t i = 0; i < offer.size(); ++i)
            if (offer_atoms[i] == target && offer[i].bytes) {
                send(requestor, property, atom(offer[i].type), offer[i].bytes);
                return true;
            }
        return false;
    }

    void send(Window requestor, Atom property, Atom type, const std::shared_ptr<const Bytes>& bytes) {
        if (bytes->size() <= chunk) {
            XChangeProperty(dpy, requestor, property, type, 8, PropModeReplace, bytes->data(), int(bytes->size()));
            return;
        }
        // Incremental: the size (a lower bound) first; each deletion of the
        // property by the requestor asks for the next chunk.
        std::erase_if(outgoing, [&](const Outgoing& o) { return o.requestor == requestor && o.property == property; });
        XSelectInput(dpy, requestor, PropertyChangeMask | StructureNotifyMask);
        const long size = long(std::min<size_t>(bytes->size(), 0x7FFFFFFF));
        XChangeProperty(dpy, requestor, property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        outgoing.push_back({requestor, property, type, bytes, 0, now_ms() + clip_reader_stall_ms});
    }

    // The requestor deleted a property: the next chunk of a transfer to it,
    // or the empty one that ends it. False when no transfer waits on it.
    bool next_chunk(Window requestor, Atom property) {
        auto it = std::find_if(outgoing.begin(), outgoing.end(),
                               [&](const Outgoing& o) { return o.requestor == requestor && o.property == property; });
        if (it == outgoing.end()) return false;
        const size_t n = std::min(chunk, it->bytes->size() - it->sent);
        XChangeProperty(dpy, requestor, property, it->type, 8, PropModeReplace, it->bytes->data() + it->sent, int(n));
        if (n == 0) {
            outgoing.erase(it);
            unwatch(requestor);
        } else {
            it->sent += n;
            it->deadline = now_ms() + clip_reader_stall_ms;
        }
        XFlush(dpy);
        return true;
    }

    void unwatch(Window requestor) {
        if (!sending_to(requestor)) XSelectInput(dpy, requestor, NoEventMask);
    }

    // Drops the transfers whose requestor stalled.
    void expire() {
        if (outgoing.empty()) return;
        const int64_t now = now_ms();
        std::vector<Window> stalled;
        std::erase_if(outgoing, [&](const Outgoing& o) {
            if (o.deadline > now) return false;
            stalled.push_back(o.requestor);
            return true;
        });
        for (Window w : stalled) unwatch(w);
    }
};

}  // namespace

std::unique_ptr<SelectionClipboard> make_clipboard(Display* dpy, Window root) {
    return std::make_unique<Selections>(dpy, root);
}

}  // namespace oru::wl::x11
