#pragma once
// The first write of a file writer that failed, with the system's reason. A writer
// whose file failed writes nothing more and goes on; its owner reports the failure.

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace tessel {

class write_failure {
public:
    // Keeps "COMPONENT: cannot write \"PATH\": REASON", REASON being errno's text now,
    // unless a failure is kept already. Call right after the write, while errno holds it.
    void note(std::string_view component, const std::string& path)
    {
        if (happened()) return;
        const int error = errno;
        message_.append(component).append(": cannot write \"").append(path).append("\": ");
        message_.append(error != 0 ? std::strerror(error) : "the system gives no reason");
    }

    bool happened() const { return !message_.empty(); }
    const std::string& message() const { return message_; }

    // The message the first time it is asked for after the failure, then null: a failure
    // is reported by one read.
    const std::string* unreported()
    {
        if (!happened() || reported_) return nullptr;
        reported_ = true;
        return &message_;
    }

private:
    std::string message_;
    bool reported_ = false;
};

} // namespace tessel
