// The CSV reader and writer and their routine entries.
//
// Reader: fields go to held_cells as they are added to the line; adding the
// line turns them into a row block (or keeps them, for a flat result, or
// makes a map from the header names, for records). A line that cannot be
// read (a closing quote followed by something other than the delimiter or
// a line end) makes the result an error naming its line: stopping there
// and returning the lines before it would pass a damaged file off as a
// shorter one. Writer: text goes to
// a TextOut; forming a value may allocate, so records are walked by node and
// index and fetched again after each value.
#include "codecs/csv.h"

#include "codecs/held_cells.h"
#include "codecs/text_out.h"
#include "runtime/actions.h"
#include "runtime/calls.h"
#include "runtime/stack.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/fire.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace oru::csv {

namespace {

using routine::Machine;
using Text = std::vector<u32>;

// The characters of a string from its position.
Text chars_of(const Cell& str) {
    // The string's head is clamped into [0, length], so a head past the tail gives no characters
    // and a negative one reads from the start; each character is decoded at the buffer's unit
    // width.
    SeriesBuffer* s = series::buffer_of(str);
    const i32 len = static_cast<i32>(s->length());
    Text t;
    for (i32 i = std::clamp(cell::head_index(str), 0, len); i < len; i++)
        t.push_back(string::get_char(s->head_ptr() + static_cast<size_t>(i) * s->unit(), s->unit()));
    return t;
}

// A char! delimiter or the characters of a string! one.
Text delimiter_of(const Cell& d) {
    // A char! gives a one-character delimiter. Any other value is taken as a string! from its
    // position, so an empty string gives an empty delimiter.
    if (cell::type_of(d) == type::char_) return Text{static_cast<u32>(char_::get(d))};
    return chars_of(d);
}

// The widest character goes to held_cells::string_of with the characters.
Cell string_cell(const Text& t) {
    u32 widest = 0;
    for (u32 c : t) widest = std::max(widest, c);
    return held_cells::string_of(t.data(), static_cast<i32>(t.size()), widest);
}

// "A" -> "B", "Z" -> "AA", "AZ" -> "BA": the next default column name.
Text next_column_name(Text name) {
    // The name counts upward with a carry from the right: each trailing 'Z' becomes 'A' and
    // carries into the character before it, and a carry out of the first character adds a new 'A'
    // in front. "AZ" gives "BA", and "ZZ" turns into "AA" and then "AAA".
    for (i32 i = static_cast<i32>(name.size()) - 1; i >= 0; i--) {
        if (name[static_cast<size_t>(i)] == 'Z') {
            name[static_cast<size_t>(i)] = 'A';
            if (i == 0) name.insert(name.begin(), 'A');
        } else {
            name[static_cast<size_t>(i)]++;
            break;
        }
    }
    return name;
}

// The codes from 1 to 32 and the listed Unicode spaces count as space. Code 0 does not.
bool space_q(u32 c) {
    return (c >= 1 && c <= 32) || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result of a read. rows is a block of row blocks, flat is one block of every field, records
// is a block of maps from the header names, and columns is one map from each column name to a
// block of that column's values.
enum class Shape { rows, flat, records, columns };

// T is the input's character unit: u8, u16 or u32, as chosen by decode from the buffer's unit
// width.
template <class T>
class Reader {
public:
    // The input: n characters of the buffer of node `in` from character
    // `head`. Nothing changes it meanwhile, but any allocation may move it.
    Reader(Node in, i32 head, i32 n, Text delim, u32 qt, Shape shape, bool trim, bool ignore_empty, bool strict)
        : in_(in), head_(head), n_(n), delim_(std::move(delim)), qt_(qt), shape_(shape), trim_(trim),
          ignore_empty_(ignore_empty), strict_(strict) {
        // The single_ value 0xFFFFFFFF is no character code, so for a delimiter of several
        // characters, or none, no character equals it.
        reload();
        single_ = delim_.size() == 1 ? delim_[0] : 0xFFFFFFFFu;
    }

    // The result value, or an error code.
    i32 run(bool header, Cell* out) {
        // rows_ and line_ start at the current end of held_cells rather than at zero, so cells
        // already held before this read are left in place and excluded from the result.
        std::vector<Cell>& held = held_cells::cells();
        rows_ = line_ = held.size();
        i32 pos = 0;
        if (header) {
            // The header line is read as fields like any other line. It needs a line end after it,
            // and at least one character after that.
            i32 end = values(0);
            i32 after;
            if (!line_end(end, &after)) return too_small;
            // The names are copied out as characters before the header's cells are dropped, so
            // they outlive the held cells.
            for (size_t i = line_; i < held_cells::cells().size(); i++) header_.push_back(chars_of(held_cells::cells()[i]));
            held_cells::cells().resize(line_);
            // When no header line is read, no header name other than "A" exists yet. record and
            // columns extend the names from it with next_column_name.
            if (after >= n_) return too_small;
            pos = after;
        } else {
            header_.push_back(Text{'A'});
        }
        // Each pass reads one line. A last line with no line end is still added when its fields
        // reach the end of the input. A field that stops anywhere else (after a closing quote
        // followed by another character) ends the read with the negated line number, so
        // "a\n\"b\"x" returns -2.
        while (pos < n_) {
            const i32 end = values(pos);
            i32 after;
            if (line_end(end, &after)) pos = after;
            else if (end >= n_) pos = end;
            else return -line_number(pos);  // a closing quote followed by another character
            // add_line reports a line whose field count breaks strict alignment, and the read
            // stops there with not_aligned.
            if (add_line()) return not_aligned;
        }
        // Columns are built from the row blocks that add_line made. Every other shape returns the
        // held cells from rows_ as one block.
        if (shape_ == Shape::columns) {
            *out = columns();
            return 0;
        }
        *out = held_cells::block_from(rows_);
        return 0;
    }

private:
    // The input is kept as a node and offsets, not a pointer, because any allocation may move its
    // buffer.
    Node in_;
    i32 head_;
    // s_ points into the input buffer and is valid only until the next allocation. reload
    // recomputes it after every push to held_cells.
    const T* s_ = nullptr;
    i32 n_;
    Text delim_;
    u32 single_;  // the delimiter when it is one character
    u32 qt_;
    Shape shape_;
    bool trim_, ignore_empty_, strict_;
    // rows_ is the held index where this read's lines begin, and line_ is where the current line's
    // fields begin.
    size_t rows_ = 0, line_ = 0;
    // longest_ is -1 until the first line is added. After that it is the first line's field count
    // under strict, else the largest count so far.
    i32 longest_ = -1;
    std::vector<Text> header_;
    // The field just read: a run of the input (plain_), or the characters
    // of a quoted field with its doubled quotes made single.
    bool plain_ = true;
    i32 from_ = 0, count_ = 0;
    u32 widest_ = 0;
    Text value_;

    void reload() { s_ = reinterpret_cast<const T*>(memory::buffer(in_)->head_ptr()) + head_; }

    // Past the end, at() returns 0xFFFFFFFF, which no quote or line-end character equals, so
    // lookahead needs no bounds test.
    u32 at(i32 i) const { return i < n_ ? static_cast<u32>(s_[i]) : 0xFFFFFFFFu; }

    // The line of the text that position p lies on, from 1 (a carriage
    // return and line feed end one line).
    i32 line_number(i32 p) const {
        i32 line = 1;
        for (i32 i = 0; i < p; i++)
            if (s_[i] == '\n' || (s_[i] == '\r' && at(i + 1) != '\n')) line++;
        return line;
    }

    bool delimiter_char_q(u32 c) const {
        // With a delimiter of several characters, any one of them ends a plain field. delimiter()
        // then checks the whole run.
        return c == single_ || (single_ == 0xFFFFFFFFu && std::find(delim_.begin(), delim_.end(), c) != delim_.end());
    }

    bool delimiter(i32 p, i32* after) const {
        // A delimiter running past the end of the input never matches.
        if (p + static_cast<i32>(delim_.size()) > n_) return false;
        for (size_t i = 0; i < delim_.size(); i++)
            if (static_cast<u32>(s_[p + static_cast<i32>(i)]) != delim_[i]) return false;
        *after = p + static_cast<i32>(delim_.size());
        return true;
    }

    bool line_end(i32 p, i32* after) const {
        // A line end is CR, LF or CR LF, and after is set to the position past it.
        if (at(p) == '\r') {
            *after = at(p + 1) == '\n' ? p + 2 : p + 1;
            return true;
        }
        if (at(p) == '\n') {
            *after = p + 1;
            return true;
        }
        return false;
    }

    // One field at p: quoted when a closing quote is found, else plain.
    // Returns the position after it.
    i32 field(i32 p) {
        // A quoted field reads to the first quote that is not doubled. For "a""b" the value is
        // a"b, and the position returned is the one after the closing quote.
        if (at(p) == qt_) {
            value_.clear();
            i32 q = p + 1;
            for (; q < n_; q++) {
                const u32 c = s_[q];
                if (c != qt_) {
                    value_.push_back(c);
                } else if (at(q + 1) == qt_) {
                    value_.push_back(c);
                    q++;
                } else {
                    break;
                }
            }
            // With no closing quote before the end, the quote is not taken as opening a quoted
            // field. The field is read again as plain text from p, with the quote character
            // included.
            if (q < n_) {
                plain_ = false;
                return q + 1;
            }
        }
        // A plain field runs to a line end or a delimiter character. Its run and widest character
        // are kept so add_field can copy it straight from the input.
        u32 widest = 0;
        i32 q = p;
        while (q < n_) {
            const u32 c = s_[q];
            if (c == '\n' || c == '\r' || delimiter_char_q(c)) break;
            widest = std::max(widest, c);
            q++;
        }
        plain_ = true;
        from_ = p;
        count_ = q - p;
        widest_ = widest;
        return q;
    }

    void add_field() {
        // An untrimmed plain field is copied from the input buffer by node and offset, with no
        // character copy in between.
        if (plain_ && !trim_) {
            held_cells::cells().push_back(held_cells::string_of_input<T>(in_, head_ + from_, count_, widest_));
            reload();
            return;
        }
        // A trimmed plain field is first copied into value_, so both kinds of field are trimmed
        // the same way.
        if (plain_) value_.assign(s_ + from_, s_ + from_ + count_);
        size_t from = 0, to = value_.size();
        // Trimming removes the spaces at both ends. If what is left begins and ends with the
        // quote, one quote is removed from each end. A lone quote then leaves nothing, because the
        // second test stops to from passing from. So `  "x" ` gives x.
        if (trim_) {
            while (from < to && space_q(value_[from])) from++;
            while (to > from && space_q(value_[to - 1])) to--;
            if (to > from && value_[from] == qt_ && value_[to - 1] == qt_) {
                from++;
                if (to > from) to--;
            }
        }
        u32 widest = 0;
        for (size_t i = from; i < to; i++) widest = std::max(widest, value_[i]);
        // The string is made from value_ rather than the input, so it holds the quoted field's
        // single quotes or the trimmed run.
        held_cells::cells().push_back(
            held_cells::string_of(value_.data() + from, static_cast<i32>(to - from), widest));
        reload();
    }

    // The fields of a line from p; returns the position after them.
    i32 values(i32 p) {
        // The loop reads fields as long as a delimiter follows. The after == p test ends the line
        // when a match would not move past p (an empty field with an empty delimiter), so the loop
        // always advances.
        for (;;) {
            const i32 end = field(p);
            i32 after;
            if (!delimiter(end, &after) || after == p) {
                add_field();
                return end;
            }
            add_field();
            p = after;
        }
    }

    // True when the line breaks the alignment.
    bool add_line() {
        std::vector<Cell>& held = held_cells::cells();
        // Only the line's last field is dropped, and only when it is empty. An empty line then has
        // no fields, and a trailing delimiter adds no empty field.
        if (ignore_empty_ && held.size() > line_ && series::abs_length_q(held.back()) == 0) held.pop_back();
        const i32 count = static_cast<i32>(held_cells::cells().size() - line_);
        if (longest_ < 0) longest_ = count;
        else if (strict_ && count != longest_) return true;
        else longest_ = std::max(longest_, count);
        switch (shape_) {
            case Shape::flat: break;
            case Shape::records: record(count); break;
            // Rows and columns both make one block of the line's fields. Flat leaves the fields
            // held, to join the result one by one.
            default: held_cells::cells().push_back(held_cells::block_from(line_)); break;
        }
        // The pushes may have moved the input, so s_ is refreshed and the next line's fields start
        // after the new cell.
        reload();
        line_ = held_cells::cells().size();
        return false;
    }

    // The line's fields become a map from the header's names.
    void record(i32 count) {
        while (static_cast<i32>(header_.size()) < longest_) header_.push_back(next_column_name(header_.back()));
        const size_t fields = line_;
        for (i32 i = 0; i < count; i++) {
            const Cell name = string_cell(header_[static_cast<size_t>(i)]);
            held_cells::cells().push_back(name);
            // Each field is fetched again by index after the name's push, because that push may
            // reallocate the held vector.
            const Cell field = held_cells::cells()[fields + static_cast<size_t>(i)];
            held_cells::cells().push_back(field);
        }
        // The pairs after the fields become a block, held on the stack while make_from_pairs turns
        // it into a map in place. The fields are then dropped and the map takes their place as the
        // line's one cell.
        Cell* m = stack::push(held_cells::block_from(fields + static_cast<size_t>(count)));
        map::make_from_pairs(*m, cell::node(*m));
        held_cells::cells().resize(fields);
        held_cells::cells().push_back(*m);
        stack::pop(1);
    }

    Cell columns() {
        // When some line has more fields than there are names, every name is replaced by the
        // defaults "A", "B", and so on, even names read from a header.
        if (longest_ > static_cast<i32>(header_.size())) {
            header_.assign(1, Text{'A'});
            while (static_cast<i32>(header_.size()) < longest_) header_.push_back(next_column_name(header_.back()));
        }
        // rows_end is fixed before any push, so only the row blocks are read as rows. Each pass
        // then appends a name and its column.
        const size_t rows_end = held_cells::cells().size();
        for (size_t c = 0; c < header_.size(); c++) {
            held_cells::cells().push_back(string_cell(header_[c]));
            const size_t column = held_cells::cells().size();
            for (size_t r = rows_; r < rows_end; r++) {
                const Cell row = held_cells::cells()[r];
                const Node n = cell::node(row);
                // A row shorter than the column gets none in that column.
                held_cells::cells().push_back(c < memory::buffer(n)->length() ? memory::buffer(n)->cells()[c]
                                                                              : none::value);
            }
            held_cells::cells().push_back(held_cells::block_from(column));
        }
        // The name and column pairs become the result map, held on the stack while the map is
        // made.
        Cell* m = stack::push(held_cells::block_from(rows_end));
        map::make_from_pairs(*m, cell::node(*m));
        const Cell result = *m;
        stack::pop(1);
        return result;
    }
};

template <class T>
i32 read_units(Node in, i32 head, i32 count, Cell* out, const Cell& delim, u32 qt, Shape shape, bool header,
               bool trim, bool ignore_empty, bool strict) {
    held_cells::Scope scope;
    Reader<T> r(in, head, count, delimiter_of(delim), qt, shape, trim, ignore_empty, strict);
    return r.run(header, out);
}

// --- Writing ------------------------------------------------------------------

class Writer {
public:
    // Forming a non-string value goes through one scratch string kept on the stack for the
    // writer's whole life and reset before each value.
    Writer(const Cell& delim, u32 qt, bool strict) : delim_(delimiter_of(delim)), qt_(qt), strict_(strict) {
        single_ = delim_.size() == 1 ? delim_[0] : 0xFFFFFFFFu;
        scratch_ = stack::push();
        string::make_at(*scratch_, 64);
    }

    TextOut out;

    // escape-value: a string as it is, anything else formed; quote
    // characters doubled; quoted when it then holds a quotable character.
    void value(const Cell& v, TextOut& o) {
        if (cell::type_of(v) == type::string) return text(v, o);
        stack::Mark mark;
        // The value is pushed onto the stack while form allocates, and stack::Mark undoes the push
        // when value returns.
        Cell* held = stack::push(v);
        string::rs_reset(*scratch_);
        // 0x7FFFFFFF is passed to form as its limit.
        actions::form(held, scratch_, nullptr, 0x7FFFFFFF);
        text(*scratch_, o);
    }

    bool quotable_q(u32 c) const {
        // Most characters are printable and neither the quote nor the one-character delimiter.
        // Such a character needs quotes only if it is one of the characters of a delimiter of
        // several.
        if (c > ' ' && c != qt_ && c != single_) [[likely]]
            return delim_.size() > 1 && std::find(delim_.begin(), delim_.end(), c) != delim_.end();
        // Space, CR, LF, the quote and the delimiter characters make a value quoted. Other control
        // characters such as tab do not, unless they are the delimiter.
        return c == ' ' || c == '\n' || c == '\r' || c == qt_ || c == single_ ||
               (delim_.size() > 1 && std::find(delim_.begin(), delim_.end(), c) != delim_.end());
    }

    // Writing allocates nothing: the string's buffer stays where it is.
    void text(const Cell& str, TextOut& o) {
        SeriesBuffer* s = series::buffer_of(str);
        const i32 len = static_cast<i32>(s->length());
        const i32 from = std::clamp(cell::head_index(str), 0, len);
        // The units are read at the string's width of 1, 2 or 4 bytes, from its head clamped into
        // the string.
        switch (s->unit()) {
            case 1: return text_units(s->head_ptr() + from, len - from, o);
            case 2: return text_units(reinterpret_cast<const u16*>(s->head_ptr()) + from, len - from, o);
            default: return text_units(reinterpret_cast<const u32*>(s->head_ptr()) + from, len - from, o);
        }
    }

    template <class T>
    void text_units(const T* p, i32 n, TextOut& o) {
        bool quote = false;
        // The scan stops at the first character that needs quotes. With none, the units go out
        // unchanged.
        for (i32 i = 0; i < n && !quote; i++) quote = quotable_q(p[i]);
        if (!quote) return o.units(reinterpret_cast<const u8*>(p), sizeof(T), n);
        o.put(qt_);
        for (i32 i = 0; i < n; i++) {
            // Each quote in the value is written twice. say "hi" becomes "say ""hi""".
            if (p[i] == qt_) o.put(qt_);
            o.put(p[i]);
        }
        o.put(qt_);
    }

    void delimiter() {
        for (u32 c : delim_) out.put(c);
    }

    // Ends a line that began at byte `start` of the output and holds
    // `fields` values. A lone empty field is written quoted: an empty line
    // is no row to other readers.
    void end_line(size_t start, i32 fields) {
        // A line of one field that wrote nothing becomes "" followed by a line feed. A line of
        // zero fields stays empty.
        if (fields == 1 && out.byte_size() == start) {
            out.put(qt_);
            out.put(qt_);
        }
        out.ascii('\n');
    }

    // to-csv-line: the values of the block joined by the delimiter, and a
    // line feed (an empty block gives an empty line).
    void line(const Cell& blk) {
        // The check comes before anything is written, so a non-block value adds nothing to the
        // output.
        if (!series::block_like_q(cell::type_of(blk))) expect_arg(blk, "data");
        const Node n = cell::node(blk);
        const i32 head = std::max(cell::head_index(blk), 0);
        const size_t start = out.byte_size();
        i32 i = head;
        for (; i < static_cast<i32>(memory::buffer(n)->length()); i++) {
            if (i > head) delimiter();
            // Each cell is fetched again through the node, because forming the previous value may
            // have moved the buffer.
            value(memory::buffer(n)->cells()[i], out);
        }
        end_line(start, i - head);
    }

    // Lines of the cells [from, from + count) of a block.
    void line_of(Node n, i32 from, i32 count) {
        const size_t start = out.byte_size();
        for (i32 i = 0; i < count; i++) {
            if (i) delimiter();
            // As in line, each cell is fetched through the node again after every value.
            value(memory::buffer(n)->cells()[from + i], out);
        }
        end_line(start, count);
    }

    bool blocks(const Cell& data) {
        const Node n = cell::node(data);
        const i32 head = std::max(cell::head_index(data), 0);
        const i32 len = static_cast<i32>(memory::buffer(n)->length());
        i32 width = -1;
        // Every record is checked first: it must be block-like and its length from its head must
        // equal the first record's. A mismatch returns false with nothing yet written, so no
        // partial output is left.
        for (i32 i = head; i < len; i++) {
            const Cell rec = memory::buffer(n)->cells()[i];
            if (!series::block_like_q(cell::type_of(rec))) expect_arg(rec, "data");
            const i32 k = std::max(series::abs_length_q(rec) - std::max(cell::head_index(rec), 0), 0);
            if (width < 0) width = k;
            else if (k != width) return false;
        }
        for (i32 i = head; i < len; i++) line(memory::buffer(n)->cells()[i]);
        return true;
    }

    bool flat(const Cell& data, i32 size) {
        // A size below 1 raises out-of-range.
        if (size < 1) fire(ErrorId::script_out_of_range, cell::integer(size));
        const Node n = cell::node(data);
        const i32 head = std::max(cell::head_index(data), 0);
        const i32 count = std::max(static_cast<i32>(memory::buffer(n)->length()) - head, 0);
        // The values from the head must split evenly into lines of size values. Six values of size
        // 3 give two lines, and seven give false.
        if (count % size) return false;
        for (i32 i = head; i < head + count; i += size) line_of(n, i, size);
        return true;
    }

    // The keys of a map (its live pairs) or the words of an object.
    static void keys_of(const Cell& v, std::vector<Cell>& keys) {
        if (cell::type_of(v) == type::map) {
            const Node pairs = cell::node(v);
            for (i32 i = 0; i + 1 < static_cast<i32>(memory::buffer(pairs)->length()); i += 2) {
                const Cell* c = memory::buffer(pairs)->cells() + i;
                // A pair whose value cell has a zero header is skipped as not live. Set-word keys
                // are written as words.
                if (c[1].header == 0) continue;
                Cell k = c[0];
                if (cell::type_of(k) == type::set_word) cell::set_type(k, type::word);
                keys.push_back(k);
            }
        } else if (cell::type_of(v) == type::object) {
            const Node ctx = v.data1;
            for (i32 i = 0; i < context::length(ctx); i++) keys.push_back(context::word_of(ctx, i));
        } else {
            expect_arg(v, "data");
        }
    }

    static bool same_key(const Cell& a, const Cell& b) {
        const u32 ta = cell::type_of(a), tb = cell::type_of(b);
        // Words of any kind match by canonical symbol, whatever their types. Strings are compared
        // with compare_strings, and every other value must match the key byte for byte, including
        // its type.
        if (word::any_word_type_q(ta) && word::any_word_type_q(tb))
            return symbol::canonical(word::symbol_of(a)) == symbol::canonical(word::symbol_of(b));
        if (ta != tb) return false;
        if (series::string_like_q(ta)) return string::compare_strings(a, b, 2, false) == 0;
        return std::memcmp(&a, &b, sizeof a) == 0;
    }

    // get-columns: every key, once, in order of first appearance.
    static void columns(const Cell& data, std::vector<Cell>& cols) {
        // Keys are merged across all the records with same_key, so each key appears once, at its
        // first place.
        const Node n = cell::node(data);
        const i32 head = std::max(cell::head_index(data), 0);
        std::vector<Cell> keys;
        for (i32 i = head; i < static_cast<i32>(memory::buffer(n)->length()); i++) {
            keys.clear();
            keys_of(memory::buffer(n)->cells()[i], keys);
            for (const Cell& k : keys)
                if (std::none_of(cols.begin(), cols.end(), [&](const Cell& c) { return same_key(c, k); }))
                    cols.push_back(k);
        }
    }

    void header(const Cell& keys_block) {
        line(keys_block);
    }

    void maps(const Cell& data) {
        stack::Mark mark;
        std::vector<Cell> cols;
        columns(data, cols);
        // The keys are made into a block so the header line is written through line, as a block
        // would be.
        Cell* keys = block::push_only(static_cast<i32>(cols.size()));
        for (const Cell& c : cols) block::rs_append(*keys, c);
        header(*keys);
        const Node n = cell::node(data);
        const i32 head = std::max(cell::head_index(data), 0);
        const i32 width = static_cast<i32>(cols.size());
        for (i32 i = head; i < static_cast<i32>(memory::buffer(n)->length()); i++) {
            const size_t start = out.byte_size();
            // The record and key are pushed again for every column, from the data's node, because
            // selecting and forming may allocate.
            for (i32 c = 0; c < width; c++) {
                stack::Mark each;
                Cell* rec = stack::push(memory::buffer(n)->cells()[i]);
                Cell* key = stack::push(block::rs_abs_at(*keys, c)[0]);
                Cell v = none::value;
                // A map gives its value by select. An object is searched by canonical word, and
                // when several words match, the last one found wins.
                if (cell::type_of(*rec) == type::map) {
                    v = *actions::select(rec, key, {});
                } else {
                    const Node ctx = rec->data1;
                    for (i32 w = 0; w < context::length(ctx); w++)
                        if (symbol::canonical(word::symbol_of(*context::word_at(ctx, w))) ==
                            symbol::canonical(word::symbol_of(*key)))
                            v = context::values(ctx)[w];
                }
                // The delimiter is written before the field's value is tested, so none, false and
                // unset give empty fields and the line keeps its width.
                if (c) delimiter();
                const u32 vt = cell::type_of(v);
                if (vt == type::none || (vt == type::logic && !logic::get(v)) || vt == type::unset) continue;
                value(v, out);
            }
            end_line(start, width);
        }
    }

    bool map(const Cell& data) {
        stack::Mark mark;
        std::vector<Cell> keys;
        keys_of(data, keys);
        // A map or object with no keys writes nothing and still counts as aligned.
        if (keys.empty()) return true;
        Cell* kb = block::push_only(static_cast<i32>(keys.size()));
        for (const Cell& k : keys) block::rs_append(*kb, k);
        header(*kb);
        Cell* cols = block::push_only(static_cast<i32>(keys.size()));
        for (i32 c = 0; c < static_cast<i32>(keys.size()); c++) {
            stack::Mark each;
            Cell* d = stack::push(data);
            Cell* key = stack::push(block::rs_abs_at(*kb, c)[0]);
            // Each key's value is selected with case_ set and must be a block, since it becomes
            // that key's column.
            const Cell col = *actions::select(d, key, {.case_ = true});
            if (!series::block_like_q(cell::type_of(col))) expect_arg(col, "data");
            block::rs_append(*cols, col);
        }
        auto length_of = [](const Cell& col) {
            return std::max(series::abs_length_q(col) - std::max(cell::head_index(col), 0), 0);
        };
        // The number of rows is the first column's length. Under strict, every other column must
        // have that length. Otherwise longer columns are cut off, and shorter ones give none,
        // which is formed by value like any other value.
        const i32 count = length_of(*block::rs_abs_at(*cols, 0));
        for (i32 c = 1; c < static_cast<i32>(keys.size()); c++)
            if (strict_ && length_of(*block::rs_abs_at(*cols, c)) != count) return false;
        for (i32 r = 0; r < count; r++) {
            const size_t start = out.byte_size();
            for (i32 c = 0; c < static_cast<i32>(keys.size()); c++) {
                if (c) delimiter();
                const Cell col = *block::rs_abs_at(*cols, c);
                const i32 at = std::max(cell::head_index(col), 0) + r;
                value(at < series::abs_length_q(col) ? *block::rs_abs_at(col, at) : none::value, out);
            }
            end_line(start, static_cast<i32>(keys.size()));
        }
        return true;
    }

private:
    Text delim_;
    u32 qt_;
    u32 single_;  // the delimiter when it is one character
    bool strict_;
    Cell* scratch_;
};

}  // namespace

i32 decode(const Cell& data, const Cell& delim, u32 qt, const char* shape_name, bool header, bool trim,
           bool ignore_empty, bool strict, Cell* out) {
    // An unknown shape name reads as rows.
    const Shape shape = std::strcmp(shape_name, "flat") == 0      ? Shape::flat
                        : std::strcmp(shape_name, "records") == 0 ? Shape::records
                        : std::strcmp(shape_name, "columns") == 0 ? Shape::columns
                                                                  : Shape::rows;
    SeriesBuffer* s = series::buffer_of(data);
    const i32 len = static_cast<i32>(s->length());
    const i32 head = std::clamp(cell::head_index(data), 0, len);
    const Node in = cell::node(data);
    // The reader is instantiated at the input's unit width, over the characters from the clamped
    // head to the end.
    switch (s->unit()) {
        case 1: return read_units<u8>(in, head, len - head, out, delim, qt, shape, header, trim, ignore_empty, strict);
        case 2: return read_units<u16>(in, head, len - head, out, delim, qt, shape, header, trim, ignore_empty, strict);
        default: return read_units<u32>(in, head, len - head, out, delim, qt, shape, header, trim, ignore_empty, strict);
    }
}

Machine decode_entry(const Machine* a, i32) {
    // External arguments come last first.
    const bool strict = logic::truth(*a[0].cell);
    const bool ignore_empty = logic::truth(*a[1].cell);
    const bool trim = logic::truth(*a[2].cell);
    const bool header = logic::truth(*a[3].cell);
    const Cell shape = *a[4].cell;
    const Cell qt = *a[5].cell;
    // The delimiter and the data are pushed onto the stack so they stay held while the read
    // allocates.
    Cell* delim = stack::push(*a[6].cell);
    Cell* data = stack::push(*a[7].cell);
    if (cell::type_of(*data) != type::string) expect_arg(*data, "data");
    if (cell::type_of(*delim) != type::char_ && cell::type_of(*delim) != type::string)
        expect_arg(*delim, "delimiter");
    if (cell::type_of(qt) != type::char_) expect_arg(qt, "quote-char");
    if (cell::type_of(shape) != type::word) expect_arg(shape, "shape");
    const std::string shape_name = symbol::get_c_string(word::symbol_of(shape));
    Cell* result = stack::push(none::value);
    const i32 code = decode(*data, *delim, static_cast<u32>(char_::get(qt)), shape_name.c_str(), header, trim,
                            ignore_empty, strict, result);
    // A nonzero code replaces the result with an integer: too_small, not_aligned, or the negated
    // number of the line that could not be read.
    if (code) *result = cell::integer(code);
    return Machine{.cell = result};
}

Cell* encode(const Cell& data_arg, const Cell& delim_arg, u32 qt, const char* mode, i32 size, bool strict, bool bytes) {
    Cell* delim = stack::push(delim_arg);
    Cell* data = stack::push(data_arg);
    auto is = [mode](const char* name) { return std::strcmp(mode, name) == 0; };
    const u32 dt = cell::type_of(*data);
    // These two modes write nothing. columns gives the keys of the records, and types gives each
    // distinct datatype of the values in their order of first appearance, compared by the datatype
    // cell's data1.
    if (is("types") || is("columns")) {
        if (!series::block_like_q(dt)) expect_arg(*data, "data");
        std::vector<Cell> found;
        if (is("columns")) {
            Writer::columns(*data, found);
        } else {
            const Node n = cell::node(*data);
            for (i32 i = std::max(cell::head_index(*data), 0); i < static_cast<i32>(memory::buffer(n)->length()); i++) {
                const Cell t = datatype::make(cell::type_of(memory::buffer(n)->cells()[i]));
                if (std::none_of(found.begin(), found.end(), [&](const Cell& c) { return c.data1 == t.data1; }))
                    found.push_back(t);
            }
        }
        Cell* blk = block::push_only(static_cast<i32>(found.size()));
        for (const Cell& c : found) block::rs_append(*blk, c);
        return blk;
    }
    // The remaining modes write through one Writer. Only map, flat and blocks can report that the
    // data is not aligned.
    Writer w(*delim, qt, strict);
    bool aligned = true;
    if (is("value")) {
        w.value(*data, w.out);
    } else if (is("map")) {
        if (dt != type::map && dt != type::object) expect_arg(*data, "data");
        aligned = w.map(*data);
    } else {
        if (!series::block_like_q(dt)) expect_arg(*data, "data");
        if (is("line")) w.line(*data);
        else if (is("maps")) w.maps(*data);
        else if (is("flat")) aligned = w.flat(*data, size);
        else aligned = w.blocks(*data);
    }
    // An unaligned result is reported as the integer not_aligned, not as text.
    if (!aligned) return stack::push(cell::integer(not_aligned));
    if (!bytes) return w.out.finish();
    // The writer's text is already UTF-8: the binary! takes its bytes as they are.
    if (w.out.byte_size() > 0x7FFFFFFF) fire(ErrorId::internal_no_memory);
    return binary::load_in(w.out.bytes(), w.out.byte_count(), nullptr);
}

Machine encode_entry(const Machine* a, i32) {
    const bool bytes = logic::truth(*a[0].cell);
    const bool strict = logic::truth(*a[1].cell);
    const Cell size = *a[2].cell;
    const Cell mode = *a[3].cell;
    const Cell qt = *a[4].cell;
    const Cell delim = *a[5].cell;
    const Cell data = *a[6].cell;
    if (cell::type_of(delim) != type::char_ && cell::type_of(delim) != type::string)
        expect_arg(delim, "delimiter");
    if (cell::type_of(qt) != type::char_) expect_arg(qt, "quote-char");
    if (cell::type_of(mode) != type::word) expect_arg(mode, "mode");
    const std::string name = symbol::get_c_string(word::symbol_of(mode));
    // A size that is not an integer becomes 0, which flat then rejects as out of range.
    const i32 n = cell::type_of(size) == type::integer ? static_cast<i32>(size.data2) : 0;
    return Machine{.cell = encode(data, delim, static_cast<u32>(char_::get(qt)), name.c_str(), n, strict, bytes)};
}

}  // namespace oru::csv
