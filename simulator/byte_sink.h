#pragma once
// Where the stream writers put their bytes: a string in memory, a file, or any
// callback (a network peer that streams the bytes on). Writers hand over blocks of
// bytes, never single bytes, so one virtual call covers many packets.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace tervox_sim {

class byte_sink {
public:
    virtual ~byte_sink() = default;
    // Takes the next bytes of the stream.
    virtual void write(std::string_view bytes) = 0;
};

// Appends to a string owned by the caller.
class string_sink final : public byte_sink {
public:
    explicit string_sink(std::string& out) : out_(out) {}
    void write(std::string_view bytes) override { out_.append(bytes); }

private:
    std::string& out_;
};

// Writes a new file (replacing one of the same name). Failures throw
// std::runtime_error naming the file and giving the system's reason.
class file_sink final : public byte_sink {
public:
    explicit file_sink(const std::string& path);
    ~file_sink() override;
    file_sink(const file_sink&) = delete;
    file_sink& operator=(const file_sink&) = delete;

    void write(std::string_view bytes) override;
    // Flushes and closes the file, reporting a failure; the destructor closes silently.
    void close();

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// Hands every block to a function.
class callback_sink final : public byte_sink {
public:
    explicit callback_sink(std::function<void(std::string_view)> take) : take_(std::move(take)) {}
    void write(std::string_view bytes) override { take_(bytes); }

private:
    std::function<void(std::string_view)> take_;
};

} // namespace tervox_sim
