/*
 * Stages an output under a random name next to its destination, then either renames it into place
 * or removes it. The constructor settles the destination and registers the temporary names;
 * commit() does the renaming, and the destructor unregisters the names and cleans up after a
 * conversion that did not get that far. For a direct output the temporary and final paths are the
 * same string, and registration, renaming and removal are all skipped.
 */
#include "staged_file.h"

#include "conversion_error.h"
#include "interrupt_cleanup.h"

#include "base/utf8_path.h"

#include <filesystem>
#include <random>
#include <system_error>

namespace tervox_tools {

namespace {

// A suffix that another conversion to the same output will not pick at the same time.
std::string random_suffix()
{
    std::random_device random;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    // "out.las" becomes, for example, "out.las.partial-0f3a91c2": eight hexadecimal digits, so
    // 2^32 possible suffixes.
    std::string suffix = ".partial-";
    for (int i = 0; i < 8; ++i) suffix += "0123456789abcdef"[digit(random)];
    return suffix;
}

} // namespace

staged_file::staged_file(std::string final_path, std::vector<std::string> companion_suffixes)
    : final_path_(std::move(final_path)), target_path_(final_path_), suffixes_(std::move(companion_suffixes))
{
    namespace fs = std::filesystem;
    std::error_code error;
    // status() follows links, so a link to a device counts as the device. A path that does not
    // exist yet goes on to staging.
    const fs::file_status status = fs::status(tessel::utf8_path_or_empty(final_path_), error);
    if (!error && fs::exists(status) && !fs::is_regular_file(status)) {
        direct_ = true;
        temporary_path_ = final_path_;
        return;
    }
    if (fs::is_symlink(fs::symlink_status(tessel::utf8_path_or_empty(final_path_), error))) {
        // The temporary file must lie beside the resolved target, as a rename does not work across
        // file systems.
        const fs::path target = fs::canonical(tessel::utf8_path_or_empty(final_path_), error);
        if (!error) target_path_ = tessel::utf8_text(target);
    }
    temporary_path_ = target_path_ + random_suffix();
    partial_paths_.push_back(temporary_path_);
    for (const std::string& suffix : suffixes_) partial_paths_.push_back(temporary_path_ + suffix);
    for (const std::string& path : partial_paths_) register_partial_file(path.c_str());
}

staged_file::~staged_file()
{
    for (const std::string& path : partial_paths_) unregister_partial_file(path.c_str());
    // A commit() that threw leaves committed_ false, so the temporary files still there are
    // removed.
    if (committed_ || direct_) return;
    std::error_code ignored;
    std::filesystem::remove(tessel::utf8_path_or_empty(temporary_path_), ignored);
    for (const std::string& suffix : suffixes_)
        std::filesystem::remove(tessel::utf8_path_or_empty(temporary_path_ + suffix), ignored);
}

bool staged_file::created() const
{
    std::error_code ignored;
    if (!std::filesystem::exists(tessel::utf8_path_or_empty(temporary_path_), ignored)) return false;
    for (const std::string& suffix : suffixes_)
        if (!std::filesystem::exists(tessel::utf8_path_or_empty(temporary_path_ + suffix), ignored)) return false;
    return true;
}

bool staged_file::named_in(const std::string& message) const
{
    // Only the opening quote is matched, so that a companion's longer name is found too.
    return message.find("\"" + temporary_path_) != std::string::npos;
}

std::string staged_file::with_final_name(std::string message) const
{
    if (direct_) return message;
    // The search goes on behind the inserted name, so replaced text is not searched again.
    for (std::size_t at = 0; (at = message.find(temporary_path_, at)) != std::string::npos; at += final_path_.size())
        message.replace(at, temporary_path_.size(), final_path_);
    return message;
}

void staged_file::commit()
{
    // The companions first: the main file appearing under its name says that all is in place.
    auto move = [](const std::string& from, const std::string& to) {
        std::error_code error;
        std::filesystem::rename(tessel::utf8_path_or_empty(from), tessel::utf8_path_or_empty(to), error);
        if (error) throw conversion_error("cannot rename \"" + from + "\" to \"" + to + "\": " + error.message());
    };
    if (!direct_) {
        for (const std::string& suffix : suffixes_) move(temporary_path_ + suffix, target_path_ + suffix);
        move(temporary_path_, target_path_);
    }
    committed_ = true;
}

} // namespace tervox_tools
