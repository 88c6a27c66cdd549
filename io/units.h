#pragma once
// Logical units: 6 = standard output, 0 = standard error, units opened by
// name, and an unopened unit N written to goes to the file "fort.N".
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "io/records.h"

namespace mx::units {

constexpr int kStdout = 6;
constexpr int kStderr = 0;

// Status of an input that exists but is not a regular file.
constexpr int kNotRegularFile = 100000;

// Formatted sequential output, replacing an existing file from its first line.
// Returns 0 on success, a positive status on failure (open_error gives its text).
int open_text_output(int unit, const std::string& path);
// Unformatted sequential input on an existing regular file (never creates
// it, never waits on a FIFO or device).
int open_record_input(int unit, const std::string& path);
// The same on the bytes of a file held in memory.
int open_record_input(int unit, std::vector<std::uint8_t> bytes);
// Unformatted sequential output (records framed like the linking file).
// append = true keeps an existing file's records.
int open_record_output(int unit, const std::string& path, bool append);
// Reason for an open status: the system's text, or "not a regular file".
std::string open_error(int status);

// Every write, flush and close is checked: a failure writes "cannot write
// FILE: reason" on standard error and stops the run (status 1).
void close(int unit);
// Drops a unit without writing what it still holds (after a failure).
void discard(int unit);
bool is_open(int unit);

// One line of text (newline added) on a formatted unit.
void write_line(int unit, std::string_view line);
// The stream behind a formatted unit (opens fort.N on first use).
std::ostream& text(int unit);

// The record reader of an input unit; nullptr when the unit is not open for input.
RecordReader* reader(int unit);
// Appends one record on an unformatted output unit (opens fort.N if needed).
void write_record(int unit, const std::vector<std::uint8_t>& data);

// Rewind an input unit to its first record.
void rewind(int unit);
// Name of the file connected to a unit ("" if none).
std::string file_name(int unit);

// Flush every unit / close every file and flush the console; each failure
// is reported, and false returned.
bool flush_all();
bool close_all();
// Closes everything without checks and restores the defaults (tests start
// from a fresh run); the thread's folder stays.
void reset();

// Relative file names of this thread's units are taken from `folder`
// ("" = the working directory).
void set_folder(const std::string& folder);

// Tests: send a unit's text to a string instead of its file or console.
void capture(int unit, std::string* sink);

// Standard input line for terminal dialogues; false at end of input.
bool read_terminal_line(std::string& line);

}  // namespace mx::units
