/*
 * Holds a request body in a string until it would pass the memory limit, then moves it to an
 * unnamed temporary file and keeps appending there. view gives the bytes as one contiguous view
 * either way, mapping the file into memory on first need. unmap and clear release that mapping,
 * and the move operations hand it over so that only one object unmaps it.
 */
#include "platform/http/request_body.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace talora::http {

namespace {

const std::string& temp_directory() {
    static const std::string dir = [] {
        const char* env = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp; the variable is read once per process.
        return std::string(env && *env ? env : "/tmp");
    }();
    return dir;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// The source is left with no mapping and a zero size, so its destructor and clear() never unmap
// what this object now owns.
RequestBody::RequestBody(RequestBody&& other) noexcept
    : memory_(std::move(other.memory_)),
      file_(std::move(other.file_)),
      size_(std::exchange(other.size_, 0)),
      memory_limit_(other.memory_limit_),
      map_(std::exchange(other.map_, nullptr)),
      map_size_(std::exchange(other.map_size_, 0)) {}

RequestBody& RequestBody::operator=(RequestBody&& other) noexcept {
    if (this != &other) {
        clear();
        memory_ = std::move(other.memory_);
        file_ = std::move(other.file_);
        size_ = std::exchange(other.size_, 0);
        memory_limit_ = other.memory_limit_;
        map_ = std::exchange(other.map_, nullptr);
        map_size_ = std::exchange(other.map_size_, 0);
    }
    return *this;
}

RequestBody::~RequestBody() { unmap(); }

std::string_view RequestBody::view() const {
    if (!file_) return memory_;
    // A zero-length body is never mapped, since mmap rejects a zero length.
    if (size_ == 0) return {};
    if (!map_) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, file_.fd(), 0);
        // A failed mapping yields an empty view; map_ stays null, so the next call tries again.
        if (p == MAP_FAILED) return {};
        map_ = p;
        map_size_ = size_;
    }
    return {static_cast<const char*>(map_), size_};
}

Status RequestBody::open_temporary() {
    int fd = ::open(temp_directory().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // File systems without unnamed files: a named one, removed at once.
        std::string name = temp_directory() + "/talora-body-XXXXXX";
        // The name exists only between mkostemp and unlink; the open descriptor keeps the file
        // alive until it is closed.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return Error{errno_text("temporary file")};
        ::unlink(name.c_str());
    }
    file_ = FileHandle(fd);
    return std::nullopt;
}

Status RequestBody::write_out(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(file_.fd(), bytes.data(), bytes.size());
        if (n < 0) {
            // Partial writes shrink bytes and loop again; an interrupted call is retried.
            if (errno == EINTR) continue;
            return Error{errno_text("temporary file")};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

Status RequestBody::spill() {
    if (file_) return std::nullopt;
    if (auto err = open_temporary()) return err;
    if (auto err = write_out(memory_)) return err;
    memory_.clear();
    memory_.shrink_to_fit();
    return std::nullopt;
}

Status RequestBody::expect(std::uint64_t length) {
    // A declared length over the limit spills before any byte arrives, so the body never grows in
    // memory first.
    if (length > memory_limit_) return spill();
    memory_.reserve(static_cast<std::size_t>(length));
    return std::nullopt;
}

Status RequestBody::append(std::string_view bytes) {
    if (!file_ && memory_.size() + bytes.size() > memory_limit_) {
        if (auto err = spill()) return err;
    }
    if (file_) {
        if (auto err = write_out(bytes)) return err;
    } else {
        memory_.append(bytes);
    }
    // size_ counts every appended byte, whether it went to memory or to the file.
    size_ += bytes.size();
    return std::nullopt;
}

void RequestBody::unmap() const noexcept {
    if (map_) ::munmap(map_, map_size_);
    map_ = nullptr;
    map_size_ = 0;
}

void RequestBody::clear() noexcept {
    unmap();
    file_.reset();
    memory_.clear();
    // A connection keeps its buffer between requests, but not a large one.
    if (memory_.capacity() > (64 << 10)) std::string().swap(memory_);
    size_ = 0;
}

}  // namespace talora::http
