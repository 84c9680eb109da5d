// Reading a whole file that a starmap-files command is given.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

// Reads the rest of the open `file` into `bytes`. A file that grows or
// shrinks while it is read is taken as read. False with the OS's `reason`
// when a read fails. May throw std::bad_alloc.
bool readOpenFile(platform::File& file, std::string& bytes,
                  std::string& reason);

// Reads the whole file at the native `path` into `bytes`; a pipe or FIFO
// that the user names is read as a stream to its end. False with the OS's
// `reason` when it cannot be opened or read. May throw std::bad_alloc.
bool readNativeFile(std::string_view path, std::string& bytes,
                    std::string& reason);
