// The clipboard of a window-layer port: the content one program offers to
// every other, in several forms at once, each named by a target ("UTF8_STRING",
// "image/png", ...). A port that has a clipboard answers `Port::clipboard`;
// the X11 port's is the CLIPBOARD selection (clipboard_x11.cpp), the
// headless port's an in-process model of it (clipboard_headless.cpp) that
// tests drive as "another program".
//
// While we own the clipboard our offer is kept, answered to every reader,
// and read back from memory by ourselves. Reading another owner's content
// waits at most a second for each answer; no window procedure runs and no
// message is dispatched while it waits.
#pragma once

#include "view/backend/wl/wl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oru::wl {

// One form of the content: the target a reader asks for, the type its bytes
// are marked with when sent, and the bytes (shared: several targets often
// carry the same ones).
struct ClipTarget {
    std::string target;
    std::string type;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

// ok: done; empty: nobody owns the clipboard; failed: the owner did not
// answer in time, refused the target, or sent more than a read may hold.
enum class ClipStatus : uint8_t { ok, empty, failed };

// Waits of the clipboard, in milliseconds: an answer (a list of targets, a
// conversion, the server's time), a stalled incremental transfer from
// another owner, a reader that stalls ours, and the clipboard manager's
// copy at exit.
constexpr int64_t clip_answer_ms = 1000, clip_incr_stall_ms = 2000, clip_reader_stall_ms = 5000,
                  clip_manager_ms = 1000;

struct Clipboard {
    virtual ~Clipboard() = default;
    // Takes the clipboard with this offer; false when we are not its owner
    // afterwards (the offer is then dropped).
    virtual bool own(std::vector<ClipTarget> offer) = 0;
    // Empties the clipboard: nobody owns it afterwards.
    virtual bool disown() = 0;
    // The targets the owner offers.
    virtual ClipStatus targets(std::vector<std::string>& out) = 0;
    // The bytes of one target.
    virtual ClipStatus fetch(const std::string& target, std::vector<uint8_t>& out) = 0;
    // Whether we own the clipboard now.
    virtual bool owned() const = 0;
    // Before the process ends: a clipboard manager, when one runs, is asked
    // to keep a copy of what we own.
    virtual void hand_over() {}
};

// The running port's clipboard; null when no port runs or it has none.
Clipboard* clipboard();

// The most bytes one fetch from another owner may bring; more is a failure
// (an endless transfer must not exhaust memory). Tests lower it.
extern size_t clip_read_limit;

namespace detail {
std::unique_ptr<Clipboard> make_headless_clipboard();  // the headless port's
}  // namespace detail

namespace headless {

// What tests do as other programs on the headless port's clipboard.
// Another program takes the clipboard with this offer (ours is dropped).
void clipboard_offer(std::vector<ClipTarget> offer);
// The other owner stops answering (on) or answers again (off): a read
// then fails after the answer wait, measured on the layer's clock.
void clipboard_stall(bool on);
// What another program reading target from us gets; false when we do not
// own the clipboard or offer no such target.
bool clipboard_take(const std::string& target, std::vector<uint8_t>& out);

}  // namespace headless

}  // namespace oru::wl
