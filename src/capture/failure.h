// SPDX-License-Identifier: GPL-3.0-or-later
// The one exception type for failures the user sees.
//
// A Failure carries the exact text of the message box (without the full stop
// the box may add). It is thrown where the failure happens and caught only by
// the application's error adapter (and by the command-line tool's run).
#pragma once

#include <stdexcept>
#include <string>

namespace krvl2 {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// How failed file operations are worded. The window says them as its table of
// input/output errors has it: file not found, path not found, too many open
// files, access denied, and "I/O error %d" with the code for anything else.
// krvl2-dump names the cause instead: "File not found" and "File access
// denied" as the window says them, "Folder not found" for a path whose folder
// is missing, and the system's own words for the rest ("No space left on
// device", "Is a directory"). The window's wording is the default; a program
// that wants the other chooses it once, at its start.
enum class FileFailureWording { Window, Cause };
void setFileFailureWording(FileFailureWording wording);

// Message of a failed file operation, by this platform's error code (errno).
std::string ioErrorMessage(int errorCode);

// The failure of opening or creating `path`. A missing file whose directory is
// missing too (or is not a directory) is "Invalid filename" ("Folder not
// found"), not "File not found".
Failure openFailure(int errorCode, const std::string& path);

// Any other failed operation on an open file.
Failure ioFailure(int errorCode);

// A failed operation on something that is no file of the user's: a network
// link, a serial line's settings, the tool's own output, waiting for input.
// The message is the system's own description ("Connection refused").
Failure systemFailure(int errorCode);

// A read asking for more bytes than the file still holds.
Failure readBeyondEndOfFile();

// What a failed allocation (std::bad_alloc) is reported as.
Failure outOfMemory();

}  // namespace krvl2
