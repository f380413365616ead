// The file! and url! actions as a script calls them, over stand-ins: file
// and HTTP services that record what they are handed, a url-parser defined
// by the script, and a port! type whose handlers record their calls. What
// is checked is the wiring: which service or port action runs, with which
// arguments and refinements, and what the action answers.
#include "boot/boot.h"
#include "interpreter/evaluator.h"
#include "interpreter/natives_output.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/console.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/url.h"
#include "runtime/fire.h"
#include "runtime/registry.h"
#include "boot/start.h"
#include "runtime/system.h"
#include "support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace oru;

namespace {

// What the stand-ins saw, one line per call: the call's name, then its
// arguments molded and its flags.
std::string calls;
bool refuse_http = false;

std::string molded(const Cell* c) { return c ? test::written(*c, true) : "-"; }
std::string flags(std::initializer_list<std::pair<const char*, bool>> f) {
    std::string s;
    for (const auto& [name, on] : f)
        if (on) s += std::string(" /") + name;
    return s;
}

Cell* read_file(Cell* file, Cell* seek, Cell* part, bool binary, bool lines) {
    calls += "read-file " + molded(file) + " seek " + molded(seek) + " part " + molded(part) +
             flags({{"binary", binary}, {"lines", lines}}) + "\n";
    return stack::push(cell::integer(1));
}
// The write service returns nothing, so the script's write answers unset, as the "=> unset" cases
// expect.
void write_file(Cell* file, Cell* data, Cell* seek, Cell* part, bool binary, bool append, bool lines) {
    calls += "write-file " + molded(file) + " " + molded(data) + " seek " + molded(seek) + " part " + molded(part) +
             flags({{"binary", binary}, {"append", append}, {"lines", lines}}) + "\n";
}
Cell* delete_file(Cell* file) {
    calls += "delete " + molded(file) + "\n";
    return stack::push(logic::make(true));
}
Cell* rename_file(Cell* from, Cell* to) {
    calls += "rename " + molded(from) + " " + molded(to) + "\n";
    return stack::push(logic::make(false));
}
Cell* query_file(Cell* file) {
    calls += "query " + molded(file) + "\n";
    return stack::push(none::value);
}
// Records method, url, headers and body in that order, which sets the layout of each expected HTTP
// line; it answers none while refuse_http is set and integer 200 otherwise.
Cell* http_request(Cell* method, Cell* url, Cell* headers, Cell* body, bool binary, bool lines, bool info) {
    calls += "http " + molded(method) + " " + molded(url) + " " + molded(headers) + " " + molded(body) +
             flags({{"binary", binary}, {"lines", lines}, {"info", info}}) + "\n";
    return stack::push(refuse_http ? none::value : cell::integer(200));
}

// The stand-in port!: make keeps the spec object, the actions record.
Cell* port_make(Cell*, Cell* spec, u32) {
    calls += "make port!\n";
    // The spec object (what parse-url answered) is copied to the stack and the copy is retyped as
    // port!, so the port keeps the spec's fields.
    Cell* r = stack::push(*spec);
    cell::set_type(*r, type::port);
    return r;
}
Cell* port_open(Cell*, bool new_, bool read, bool write, bool seek, Cell* allow) {
    calls += "port open" + flags({{"new", new_}, {"read", read}, {"write", write}, {"seek", seek}}) + " allow " +
             molded(allow) + "\n";
    return stack::push(none::value);
}
// Here info is a cell and not a bool, so it shows as a flag only by whether the pointer is
// non-null.
Cell* port_read(Cell*, Cell* part, Cell* seek, bool binary, bool lines, Cell* info, Cell* as) {
    calls += "port read part " + molded(part) + " seek " + molded(seek) +
             flags({{"binary", binary}, {"lines", lines}, {"info", info != nullptr}}) + " as " + molded(as) + "\n";
    return stack::push(cell::integer(7));
}
// Most parameters are ignored; only the data and the binary and append flags are recorded, and 8
// is answered so a port write can be told apart from a port read's 7.
Cell* port_write(Cell*, Cell* data, bool binary, bool, Cell*, bool append, Cell*, Cell*, Cell*, Cell*) {
    calls += "port write " + molded(data) + flags({{"binary", binary}, {"append", append}}) + "\n";
    return stack::push(cell::integer(8));
}

class UrlServices : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_init();
        natives_output::register_all();
        interpreter::init();
        boot::define_base();
        // Detaches natives_output::stdout_hook from dyn_print, which natives_output::register_all
        // attached earlier in this setup.
        dyn_print::remove(natives_output::stdout_hook, nullptr);
        url::services = {read_file, write_file, delete_file, rename_file, query_file, http_request, nullptr};
        registry::add(type::port, type::object, "port!",
                      ActionTable{.make = port_make, .open = port_open, .read = port_read, .write = port_write});
        calls.clear();
        refuse_http = false;
        root_allocation = false;
        collector::enable(true);
        // The stack top after all setup becomes the base that run resets to before and after each
        // script, so no script sees values left by another.
        base = stack::top;
    }
    void TearDown() override {
        url::services = {};
        runtime_shutdown();
    }

    // The calls the code made, or the id of the error it raised.
    std::string run(const char* text) {
        calls.clear();
        // The stack is reset and frame_top saved first, because a raised error can leave frames
        // and values behind, and these are undone after the try.
        stack::top = stack::arguments = base;
        CallFrame* frames = stack::frame_top;
        std::string out;
        try {
            EXPECT_EQ(test::evaluate(text), 0u) << text;
            // The action's answer is read from the result slot at stack::arguments and molded,
            // e.g. "read %a.txt" gives "read-file %a.txt seek - part -\n=> 1".
            out = calls + "=> " + test::written(*stack::arguments, true);
        } catch (const SystemThrow&) {
            out = calls + "error " + error_id_name(pending_error.id);
        }
        // The pending state is cleared after either outcome so the next run starts as if nothing
        // had been evaluated.
        interpreter::pending = 0;
        stack::frame_top = frames;
        stack::arguments = stack::top = base;
        return out;
    }
    Cell* base = nullptr;
};

