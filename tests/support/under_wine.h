#pragma once
// Whether the test program runs under wine, whose emulation of a few socket
// details differs from Windows; tests that depend on them skip there.

namespace tervox_test {

// True only for a Windows program run by wine.
bool under_wine();

} // namespace tervox_test
