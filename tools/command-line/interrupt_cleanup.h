#pragma once
// Partial files removed when the tool is interrupted (SIGINT, SIGTERM): the files
// under temporary names are registered while they exist, and the signal handler
// removes them and ends the tool as the signal would have.
// The file is removed through the tools' system calls (system_calls.h), with a call
// that may be made in a signal handler.

namespace tervox_tools {

// Installs the handler for SIGINT and SIGTERM.
void install_interrupt_cleanup();

// The path's characters must stay in place until it is unregistered. Returns false
// when all places are taken (the file is then not removed on a signal).
bool register_partial_file(const char* path);
void unregister_partial_file(const char* path);

} // namespace tervox_tools
