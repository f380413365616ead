// The least boot program: the base definitions of the global context, then
// the console's launch, which runs the script the command line names or the
// console.
//
// Start-up lexes nothing: the boot image (boot/image.h) holds the library,
// lexed at build time. Its define records set the datatype words, typesets
// and native and action words; its module records are evaluated in order.
// Everything runs on the interpreter thread after runtime_init.
#pragma once

namespace oru::boot {

// Decodes the boot image into the root block (root allocation on during the
// decode, collection held off), which sets the datatype, typeset, native and
// action words.
void load_image();

// Evaluates the image's module records in order, with root allocation off
// and collection on (both put back after); an error that a module does not
// catch is reported with its file and ends the process with status 254.
// Then binds the library's functions to their hidden copies and installs
// the standard-output print hook.
void run_library();

// load_image, then run_library.
void define_base();

// Runs the console's start-up, system/console/launch, which reads the
// command line itself and runs the script it names or the console. Returns
// the exit status: 0 when launch returned (its quit-return ends the process
// itself), 254 with a message when the image has no launch, which only a
// damaged program lacks.
int launch();

}  // namespace oru::boot
