/*
 * Starts a tool on given output handles, waits for it under a time limit, or does both and returns
 * what it printed. For the last, run_tool_to_end() creates two files in a fresh folder, lets
 * start_tool() pass their handles on, closes its own copies and reads the files after
 * finish_process() has seen the process end. Outside Windows nothing here is compiled.
 */
#include "support/windows_process.h"

#if defined(_WIN32)

#include "support/temp_dir.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tervox_test {

namespace {

// A file written by the tool, read in text mode.
std::string text_of(const std::string& path)
{
    // A file that does not open gives an empty string.
    std::ifstream in(path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A file that a child process writes to, inherited by it.
HANDLE inheritable_file(const std::string& path)
{
    // TRUE makes the handle inheritable; without it the child could not write to it.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
    return file;
}

// One argument as the C runtime's parser reads it back: quotes around text with
// blanks or quotes, a backslash before each quote, backslashes before a quote doubled.
std::string quoted(const std::string& argument)
{
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        // Backslashes are held back, since how many to write depends on the character that
        // follows.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // For one backslash before a quote this writes 2 * 1 + 1 = 3 backslashes and then the
        // quote; before a letter the one backslash stays one.
        text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    // The closing quote follows, so a trailing backslash is doubled; a single one would escape
    // that quote.
    text.append(2 * backslashes, '\\');
    return text + '"';
}

} // namespace

void* start_tool(const std::string& tool, const std::vector<std::string>& arguments, void* output, void* error)
{
    const std::string program = std::string(TERVOX_TOOLS_DIR) + "/" + tool + ".exe";
    // The program's path goes first because the tool reads the first word as its argv[0].
    std::string command_line = quoted(program);
    for (const auto& argument : arguments) command_line += ' ' + quoted(argument);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Without this flag the handles below are ignored. hStdInput stays null from the zeroed
    // struct.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = static_cast<HANDLE>(output);
    startup.hStdError = static_cast<HANDLE>(error);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &started))
        throw std::runtime_error("cannot start " + program + " (error " + std::to_string(::GetLastError()) + ")");
    ::CloseHandle(started.hThread);
    // The caller owns this handle and must close it.
    return started.hProcess;
}

int finish_process(void* process, std::chrono::milliseconds limit)
{
    const HANDLE handle = static_cast<HANDLE>(process);
    // TerminateProcess only begins the end of the process, so the second wait holds until it is
    // really gone.
    if (::WaitForSingleObject(handle, static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT) {
        ::TerminateProcess(handle, 137);
        ::WaitForSingleObject(handle, INFINITE);
        return 137;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(handle, &code);
    return static_cast<int>(code);
}

finished_tool run_tool_to_end(const std::string& tool, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds limit)
{
    temp_dir dir;
    const std::string out_path = dir.file("out"), err_path = dir.file("err");
    finished_tool finished;
    {
        const HANDLE out = inheritable_file(out_path);
        const HANDLE err = inheritable_file(err_path);
        HANDLE process = nullptr;
        // The files are opened without delete sharing, so handles left open would keep dir from
        // removing them.
        try {
            process = start_tool(tool, arguments, out, err);
        } catch (...) {
            ::CloseHandle(out);
            ::CloseHandle(err);
            throw;
        }
        ::CloseHandle(out);
        ::CloseHandle(err);
        finished.exit_code = finish_process(process, limit);
        ::CloseHandle(process);
    }
    finished.out = text_of(out_path);
    finished.err = text_of(err_path);
    return finished;
}

} // namespace tervox_test

#endif
