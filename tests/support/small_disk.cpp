/*
 * Mounts a size-limited tmpfs over the folder of a temp_dir and detaches it in the destructor,
 * whose body runs before folder_ is destroyed.
 */
#include "support/small_disk.h"

#include <filesystem>
#include <system_error>

#if defined(__linux__)
#include <sys/mount.h>
#endif

namespace tervox_test {

small_disk::small_disk(std::size_t kib)
{
#if defined(__linux__)
    const std::string options = "size=" + std::to_string(kib) + "k";
    mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
#else
    static_cast<void>(kib);
#endif
}

small_disk::~small_disk()
{
#if defined(__linux__)
    // The folder's own removal follows, once nothing is mounted on it.
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
#endif
}

bool has_dev_full()
{
#if defined(_WIN32)
    return false;
#else
    // With an error_code, a failed lookup gives false instead of throwing.
    std::error_code error;
    return std::filesystem::is_character_file("/dev/full", error);
#endif
}

} // namespace tervox_test
