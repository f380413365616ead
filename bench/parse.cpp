// Parse rates against Python's `re` on the same text in the same run.
//
// A 20 MB key=value text (one pair a line, fixed seed) is written to a
// temporary file. The oru side loads it as a string! and times, with the
// collector on as in a running program:
//   collect: parse text [collect any [keep copy k to #"=" skip keep copy v to #"^/" skip]]
//   check:   parse text [any [to #"=" skip to #"^/" skip]]
// and bench/parse_re.py times re.findall(r'^([^=\n]*)=([^\n]*)$', text, re.M)
// and re.fullmatch(r'(?:[^=\n]*=[^\n]*\n)*', text) on the file with the
// Python interpreter itself (sys.executable of python3, or $PYTHON). Each
// side prints its pair count (the check: the number of lines when it
// matched), and the counts must agree before the times are compared. Prints
// one line per benchmark with both times and the ratio oru / re.
//
// Then a 50 MB server log (request, query, cache, scheduler and error lines
// of varying length, every line with a time stamp, a level and an elapsed
// time; fixed seed) is parsed for those three fields with a paren action per
// line that keeps them and sums the times:
//   parse log [any [copy ts to #" " thru #"[" copy level to #"]"
//       thru "elapsed=" copy ms some digit (...) thru #"^/"]]
// against bench/parse_log_re.py: re.findall of the same three fields and
// the sum of the times. Both print the row count, the sum and the last row
// (compared before the times count). The goal is a ratio of at most 1.
// `--write-log PATH` only writes the log (bench/run.sh times whole processes
// over it: bench/parse_log.oru against bench/parse_log.py).
#include "boot/boot.h"
#include "interpreter/evaluator.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/unicode.h"
#include "runtime/datatypes/symbol.h"
#include "boot/start.h"
#include "runtime/system.h"
#include "codecs/lexer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace oru;

