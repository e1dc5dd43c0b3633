/*
 * Releases the descriptor held by a FileHandle; the rest of the class is inline.
 */
#include "platform/http/file_handle.hpp"

#include <unistd.h>

namespace talora::http {

void FileHandle::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace talora::http
