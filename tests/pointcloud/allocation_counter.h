#pragma once
// Counts the calls of the global operator new in this test program, so a test can
// check that a stretch of code allocates nothing.

#include <cstddef>

namespace cloud_test {

std::size_t allocations();

} // namespace cloud_test
