// The headless port's clipboard: the X11 selection's behaviour kept in
// memory. Our offer is read back as it is; another owner's (set by a test)
// is read through the same targets and fetches, and a stalled owner makes
// a read wait the whole answer time on the layer's clock before it fails,
// as an X11 read does when its owner never answers.
#include "view/backend/wl/clipboard.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace oru::wl {

// A text of this many bytes always fits one string: at four bytes a
// character (one past U+FFFF makes every character take four), just under
// the largest series.
size_t clip_read_limit = 0x1FFFFFF0;

Clipboard* clipboard() { return running() ? port().clipboard() : nullptr; }

namespace {

const char* const always_answered[] = {"TARGETS", "TIMESTAMP", "MULTIPLE"};

// Waits ms milliseconds of the layer's clock: a manual clock jumps there.
void wait_ms(int64_t ms) {
    Clock& c = clock();
    const int64_t deadline = c.now_ns() + ms * 1'000'000;
    if (c.manual()) {
        c.advance_to(deadline);
        return;
    }
    for (int64_t left = deadline - c.now_ns(); left > 0; left = deadline - c.now_ns()) {
        timespec t{time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
        nanosleep(&t, nullptr);
    }
}

const ClipTarget* find(const std::vector<ClipTarget>& offer, const std::string& target) {
    auto it = std::find_if(offer.begin(), offer.end(), [&](const ClipTarget& t) { return t.target == target; });
    return it == offer.end() ? nullptr : &*it;
}

struct HeadlessClipboard final : Clipboard {
    enum class Owner : uint8_t { none, us, other } owner = Owner::none;
    std::vector<ClipTarget> offer;  // the owner's, ours or the other program's
    bool stalled = false;

    bool own(std::vector<ClipTarget> o) override {
        offer = std::move(o);
        owner = Owner::us;
        return true;
    }
    bool disown() override {
        offer.clear();
        owner = Owner::none;
        return true;
    }
    bool owned() const override { return owner == Owner::us; }

    // Another owner that stalls answers nothing within the wait.
    bool answers() {
        if (owner != Owner::other || !stalled) return true;
        wait_ms(clip_answer_ms);
        return false;
    }

    ClipStatus targets(std::vector<std::string>& out) override {
        out.clear();
        if (owner == Owner::none) return ClipStatus::empty;
        if (!answers()) return ClipStatus::failed;
        for (const char* t : always_answered) out.emplace_back(t);
        for (const ClipTarget& t : offer) out.push_back(t.target);
        return ClipStatus::ok;
    }

    ClipStatus fetch(const std::string& target, std::vector<uint8_t>& out) override {
        out.clear();
        if (owner == Owner::none) return ClipStatus::empty;
        if (!answers()) return ClipStatus::failed;
        const ClipTarget* t = find(offer, target);
        if (!t || !t->bytes) return ClipStatus::failed;  // refused
        if (owner == Owner::other && t->bytes->size() > clip_read_limit) return ClipStatus::failed;
        out = *t->bytes;
        return ClipStatus::ok;
    }
};

HeadlessClipboard* current() { return dynamic_cast<HeadlessClipboard*>(clipboard()); }

}  // namespace

namespace detail {
std::unique_ptr<Clipboard> make_headless_clipboard() { return std::make_unique<HeadlessClipboard>(); }
}  // namespace detail

namespace headless {

void clipboard_offer(std::vector<ClipTarget> offer) {
    HeadlessClipboard* c = current();
    c->offer = std::move(offer);
    c->owner = HeadlessClipboard::Owner::other;
}

void clipboard_stall(bool on) { current()->stalled = on; }

bool clipboard_take(const std::string& target, std::vector<uint8_t>& out) {
    HeadlessClipboard* c = current();
    out.clear();
    if (!c || !c->owned()) return false;
    const ClipTarget* t = find(c->offer, target);
    if (!t || !t->bytes) return false;
    out = *t->bytes;
    return true;
}

}  // namespace headless

}  // namespace oru::wl
