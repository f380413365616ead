// Files only their owner may read, written so that no failure leaves half
// of one: the GUI console's configuration, which holds the input history.
// A new folder is made 0700, a written file is 0600; a file is written to a
// temporary beside it, synced and renamed over the old one. The routines are
// bound by console/gui-console/config.oru.
#pragma once

#include "runtime/datatypes/routine.h"

#include <string>

namespace oru::private_file {

// Writes bytes to path through a 0600 temporary beside it, fsync and rename,
// then syncs the folder; false (errno set, no temporary left) on failure.
bool write(const std::string& path, const std::string& bytes);

// Makes the folder and its missing parents, each new one 0700; true when
// the folder exists afterwards.
bool make_dir(const std::string& path);

// Routines: write-private file data (binary!), make-private-dir dir (file!),
// report-error text (one line on standard error).
routine::Machine write_private(const routine::Machine* a, i32);
routine::Machine make_private_dir(const routine::Machine* a, i32);
routine::Machine report_error(const routine::Machine* a, i32);

}  // namespace oru::private_file
