#pragma once
// A file system of a few KiB of its own (a tmpfs mounted on a fresh folder), to see
// what programs do when a disk fills up; removed at the end. Mounting needs Linux and
// the right to mount (root): where it cannot be had, mounted() is false and the test
// skips. /dev/full, where it exists, fails every write without a mount.

#include "support/temp_dir.h"

#include <cstddef>
#include <string>

namespace tervox_test {

class small_disk {
public:
    explicit small_disk(std::size_t kib);
    ~small_disk();
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return folder_.path(); }
    std::string file(std::string_view name) const { return folder_.file(name); }

private:
    temp_dir folder_;
    bool mounted_ = false;
};

// Whether /dev/full is there: a device on which every write fails for want of space.
bool has_dev_full();

} // namespace tervox_test
