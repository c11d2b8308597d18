#pragma once
// The process-wide text of the most recent failure, shared by all threads and handles.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessel::last_error {

// Replaces the stored text; never throws (a text that cannot be stored is cut).
void store(std::string_view message) noexcept;

// Copies the stored text; may throw std::bad_alloc.
std::string load();

} // namespace tessel::last_error