TEST_F(UrlServices, FileActionsCallTheFileServices) {
    const std::pair<const char*, const char*> cases[] = {
        {"read %a.txt", "read-file %a.txt seek - part -\n=> 1"},
        {"read/part/seek/binary/lines %a.txt 4 2", "read-file %a.txt seek 2 part 4 /binary /lines\n=> 1"},
        {"read/as %a.txt 'utf-8", "error not-done"},
        {"write %\"a b\" \"x\"", "write-file %\"a b\" \"x\" seek - part -\n=> unset"},
        {"write/append/lines/binary/part/seek %a [1] 1 3", "write-file %a [1] seek 3 part 1 /binary /append /lines\n=> unset"},
        {"write/allow %a 1 [read]", "error not-done"},
        {"write/as %a 1 'utf-8", "error not-done"},
        {"delete %d/", "delete %d/\n=> true"},
        {"rename %a %b", "rename %a %b\n=> false"},
        {"query %a", "query %a\n=> none"},
    };
    for (const auto& [code, want] : cases) EXPECT_EQ(run(code), want) << code;
}

TEST_F(UrlServices, HttpReadAndWriteChooseMethodHeadersAndBody) {
    const std::pair<const char*, const char*> cases[] = {
        {"read http://h/x", "http get http://h/x none none\n=> 200"},
        {"read/binary/lines/info https://h/x", "http get https://h/x none none /binary /lines /info\n=> 200"},
        {"write http://h/x [put [Accept \"x\"] \"body\"]", "http put http://h/x [Accept \"x\"] \"body\"\n=> 200"},
        {"write http://h/x [head]", "http head http://h/x none none\n=> 200"},
        {"write http://h/x []", "http get http://h/x none none\n=> 200"},
        {"write/info http://h/x #{01}", "http post http://h/x none #{01} /info\n=> 200"},
        {"write http://h/x [post [] [a 1]]", "http post http://h/x [] [a 1]\n=> 200"},
    };
    for (const auto& [code, want] : cases) EXPECT_EQ(run(code), want) << code;
    refuse_http = true;
    // When the service answers none, the action raises no-connect after the call is recorded, and
    // the error's first argument is the url, with the type held in the header's low byte.
    EXPECT_EQ(run("read http://h/x"), "http get http://h/x none none\nerror no-connect");
    EXPECT_EQ(pending_error.args[0].header & 0xFF, type::url);
}

// Other schemes go through the script's url-parser and a port made from
// what it answers: open opens it, read and write hand their arguments on.
TEST_F(UrlServices, OtherSchemesGoThroughAPort) {
    run("url-parser: make object! [parse-url: func [url] [make object! [scheme: 'demo ref: url]]]");
    // Each action on a demo url asks the parser again and makes a new port, so "make port!" starts
    // every expected string.
    EXPECT_EQ(run("type? open/read/seek demo://h/x"), "make port!\nport open /read /seek allow -\n=> port!");
    EXPECT_EQ(run("read/part/binary demo://h/x 5"), "make port!\nport read part 5 seek - /binary as -\n=> 7");
    EXPECT_EQ(run("write/append demo://h/x \"data\""), "make port!\nport write \"data\" /append\n=> 8");
    run("url-parser: make object! [parse-url: func [url] [none]]");
    // If parse-url answers none no port is made, which is why the result holds only the error.
    // With url-parser set to none, open raises no-value.
    EXPECT_EQ(run("read demo://h/x"), "error invalid-arg");
    run("url-parser: none");
    EXPECT_EQ(run("open demo://h/x"), "error no-value");
}

}  // namespace
