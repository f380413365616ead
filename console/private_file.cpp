// Private files written whole or not at all (see private_file.h). The bytes
// are copied out of the binary! before any system call, so no series
// address is held while the routine runs.
#include "console/private_file.h"

#include "io/io_support.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/unset.h"
#include "runtime/error_ids.h"
#include "runtime/fire.h"
#include "runtime/stack.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oru::private_file {

using routine::Machine;

namespace {

// Loops until every byte is written, since write may take only part; an EINTR retries, and any
// other error or a zero-byte write gives false.
bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The folder part of a path: "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // the rename itself made durable; a failure here loses nothing
    ::close(fd);
}

// Fires access_cannot_open when the file value has no OS path or its path is empty, so callers
// always get a non-empty path.
std::string os_path_of(const Cell& file) {
    std::string path;
    if (!io::os_path(file, path) || path.empty()) fire(ErrorId::access_cannot_open, file);
    return path;
}

}  // namespace

// The temporary file lies beside the target, so the rename replaces the target in one step; on any
// failure the target is untouched and the temporary is removed.
bool write(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // made 0600
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    // Keeps the errno of a failed chmod, write or fsync, before close can change it.
    const int saved = errno;
    if (::close(fd) != 0 && ok) ok = false;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
        sync_folder(folder_of(path));
        return true;
    }
    // errno is set again after unlink, so the caller sees the cause of the failure and not
    // unlink's.
    const int failed = ok ? errno : saved;
    ::unlink(temp.c_str());
    errno = failed;
    return false;
}

// An existing path succeeds only when it is a directory. Otherwise parents are made first: "a/b/"
// is trimmed to "a/b", whose parent "a" has the parent ".".
bool make_dir(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::string parent = folder_of(trimmed);
    // Stops the recursion at "." and "/", whose parent is themselves.
    if (parent != trimmed && !make_dir(parent)) return false;
    // EEXIST counts as success: the directory may have been made in the meantime.
    return ::mkdir(trimmed.c_str(), 0700) == 0 || errno == EEXIST;
}

Machine write_private(const Machine* a, i32) {
    // Arguments come last first: the data, then the file.
    const Cell data = *a[0].cell;
    const Cell file = *a[1].cell;
    if (cell::type_of(data) != type::binary) fire(ErrorId::script_invalid_data, data);
    const std::string path = os_path_of(file);
    const i32 n = binary::rs_length_q(data);
    const std::string bytes(reinterpret_cast<const char*>(binary::rs_head(data)), size_t(n));
    if (!write(path, bytes)) fire(ErrorId::access_cannot_open, file);
    return Machine{.cell = stack::push(unset::value)};
}

Machine make_private_dir(const Machine* a, i32) {
    const Cell dir = *a[0].cell;
    if (!make_dir(os_path_of(dir))) fire(ErrorId::access_cannot_open, dir);
    return Machine{.cell = stack::push(unset::value)};
}

// Writes the text to standard error as one line, with its line ends turned into spaces; a value
// that is no string writes just a line end.
Machine report_error(const Machine* a, i32) {
    const Cell text = *a[0].cell;
    std::string line;
    if (cell::type_of(text) == type::string) io::append_utf8(text, line);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line += '\n';
    // Earlier standard output appears before the report.
    std::fflush(stdout);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(2, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += size_t(w);
    }
    return Machine{.cell = stack::push(unset::value)};
}

}  // namespace oru::private_file
