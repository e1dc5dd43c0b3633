#pragma once
// The body of a request as received: in memory while small, otherwise in an
// unnamed temporary file that disappears when the body is released, so a
// large upload never sits whole in memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http/file_handle.hpp"

namespace talora::http {

class RequestBody {
public:
    RequestBody() = default;
    RequestBody(RequestBody&& other) noexcept;
    RequestBody& operator=(RequestBody&& other) noexcept;
    RequestBody(const RequestBody&) = delete;
    RequestBody& operator=(const RequestBody&) = delete;
    ~RequestBody();

    std::uint64_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    bool in_memory() const noexcept { return !file_; }

    // The whole body. A body in a temporary file is mapped into memory (page
    // cache, not heap) on first use; the view lives as long as the body.
    // Empty when the mapping fails.
    std::string_view view() const;

    // Moves a body held in memory into a temporary file.
    Status spill();

    // Receiving side: bodies above `limit` bytes go to a temporary file.
    void set_memory_limit(std::size_t limit) noexcept { memory_limit_ = limit; }
    // Called when the announced length is known, so a large body goes to a
    // file from its first byte.
    Status expect(std::uint64_t length);
    Status append(std::string_view bytes);
    // Releases memory, mapping and temporary file.
    void clear() noexcept;

private:
    Status open_temporary();
    Status write_out(std::string_view bytes);
    void unmap() const noexcept;

    std::string memory_;
    FileHandle file_;
    std::uint64_t size_ = 0;
    std::size_t memory_limit_ = 4 << 20;
    mutable void* map_ = nullptr;
    mutable std::size_t map_size_ = 0;
};

}  // namespace talora::http
