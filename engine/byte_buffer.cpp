#include "byte_buffer.h"

#include <sys/mman.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUOVIST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOVIST_ADDRESS_SANITIZER 1
#endif
#endif

namespace quovist {

namespace {

// Pictures and files of several megabytes are mapped on their own and asked
// for huge pages: the run then takes hundreds instead of thousands of page
// faults per megapixel, which shows in the time of a large build. Under
// AddressSanitizer every buffer comes from new[], where it is watched.
#ifdef QUOVIST_ADDRESS_SANITIZER
constexpr std::size_t kMappedFrom = SIZE_MAX;
#else
constexpr std::size_t kMappedFrom = std::size_t{4} << 20;
#endif

}  // namespace

ByteBuffer ByteBuffer::Uninitialized(std::size_t size)
{
    ByteBuffer buffer;
    buffer.size_ = size;
    if (size < kMappedFrom) {
        buffer.data_ = {new std::uint8_t[size], ReleaseBytes{}};
        return buffer;
    }
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(memory, size, MADV_HUGEPAGE);  // only a hint: without huge pages it does no harm
    buffer.data_ = {static_cast<std::uint8_t*>(memory), ReleaseBytes{size}};
    return buffer;
}

void ReleaseBytes::operator()(std::uint8_t* bytes) const
{
    if (mapped != 0)
        ::munmap(bytes, mapped);
    else
        delete[] bytes;
}

}  // namespace quovist
