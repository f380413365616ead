// The clipboard's forms: values to the targets other programs read and the
// first usable target back to a value (see clipboard.h). Other programs'
// bytes are decoded from a vector of our own, never from a series buffer,
// so the decoders may allocate as they go.
#include "io/clipboard.h"

#include "io/io_support.h"
#include "runtime/calls.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/image_backend.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/fire.h"
#include "runtime/platform/platform.h"
#include "runtime/stack.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace oru::clipboard {

Port port;

namespace {

using Bytes = std::vector<u8>;
using Shared = std::shared_ptr<const Bytes>;

// The targets read, in the order tried.
constexpr const char* gnome_files = "x-special/gnome-copied-files";
constexpr const char* uri_list = "text/uri-list";
constexpr const char* text_targets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"};
constexpr const char* image_targets[] = {"image/png", "image/jpeg", "image/gif"};
constexpr const char* bmp = "image/bmp";

Port& ready() {
    if (!port.open || !port.own || !port.disown || !port.targets || !port.fetch) fire(ErrorId::internal_not_done);
    return port;
}

bool offered(const std::vector<std::string>& targets, const char* name) {
    return std::find(targets.begin(), targets.end(), name) != targets.end();
}

// --- Text -------------------------------------------------------------------------

// Whether the bytes are well-formed UTF-8.
bool utf8_q(const Bytes& b) {
    size_t i = 0;
    while (i < b.size()) {
        const u8 c = b[i];
        size_t n;
        u32 cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
        else return false;
        if (i + n > b.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        static constexpr u32 least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
        i += n;
    }
    return true;
}

Bytes latin1_to_utf8(const Bytes& b) {
    Bytes out;
    out.reserve(b.size() + b.size() / 8);
    for (u8 c : b) {
        if (c < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(u8(0xC0 | (c >> 6)));
            out.push_back(u8(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// UTF-8 (ours, well formed) to Latin-1: characters past U+00FF become "?".
// False when some did.
bool utf8_to_latin1(const std::string& s, Bytes& out) {
    out.clear();
    out.reserve(s.size());
    bool all = true;
    for (size_t i = 0; i < s.size();) {
        const u8 c = u8(s[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        const size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        if (n == 2 && c <= 0xC3 && i + 1 < s.size()) {
            out.push_back(u8(((c & 0x03) << 6) | (u8(s[i + 1]) & 0x3F)));
        } else {
            out.push_back('?');
            all = false;
        }
        i += n;
    }
    return all;
}

// The text offer: UTF-8 under its two names, Latin-1 as STRING, and TEXT
// as STRING when the text is all Latin-1, else as UTF-8.
void text_offer(const std::string& utf8, std::vector<Target>& offer) {
    auto u = std::make_shared<const Bytes>(utf8.begin(), utf8.end());
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return u8(c) < 0x80; });
    Shared latin = u;
    bool all_latin = true;
    if (!ascii) {
        Bytes l;
        all_latin = utf8_to_latin1(utf8, l);
        latin = std::make_shared<const Bytes>(std::move(l));
    }
    offer.push_back({"UTF8_STRING", "UTF8_STRING", u});
    offer.push_back({"text/plain;charset=utf-8", "text/plain;charset=utf-8", u});
    offer.push_back({"STRING", "STRING", latin});
    if (all_latin) offer.push_back({"TEXT", "STRING", latin});
    else offer.push_back({"TEXT", "UTF8_STRING", u});
}

// The first text target offered, fetched: ok with its UTF-8 (STRING as
// UTF-8 when it is well-formed, else as Latin-1), empty when none is offered.
Status fetch_text(const std::vector<std::string>& targets, Bytes& utf8) {
    for (const char* t : text_targets) {
        if (!offered(targets, t)) continue;
        const Status s = port.fetch(t, utf8);
        if (s != Status::ok) return Status::failed;
        if (std::strcmp(t, "STRING") == 0 && !utf8_q(utf8)) utf8 = latin1_to_utf8(utf8);
        return Status::ok;
    }
    return Status::empty;
}

// --- Files ------------------------------------------------------------------------

int hex(u8 c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const std::string& host_name() {
    static const std::string name = [] {
        char b[256] = {};
        if (gethostname(b, sizeof b - 1) != 0) return std::string();
        return std::string(b);
    }();
    return name;
}

// The local path of one file URI; false for anything else.
bool uri_path(std::string_view uri, std::string& path) {
    if (uri.size() < 6 || uri.substr(0, 5) != "file:") return false;
    std::string_view rest = uri.substr(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return false;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost" && host != host_name()) return false;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest[0] != '/') return false;
    path.clear();
    for (size_t i = 0; i < rest.size(); ++i) {
        u8 c = u8(rest[i]);
        if (c == '%') {
            if (i + 2 >= rest.size()) return false;
            const int a = hex(u8(rest[i + 1])), b = hex(u8(rest[i + 2]));
            if (a < 0 || b < 0) return false;
            c = u8(a * 16 + b);
            i += 2;
        }
        if (c == 0) return false;
        path.push_back(char(c));
    }
    return true;
}

// The lines of a list, each without its line end.
std::vector<std::string_view> lines_of(const u8* data, size_t size) {
    std::vector<std::string_view> out;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        at = end + 1;
    }
    return out;
}

// The paths of the URIs from line `first` on; false for any entry that is
// no local file URI, or when there is none and `none_ok` is off.
bool uri_paths(const std::vector<std::string_view>& lines, size_t first, std::vector<std::string>& paths,
               bool none_ok = false) {
    paths.clear();
    for (size_t i = first; i < lines.size(); ++i) {
        if (lines[i].empty() || lines[i][0] == '#') continue;
        std::string p;
        if (!uri_path(lines[i], p)) return false;
        paths.push_back(std::move(p));
    }
    return none_ok || !paths.empty();
}

// An absolute path for the value's OS path; invalid-arg for a value that
// names no file.
std::string absolute_path(const Cell& value) {
    std::string p;
    const u32 t = cell::type_of(value);
    if ((t != type::file && t != type::string) || !io::os_path(value, p)) fire(ErrorId::script_invalid_arg, value);
    if (p[0] != '/') {
        std::string dir = platform::get_current_dir();
        if (dir.empty() || dir.back() != '/') dir.push_back('/');
        p = dir + p;
    }
    return p;
}

void files_offer(const std::vector<std::string>& paths, std::vector<Target>& offer) {
    std::string uris, gnome = "copy", plain;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string u = file_uri(paths[i]);
        uris += u + "\r\n";
        gnome += "\n" + u;
        if (i) plain += "\n";
        plain += paths[i];
    }
    auto share = [](const std::string& s) { return std::make_shared<const Bytes>(s.begin(), s.end()); };
    offer.push_back({uri_list, uri_list, share(uris)});
    offer.push_back({gnome_files, gnome_files, share(gnome)});
    offer.push_back({"UTF8_STRING", "UTF8_STRING", share(plain)});
}

// A block of file! values from the paths, each through the library's
// to-oru-file when it is a function (pushed).
Cell* push_files(const std::vector<std::string>& paths) {
    Cell* blk = block::push_only(i32(paths.size()));
    const i32 sym = symbol::make("to-oru-file");
    const Cell name = stack::word(sym);
    for (const std::string& p : paths) {
        Cell* const top = stack::top;
        Cell* file = io::push_text(reinterpret_cast<const u8*>(p.data()), p.size(), type::file, false);
        const Cell* fn = context::global_slot(sym);
        if (fn && cell::type_of(*fn) == type::function) {
            // The function and its argument stay on the data stack for the call.
            Cell* f = stack::push(*fn);
            Cell* arg = stack::push(*file);
            *file = callback::call(*f, name, 0, arg, 1);
        }
        block::rs_append(*blk, *file);
        stack::top = top;
    }
    return blk;
}

// --- Images -----------------------------------------------------------------------

Cell* push_image_of(Node record) {
    Cell* out = stack::push();
    image::make_at(*out, record);
    return out;
}

void u16le(Bytes& b, u32 v) {
    b.push_back(u8(v));
    b.push_back(u8(v >> 8));
}
void u32le(Bytes& b, u32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(u8(v >> (8 * i)));
}
u32 get16(const u8* p) { return u32(p[0]) | u32(p[1]) << 8; }
u32 get32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

void image_offer(const Cell& img, std::vector<Target>& offer) {
    const Node record = image::record_of(img);
    if (!record) return;
    const u32 w = image_backend::width(record), h = image_backend::height(record);
    if (!w || !h) return;
    Bytes png;
    if (image_backend::encode(record, image_codec::png, png))
        offer.push_back({"image/png", "image/png", std::make_shared<const Bytes>(std::move(png))});
    offer.push_back({bmp, bmp, std::make_shared<const Bytes>(bmp_file(image_backend::pixels(record), w, h))});
}

// An image! of a BMP (pushed): the 32-bit BGRA bitmaps straight, others
// through the codec; none for a bitmap that neither reads.
Cell* push_bmp(const Bytes& b) {
    u32 w = 0, h = 0;
    std::vector<u32> pixels;
    if (read_bitfields_bmp(b.data(), b.size(), w, h, pixels))
        return push_image_of(image_backend::from_memory(w, h, 0, pixels.data()));
    if (image_backend::sniff(b.data(), b.size()) != image_codec::bmp) return stack::push(none::value);
    const Node r = image_backend::decode_bytes(b.data(), b.size());
    return r ? push_image_of(r) : stack::push(none::value);
}

Cell* push_false() { return stack::push(logic::make(false)); }

// The first usable form, as read() describes; false when a fetch fails.
Cell* read_offered(const std::vector<std::string>& targets) {
    Bytes b;
    std::vector<std::string> paths;
    if (offered(targets, gnome_files)) {
        if (port.fetch(gnome_files, b) != Status::ok) return push_false();
        if (parse_gnome_files(b.data(), b.size(), paths)) return push_files(paths);
    }
    if (offered(targets, uri_list)) {
        if (port.fetch(uri_list, b) != Status::ok) return push_false();
        if (parse_uri_list(b.data(), b.size(), paths)) return push_files(paths);
    }
    switch (fetch_text(targets, b)) {
    case Status::ok: return io::push_text(b.data(), b.size(), type::string, false);
    case Status::failed: return push_false();
    case Status::empty: break;
    }
    for (const char* t : image_targets) {
        if (!offered(targets, t)) continue;
        if (port.fetch(t, b) != Status::ok) return push_false();
        const Node r = image_backend::decode_bytes(b.data(), b.size());
        if (!r) fire(ErrorId::access_bad_media);
        return push_image_of(r);
    }
    if (offered(targets, bmp)) {
        if (port.fetch(bmp, b) != Status::ok) return push_false();
        return push_bmp(b);
    }
    return stack::push(none::value);
}

}  // namespace

// --- The module's entry points ----------------------------------------------------

Cell* read() {
    Port& p = ready();
    if (!p.open()) return push_false();
    std::vector<std::string> targets;
    try {
        switch (p.targets(targets)) {
        case Status::failed: return push_false();
        case Status::empty: return stack::push(none::value);
        case Status::ok: break;
        }
        return read_offered(targets);
    } catch (const std::bad_alloc&) {
        // Another program's bytes that do not fit are a failed read.
        return push_false();
    }
}

bool write(const Cell& value) {
    Port& p = ready();
    std::vector<Target> offer;
    const u32 t = cell::type_of(value);
    switch (t) {
    case type::none: break;
    case type::string: {
        std::string text;
        io::append_utf8(value, text);
        text_offer(text, offer);
        break;
    }
    case type::block: {
        std::vector<std::string> paths;
        const i32 len = series::abs_length_q(value);
        for (i32 i = cell::head_index(value); i < len; ++i) paths.push_back(absolute_path(*block::rs_abs_at(value, i)));
        files_offer(paths, offer);
        break;
    }
    case type::image: image_offer(value, offer); break;
    default: fire(ErrorId::script_invalid_arg, value);
    }
    if (!p.open()) return false;
    // An image without pixels offers nothing: the clipboard is emptied.
    if (offer.empty()) return p.disown();
    return p.own(offer);
}

Status read_text(std::string& utf8) {
    Port& p = ready();
    utf8.clear();
    if (!p.open()) return Status::failed;
    std::vector<std::string> targets;
    try {
        const Status s = p.targets(targets);
        if (s != Status::ok) return s;
        Bytes b;
        const Status got = fetch_text(targets, b);
        if (got == Status::ok) utf8.assign(b.begin(), b.end());
        return got;
    } catch (const std::bad_alloc&) {
        return Status::failed;
    }
}

bool write_text(const std::string& utf8) {
    Port& p = ready();
    if (!p.open()) return false;
    std::vector<Target> offer;
    text_offer(utf8, offer);
    return p.own(offer);
}

routine::Machine read_clipboard(const routine::Machine*, i32) { return routine::Machine{.cell = read()}; }

routine::Machine write_clipboard(const routine::Machine* a, i32) {
    const Cell value = *a[0].cell;
    const bool ok = write(value);
    return routine::Machine{.cell = stack::push(logic::make(ok))};
}

// --- Forms of the content -----------------------------------------------------------

bool parse_uri_list(const u8* data, size_t size, std::vector<std::string>& paths) {
    return uri_paths(lines_of(data, size), 0, paths);
}

bool parse_gnome_files(const u8* data, size_t size, std::vector<std::string>& paths) {
    const std::vector<std::string_view> lines = lines_of(data, size);
    paths.clear();
    if (lines.empty() || (lines[0] != "copy" && lines[0] != "cut")) return false;
    // "copy" alone is a list of no files (a program copying an empty selection).
    return uri_paths(lines, 1, paths, true);
}

std::string file_uri(const std::string& path) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "file://";
    out.reserve(out.size() + path.size());
    for (const char ch : path) {
        const u8 c = u8(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// The file header (14 bytes), then the version-5 header (124 bytes): width,
// height negated (rows top-down), one plane, 32 bits, BI_BITFIELDS, the
// image size, 2835 pixels a metre both ways, the four channel masks, the
// colour space 'Win ' and rendering intent 4 (images); the pixels follow.
std::vector<u8> bmp_file(const u32* pixels, u32 width, u32 height) {
    const u32 image_size = width * height * 4, header = 14 + 124;
    Bytes b;
    b.reserve(header + image_size);
    b.push_back('B');
    b.push_back('M');
    u32le(b, header + image_size);
    u32le(b, 0);
    u32le(b, header);
    u32le(b, 124);
    u32le(b, width);
    u32le(b, u32(-i32(height)));
    u16le(b, 1);
    u16le(b, 32);
    u32le(b, 3);
    u32le(b, image_size);
    u32le(b, 2835);
    u32le(b, 2835);
    u32le(b, 0);
    u32le(b, 0);
    u32le(b, 0x00FF0000);
    u32le(b, 0x0000FF00);
    u32le(b, 0x000000FF);
    u32le(b, 0xFF000000);
    u32le(b, 0x57696E20);
    b.resize(b.size() + 36 + 12, 0);  // end points and gamma: unused for 'Win '
    u32le(b, 4);
    u32le(b, 0);
    u32le(b, 0);
    u32le(b, 0);
    const auto* p = reinterpret_cast<const u8*>(pixels);
    b.insert(b.end(), p, p + image_size);
    return b;
}

bool read_bitfields_bmp(const u8* data, size_t size, u32& width, u32& height, std::vector<u32>& pixels) {
    // A file starts with its 14-byte header; a bare bitmap with its info
    // header. Only headers of version 3 and later (56 bytes and more) hold
    // the alpha mask.
    const bool file = size >= 2 && data[0] == 'B' && data[1] == 'M';
    const size_t info = file ? 14 : 0;
    if (size < info + 56) return false;
    const u8* h = data + info;
    const u32 header = get32(h);
    if (header < 56 || header > size - info) return false;
    const i32 w = i32(get32(h + 4)), ht = i32(get32(h + 8));
    if (get16(h + 12) != 1 || get16(h + 14) != 32 || get32(h + 16) != 3) return false;
    if (get32(h + 40) != 0x00FF0000 || get32(h + 44) != 0x0000FF00 || get32(h + 48) != 0x000000FF ||
        get32(h + 52) != 0xFF000000)
        return false;
    if (w <= 0 || u32(w) > image_codec::max_side || ht == 0 || ht == INT32_MIN) return false;
    const u32 rows = u32(ht < 0 ? -ht : ht);
    if (rows > image_codec::max_side) return false;
    const size_t offset = file ? get32(data + 10) : info + header;
    const size_t bytes = size_t(w) * rows * 4;
    if (offset < info + header || offset > size || size - offset < bytes) return false;
    width = u32(w);
    height = rows;
    pixels.resize(size_t(width) * height);
    const size_t row = size_t(width) * 4;
    for (u32 y = 0; y < height; ++y) {
        const size_t from = ht < 0 ? y : height - 1 - y;
        std::memcpy(pixels.data() + size_t(y) * width, data + offset + from * row, row);
    }
    return true;
}

}  // namespace oru::clipboard
