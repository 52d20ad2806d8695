// A buffer whose bytes are followed (or preceded) by a page the process may
// not touch, so that any read or write past the samples faults at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

// Maps one block laid out as a no-access page, a writable body and another no-access page, then
// sets the samples flush against one of the two guards. The constructor does all the work, and the
// destructor unmaps the whole block, so pointers from data() die with the object. Copying is
// deleted because two owners would unmap the same block twice.
class GuardedBuffer {
public:
    enum class Guard { After, Before };

    GuardedBuffer(size_t size, Guard guard) : size_(size) {
        page_ = PageSize();
        // Whole pages for size plus one more, so the body is never empty, even for size 0: with
        // 4096-byte pages, 5000 gives 8192 + 4096 = 12288.
        const size_t body = (size + page_ - 1) / page_ * page_ + page_;
        total_ = body + 2 * page_;
        base_ = Map(total_);
        Protect(base_, page_);                 // the page before
        Protect(base_ + page_ + body, page_);  // the page after
        // In that example After starts the samples at base_ + 11384, so data() need not be
        // aligned. Overruns away from the chosen guard first land in writable slack, without a
        // fault.
        data_ = guard == Guard::After ? base_ + page_ + body - size : base_ + page_;
    }
    ~GuardedBuffer() { Unmap(base_, total_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    unsigned char* data() const { return data_; }
    size_t size() const { return size_; }

private:
#if defined(_WIN32)
    static size_t PageSize() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
    }
    static unsigned char* Map(size_t n) {
        return static_cast<unsigned char*>(VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    }
    static void Protect(unsigned char* p, size_t n) {
        DWORD old;
        VirtualProtect(p, n, PAGE_NOACCESS, &old);
    }
    static void Unmap(unsigned char* p, size_t) { VirtualFree(p, 0, MEM_RELEASE); }
#else
    static size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
    static unsigned char* Map(size_t n) {
        return static_cast<unsigned char*>(mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    static void Protect(unsigned char* p, size_t n) { mprotect(p, n, PROT_NONE); }
    static void Unmap(unsigned char* p, size_t n) { munmap(p, n); }
#endif

    size_t size_;
    size_t page_ = 0;
    size_t total_ = 0;
    unsigned char* base_ = nullptr;
    unsigned char* data_ = nullptr;
};
