#pragma once
// Counts the calls of the global operator new in a test program that uses it (the
// replacement is linked only where allocations() is called), so a test can
// check that a stretch of code allocates nothing.

#include <cstddef>

namespace tervox_test {

std::size_t allocations();

} // namespace tervox_test
