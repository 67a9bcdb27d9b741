#pragma once
// The file half of the engine's OS seam: which processes hold a file open,
// and polite reads of a file another program owns and writes. Same style as
// the process entries: caller-owned buffers, status results, optional error
// out-parameters that carry Windows-style error numbers (2 file not found,
// 3 path not found, 5 access denied, 14 out of memory, 123 invalid name,
// 1920 cannot access the file).
//
// The `cpw_` prefix is the probe's (see process_probe.h).
//
// Platforms implement the system calls of this header in file_probe_linux.cpp (and
// file_probe_win32.cpp); the rest lives in file_probe.cpp.

#include <cstdint>

extern "C" {

struct cpw_polite;  // one open polite file

// The path in the system's wide form: slashes turned into backslashes, a
// leading slash before a drive dropped, the long-path prefix added to a
// drive path of 260 characters or more. Allocated; release with free. Null
// for a null, empty or ill-formed path.
char16_t* cpw_wide_path(const char* path);

// Lists the processes that hold `path` open: 0 success (count may exceed
// capacity: only the first capacity ids are written), -1 the path could not
// be converted or opened, -2 the holders could not be listed, -3 the path
// names a folder or a link. Every out-parameter is optional.
std::int32_t cpw_file_holders(const char* path, std::int32_t* pids, std::int32_t capacity,
                              std::int32_t* count, std::int64_t* creationTime,
                              std::int64_t* lastWriteTime, std::uint32_t* error);

// Opens a file for reading with full sharing, so that its owner can go on
// writing, renaming or deleting it. Where the system offers a read lock that
// gives way to the owner at once (an opportunistic lock), it is asked for;
// where a lock would make the owner wait (a Linux lease), none is taken. The
// handle is returned whether or not a lock was granted; null on failure.
cpw_polite* cpw_polite_open(const char* path, std::uint32_t* error);
std::int32_t cpw_polite_oplocked(cpw_polite* handle);
// 1 once a granted lease has been broken by another program's open.
std::int32_t cpw_polite_broken(cpw_polite* handle);
std::int64_t cpw_polite_size(cpw_polite* handle);
std::int32_t cpw_polite_info(cpw_polite* handle, std::uint64_t* volumeSerial,
                             std::uint64_t* fileIndex, std::int64_t* lastWriteTime,
                             std::int64_t* creationTime);
// Bytes read at `offset` (0 at or past the end), or -1.
std::int32_t cpw_polite_read(cpw_polite* handle, std::uint64_t offset, void* buffer,
                             std::int32_t count);
void cpw_polite_close(cpw_polite* handle);

}  // extern "C"
