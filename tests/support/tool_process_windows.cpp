// Windows starts the tool with CreateProcessW, its UTF-8 arguments as wide characters
// quoted for the C runtime's parser, and waits for it with WaitForSingleObject.
#if defined(_WIN32)

#include "support/tool_process.h"

#include "base/utf8_path.h"

#include <windows.h>

#include <stdexcept>

namespace tervox_test {

namespace {

// A file that a child process writes to, inherited by it.
HANDLE inheritable_file(const std::string& path)
{
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file =
        ::CreateFileW(tessel::utf8_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
    return file;
}

// One argument as the C runtime's parser reads it back: quotes around text with
// blanks or quotes, a backslash before each quote, backslashes before a quote doubled.
std::string quoted(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, '\\');
    return text + '"';
}

// Starts TERVOX_TOOLS_DIR/<tool>.exe with its standard output and error on the given
// inheritable handles and no standard input; returns the process HANDLE.
HANDLE start_tool(const std::string& tool, const std::vector<std::string>& arguments, HANDLE output, HANDLE error)
{
    const std::string program = std::string(TERVOX_TOOLS_DIR) + "/" + tool + ".exe";
    std::string command_line = quoted(program);
    for (const auto& argument : arguments) command_line += ' ' + quoted(argument);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION started{};
    std::wstring wide_command_line = tessel::utf8_path(command_line).native();
    if (!::CreateProcessW(tessel::utf8_path(program).c_str(), wide_command_line.data(), nullptr, nullptr, TRUE, 0,
                          nullptr, nullptr, &startup, &started))
        throw std::runtime_error("cannot start " + program + " (error " + std::to_string(::GetLastError()) + ")");
    ::CloseHandle(started.hThread);
    return started.hProcess;
}

// Starts the tool on the two handles, which only the tool holds afterwards.
HANDLE start_and_close(const std::string& tool, const std::vector<std::string>& arguments, HANDLE output, HANDLE error)
{
    HANDLE process = nullptr;
    try {
        process = start_tool(tool, arguments, output, error);
    } catch (...) {
        ::CloseHandle(output);
        if (error != output) ::CloseHandle(error);
        throw;
    }
    ::CloseHandle(output);
    if (error != output) ::CloseHandle(error);
    return process;
}

} // namespace

void tool_process::start(const std::string& tool, const std::vector<std::string>& arguments, const output_files* files)
{
    if (files) {
        const HANDLE out = inheritable_file(files->out);
        HANDLE err = nullptr;
        try {
            err = inheritable_file(files->err);
        } catch (...) {
            ::CloseHandle(out);
            throw;
        }
        process_ = start_and_close(tool, arguments, out, err);
        return;
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) throw std::runtime_error("tool_process: no pipe");
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    try {
        // Once only the tool holds the write end, its end is the pipe's end.
        process_ = start_and_close(tool, arguments, write_end, write_end);
    } catch (...) {
        ::CloseHandle(read_end);
        throw;
    }
    output_pipe_ = read_end;
}

std::size_t tool_process::read_some(char* into, std::size_t size)
{
    DWORD got = 0;
    if (!::ReadFile(static_cast<HANDLE>(output_pipe_), into, static_cast<DWORD>(size), &got, nullptr)) return 0;
    return got;
}

int tool_process::finish(std::chrono::milliseconds limit)
{
    const HANDLE handle = static_cast<HANDLE>(process_);
    if (::WaitForSingleObject(handle, static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT) {
        // 137, as a killed POSIX process gives.
        ::TerminateProcess(handle, 137);
        ::WaitForSingleObject(handle, INFINITE);
        return 137;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(handle, &code);
    return static_cast<int>(code);
}

void tool_process::close_handles()
{
    if (process_) ::CloseHandle(static_cast<HANDLE>(process_));
    if (output_pipe_) ::CloseHandle(static_cast<HANDLE>(output_pipe_));
    process_ = output_pipe_ = nullptr;
}

} // namespace tervox_test

#endif
