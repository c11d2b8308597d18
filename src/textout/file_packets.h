#pragma once
// The packet text writer with a file of its own: the file is replaced at
// construction, every line is flushed when complete, and it is closed with the writer.

#include "base/write_failure.h"
#include "textout/ostream_packets.h"

#include <fstream>
#include <memory>
#include <string>

class file_packets : public tessel::ostream_packets {
public:
    // Opens file_name for writing in text mode, replacing an existing file. A file
    // that cannot be opened is not reported: is_open() is false and lines are lost.
    explicit file_packets(const std::string& file_name);
    ~file_packets() override = default;
    file_packets(const file_packets&) = delete;
    file_packets& operator=(const file_packets&) = delete;

    // A writer whose file is open; std::runtime_error
    // "Could not open \"<file_name>\" for writing!" when it cannot be created.
    static std::shared_ptr<file_packets> open_or_throw(const std::string& file_name);

    bool is_open() const { return file_.is_open(); }
    const std::string& file_name() const { return file_name_; }

    // Takes note of a line that the file did not take (a full disk): call after each
    // dispatch, while errno still holds the system's reason. No line is written after it.
    void note_write_failure();
    // Closes the file; a close that fails is a write failure too.
    void close();
    // "file_packets: cannot write \"NAME\": REASON" once a line or the close failed.
    tessel::write_failure& failure() { return failure_; }

private:
    std::string file_name_;
    std::ofstream file_;
    tessel::write_failure failure_;
};