namespace {

// xorshift32: the same text on every run.
struct Random {
    u32 x = 0x9E3779B9u;
    u32 next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    u32 below(u32 n) { return next() % n; }
};

std::string generate(size_t size) {
    static const char key_chars[] = "abcdefghijklmnopqrstuvwxyz_.-0123456789";
    static const char value_chars[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,.:;/-+_()";
    Random rnd;
    std::string text;
    text.reserve(size + 128);
    while (text.size() < size) {
        const u32 k = 3 + rnd.below(12), v = rnd.below(40);
        for (u32 i = 0; i < k; i++) text += key_chars[rnd.below(sizeof key_chars - 1)];
        text += '=';
        for (u32 i = 0; i < v; i++) text += value_chars[rnd.below(sizeof value_chars - 1)];
        text += '\n';
    }
    return text;
}

// A server log of about `size` bytes: varied lines, each with a time stamp
// (first, up to a space), a level in brackets and an elapsed=N field.
std::string generate_log(size_t size) {
    static const char* const methods[] = {"GET", "GET", "GET", "POST", "PUT", "DELETE"};
    static const char* const resources[] = {"orders", "users", "carts", "invoices", "search", "health"};
    static const char* const users[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "-"};
    static const char* const jobs[] = {"nightly-report", "index-rebuild", "mail-digest", "purge-sessions"};
    static const char* const tables[] = {"users", "orders", "line_items", "audit_log"};
    static const char* const agents[] = {"Mozilla/5.0 (X11; Linux x86_64)", "curl/8.5.0", "okhttp/4.12",
                                         "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) Safari/605.1.15"};
    Random rnd;
    std::string text;
    text.reserve(size + 512);
    long ms_of_day = 9 * 3600000L + 26 * 60000L;
    int day = 14;
    char line[512];
    while (text.size() < size) {
        ms_of_day += rnd.below(40);
        if (ms_of_day >= 86400000L) ms_of_day -= 86400000L, day = day % 28 + 1;
        char ts[64];
        std::snprintf(ts, sizeof ts, "2026-03-%02dT%02ld:%02ld:%02ld.%03ldZ", day, ms_of_day / 3600000,
                      ms_of_day / 60000 % 60, ms_of_day / 1000 % 60, ms_of_day % 1000);
        // Elapsed times: mostly short, a long tail.
        const u32 r = rnd.below(100);
        const u32 elapsed = r < 70 ? rnd.below(50) : r < 95 ? 50 + rnd.below(950) : 1000 + rnd.below(120000);
        const u32 kind = rnd.below(100);
        int n;
        if (kind < 55) {
            const u32 status = rnd.below(20) == 0 ? 500 + rnd.below(4) : rnd.below(8) == 0 ? 404 : 200;
            n = std::snprintf(line, sizeof line,
                              "%s [%s] api/http-%u: %s /api/v2/%s/%u?page=%u status=%u elapsed=%ums bytes=%u "
                              "user=%s ua=\"%s\"\n",
                              ts, status >= 500 ? "ERROR" : "INFO", rnd.below(16), methods[rnd.below(6)],
                              resources[rnd.below(6)], rnd.below(1000000), 1 + rnd.below(20), status, elapsed,
                              rnd.below(200000), users[rnd.below(8)], agents[rnd.below(4)]);
        } else if (kind < 80) {
            n = std::snprintf(line, sizeof line,
                              "%s [DEBUG] db/pool-%u: query \"SELECT id, name FROM %s WHERE id = %u LIMIT %u\" "
                              "rows=%u elapsed=%ums\n",
                              ts, rnd.below(8), tables[rnd.below(4)], rnd.below(5000000), 1 + rnd.below(100),
                              rnd.below(100), elapsed);
        } else if (kind < 92) {
            n = std::snprintf(line, sizeof line, "%s [INFO] cache: refresh key=user:%u:profile hit=%s elapsed=%ums\n",
                              ts, rnd.below(100000), rnd.below(3) ? "true" : "false", elapsed);
        } else if (kind < 97) {
            n = std::snprintf(line, sizeof line,
                              "%s [WARN] scheduler: job \"%s\" late by %us [queue depth %u] elapsed=%ums next=%s\n",
                              ts, jobs[rnd.below(4)], 1 + rnd.below(300), rnd.below(64), elapsed, ts);
        } else {
            n = std::snprintf(line, sizeof line,
                              "%s [ERROR] api/http-%u: upstream timeout after %u retries [payments] "
                              "elapsed=%ums trace=%08x%08x\n",
                              ts, rnd.below(16), 1 + rnd.below(5), elapsed, rnd.next(), rnd.next());
        }
        text.append(line, static_cast<size_t>(n > 0 && n < static_cast<int>(sizeof line) ? n : 0));
    }
    return text;
}

// Writes text to a new temporary file; its path ("" on failure).
std::string write_temporary(const std::string& text) {
    char path[] = "/tmp/oru-bench-parse-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!ok) unlink(path);
    return ok ? path : "";
}

// Evaluates source text (bound to the global context); the value.
Cell evaluate(const char* src) {
    Cell* saved = stack::top;
    Cell* code = stack::push();
    i32 used = 0;
    lexer::scan(code, reinterpret_cast<const u8*>(src), static_cast<i32>(std::strlen(src)), lexer::Mode{}, &used);
    context::bind(*code, context::global, false);
    stack::push(cell::make(type::unset));
    stack::mark_native(stack::word(symbol::make("bench")));
    stack::push(cell::make(type::unset));
    interpreter::eval_block_throwing(*code, true);
    const Cell result = *stack::arguments;
    stack::unwind();
    stack::top = saved;
    return result;
}

// The text of a string value (its characters as UTF-8).
std::string text_of(const Cell& s) {
    std::string out;
    const i32 n = series::abs_length_q(s);
    SeriesBuffer* b = series::buffer_of(s);
    for (i32 i = cell::head_index(s); i < n; i++) {
        u8 u[4];
        const int k = unicode::encode_utf8_char(string::get_char(b->head_ptr() + static_cast<size_t>(i) * b->unit(), b->unit()), u);
        out.append(reinterpret_cast<const char*>(u), static_cast<size_t>(k > 0 ? k : 0));
    }
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of three timings of the parse in `src`; *count gets its count.
double best_of(const char* src, bool collect, long* count) {
    double best = 1e9;
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        const Cell r = evaluate(src);
        best = std::min(best, seconds_since(t0));
        if (collect) *count = cell::type_of(r) == type::block ? block::rs_length_q(r) / 2 : -1;
        else *count = logic::truth(r) ? -2 : -1;
        collector::recycle();
    }
    return best;
}

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = 20, log_megabytes = 50;
    const char* write_log = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--size") && i + 1 < argc) megabytes = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--log-size") && i + 1 < argc) log_megabytes = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--write-log") && i + 1 < argc) write_log = argv[++i];
    }
    if (write_log) {
        // Only the log, for the whole-process runs of bench/run.sh.
        const std::string log = generate_log(static_cast<size_t>(log_megabytes * 1024 * 1024));
        FILE* f = std::fopen(write_log, "wb");
        const bool ok = f && std::fwrite(log.data(), 1, log.size(), f) == log.size();
        if (f) std::fclose(f);
        return ok ? 0 : 1;
    }
    const std::string text = generate(static_cast<size_t>(megabytes * 1024 * 1024));
    const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n'));

    const std::string path = write_temporary(text);
    if (path.empty()) {
        std::fprintf(stderr, "cannot write the text\n");
        return 1;
    }

    init_process(argc, argv);
    runtime_init();
    root_allocation = false;
    boot::define_base();
    collector::enable(true);
    Cell* str = string::load(reinterpret_cast<const u8*>(text.data()), static_cast<i32>(text.size()), 0);
    context::set_global(symbol::make("text"), *str);
    stack::pop(1);

    long pairs = 0, checked = 0;
    const double collect_s =
        best_of("parse text [collect any [keep copy k to #\"=\" skip keep copy v to #\"^/\" skip]]", true, &pairs);
    const double check_s = best_of("parse text [any [to #\"=\" skip to #\"^/\" skip]]", false, &checked);
    if (checked == -2) checked = lines;

    // The twin: python3's re on the same file.
    const char* env = std::getenv("PYTHON");
    const std::string python =
        env && *env ? env : command_output("python3 -c 'import sys; print(sys.executable)' 2>/dev/null");
    std::string script = ORU_BENCH_DIR "/parse_re.py";
    const std::string re_out = command_output("'" + python + "' '" + script + "' '" + path + "'");
    unlink(path.c_str());
    long re_pairs = -1, re_checked = -1;
    double re_collect_s = 0, re_check_s = 0;
    if (std::sscanf(re_out.c_str(), "%ld %lf %ld %lf", &re_pairs, &re_collect_s, &re_checked, &re_check_s) != 4) {
        std::fprintf(stderr, "python re failed: %s\n", re_out.c_str());
        return 1;
    }
    const double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    std::printf("key=value text: %.1f MB, %ld lines; best of 3, collector on; re: %s\n", mb, lines, python.c_str());
    std::printf("%-30s %8s %8s %7s  %s\n", "benchmark", "oru-s", "re-s", "ratio", "counts");
    auto row = [](const char* name, double a, double b, long ca, long cb) {
        std::printf("%-30s %8.3f %8.3f %7.2f  %s\n", name, a, b, b > 0 ? a / b : 0.0,
                    ca == cb ? std::to_string(ca).c_str() : ("MISMATCH oru=" + std::to_string(ca) + " re=" +
                                                             std::to_string(cb)).c_str());
    };
    row("collect pairs / re.findall", collect_s, re_collect_s, pairs, re_pairs);
    row("check only / re.fullmatch", check_s, re_check_s, checked, re_checked);

    // The log: three fields a line and a paren action per line.
    const std::string log = generate_log(static_cast<size_t>(log_megabytes * 1024 * 1024));
    const long log_lines = static_cast<long>(std::count(log.begin(), log.end(), '\n'));
    const std::string log_path = write_temporary(log);
    if (log_path.empty()) {
        std::fprintf(stderr, "cannot write the log\n");
        return 1;
    }
    Cell* log_str = string::load(reinterpret_cast<const u8*>(log.data()), static_cast<i32>(log.size()), 0);
    context::set_global(symbol::make("log"), *log_str);
    stack::pop(1);
    evaluate("digit: charset \"0123456789\"");
    const char* extract =
        "rows: make block! 1000 total: 0 "
        "parse log [any [copy ts to #\" \" thru #\"[\" copy level to #\"]\" thru \"elapsed=\" copy ms some digit "
        "(append rows ts append rows level append rows ms total: total + to integer! ms) thru #\"^/\"]] "
        "rejoin [length? rows \" \" total \" \" last rows \" \" pick tail rows -2 \" \" pick tail rows -3]";
    double log_s = 1e9;
    std::string log_out;
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        const Cell r = evaluate(extract);
        log_s = std::min(log_s, seconds_since(t0));
        log_out = cell::type_of(r) == type::string ? text_of(r) : "(not a string)";
        evaluate("rows: none");
        collector::recycle();
    }
    script = ORU_BENCH_DIR "/parse_log_re.py";
    const std::string log_re = command_output("'" + python + "' '" + script + "' '" + log_path + "'");
    if (!std::getenv("ORU_BENCH_KEEP_LOG")) unlink(log_path.c_str());
    else std::printf("log kept in %s\n", log_path.c_str());
    // The twin prints its best time first, then the same line as oru's.
    const size_t sp = log_re.find(' ');
    const double log_re_s = sp == std::string::npos ? 0 : std::atof(log_re.substr(0, sp).c_str());
    const std::string re_result = sp == std::string::npos ? log_re : log_re.substr(sp + 1);
    std::printf("server log: %.1f MB, %ld lines; three fields a line, a paren action a line (goal: ratio <= 1.00)\n",
                static_cast<double>(log.size()) / (1024.0 * 1024.0), log_lines);
    std::printf("%-30s %8.3f %8.3f %7.2f  %s\n", "extract / re.findall", log_s, log_re_s,
                log_re_s > 0 ? log_s / log_re_s : 0.0,
                log_out == re_result ? log_out.c_str() : ("MISMATCH oru=" + log_out + " re=" + re_result).c_str());
    runtime_shutdown();
    return 0;
}
