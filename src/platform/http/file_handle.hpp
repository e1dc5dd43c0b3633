/*
 * Move-only owner of a POSIX file descriptor that closes it on reset or destruction.
 */
#pragma once
// An open file descriptor that is closed with its owner.
#include <utility>

namespace talora::http {

class FileHandle {
public:
    FileHandle() noexcept = default;
    explicit FileHandle(int fd) noexcept : fd_(fd) {}
    // The source is left at -1, so only one handle ever closes a given descriptor.
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // The self-check stops self-assignment from closing the descriptor it would then keep.
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { reset(); }

    int fd() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept;

private:
    // -1 marks an empty handle; any negative value reads as empty.
    int fd_ = -1;
};

}  // namespace talora::http
