#pragma once
// The tools' calls of the operating system, behind portable names: the one file
// that differs between POSIX systems and Windows.

#include <string>
#include <vector>

namespace tervox_tools {

// Whether standard error goes to a terminal (a console on Windows), not to a file or a pipe.
bool stderr_is_terminal();

// Removes a file named in UTF-8; may be called from a signal handler (unlink on POSIX
// systems; on Windows, where the console's signals come on a thread of their own,
// the removal of its wide name).
void remove_file(const char* path);

// The command line as UTF-8 text, the file names on it included. On Windows it is
// read again as wide characters (the arguments of main are in the ANSI code page,
// which holds few of the names a user may give); an argument that is not Unicode
// text (an unpaired surrogate) ends the tool with a message and status 2.
// Elsewhere the arguments are main's, unchanged.
//
//   int main(int argc, char** argv) { utf8_arguments arguments(argc, argv); argv = arguments.argv(); ...
class utf8_arguments {
public:
    utf8_arguments(int argc, char** argv);
    utf8_arguments(const utf8_arguments&) = delete;
    utf8_arguments& operator=(const utf8_arguments&) = delete;

    int argc() const { return static_cast<int>(texts_.size()); }
    // argc() texts and a null pointer, valid while this object lives.
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

} // namespace tervox_tools
