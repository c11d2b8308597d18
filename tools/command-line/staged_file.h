#pragma once
// A file written under a temporary name beside its final name, so that a failed
// conversion never leaves a partly written file under the final name: commit()
// renames it into place; without a commit the destructor removes it. Files that
// belong to it by suffix (a waveform file's ".idx") move and go with it.
// A final name that is a symbolic link is written through: the temporary file goes
// beside the link's target and replaces the target. A final name that exists and is
// no regular file (a device such as /dev/null or /dev/stdout, a pipe) is written
// directly: renaming onto it would replace the device itself. An interrupt
// (SIGINT, SIGTERM) removes the temporary files too.

#include <string>
#include <vector>

namespace tervox_tools {

class staged_file {
public:
    explicit staged_file(std::string final_path, std::vector<std::string> companion_suffixes = {});
    ~staged_file();
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    const std::string& final_path() const { return final_path_; }
    // Where writers write: the temporary name, or the final one when written directly.
    const std::string& temporary_path() const { return temporary_path_; }
    bool direct() const { return direct_; }
    // Whether the temporary file and its companions exist (a writer created them).
    bool created() const;
    // Whether a message names the file or a companion where writers write, in quotes.
    bool named_in(const std::string& message) const;
    // The message with the temporary name, wherever it stands, replaced by the final one.
    std::string with_final_name(std::string message) const;
    // Renames the temporary file and its companions to their final names; throws
    // conversion_error when a rename fails.
    void commit();

private:
    std::string final_path_;
    std::string target_path_; // what commit() replaces: the final path, or a link's target
    std::string temporary_path_;
    bool direct_ = false;
    std::vector<std::string> suffixes_;
    // The temporary names of the file and its companions, registered for removal on
    // an interrupt while they may exist.
    std::vector<std::string> partial_paths_;
    bool committed_ = false;
};

} // namespace tervox_tools
