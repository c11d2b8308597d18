#pragma once
// The tools' calls of the operating system, behind portable names: the one file
// that differs between POSIX systems and Windows.

namespace tervox_tools {

// Whether standard error goes to a terminal (a console on Windows), not to a file or a pipe.
bool stderr_is_terminal();

// Removes a file; may be called from a signal handler (unlink on POSIX systems;
// on Windows, where the console's signals come on a thread of their own, std::remove).
void remove_file(const char* path);

} // namespace tervox_tools
