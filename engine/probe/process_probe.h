#pragma once
// The engine's seam to the operating system for processes: plain C-style
// entries. The caller owns every buffer and passes its size; results are
// status values: -1 no answer (the process is gone, access was refused, a call
// failed, an argument was invalid), -2 buffer too small with the needed size
// (bytes, NUL included) in the `needed` out-parameter, which is set to 0 on
// entry whenever it is given. Text is UTF-8, NUL-terminated, as the system
// holds it. No entry keeps a handle past its return, but for the files of a
// process that Linux reads on every pass, kept open (and bounded in number)
// while that process lives; all may be called from any thread.
//
// "The engine's session" is the set of processes the engine's own user runs.
//
// Every entry and record is named `cpw_`, short for "C process wrapper": the
// C-linkage wrapper of the system's process (and, in file_probe.h, file)
// calls, kept C so that each platform's file can be written against the
// system's own C interface.
//
// Platforms implement the system calls of this header in process_probe_linux.cpp (and
// process_probe_win32.cpp); the rest lives in process_probe.cpp.

#include <cstddef>
#include <cstdint>

extern "C" {

struct cpw_entry {
  std::int32_t pid;
  std::int32_t ppid;         // as the system records it; may be stale
  std::int64_t create_time;  // 100 ns intervals since 1601-01-01 (a file time)
  std::int64_t cpu_100ns;    // user + kernel time; -1 when a listing did not read it
  std::uint32_t session_id;
  char name[768];  // image name, UTF-8, NUL-terminated; empty when unknown or too long
};

// The engine's own session, or 0xFFFFFFFF when the system cannot tell.
std::uint32_t cpw_current_session(void);

// Fills up to `capacity` records with the processes of `session`
// (0xFFFFFFFF: every session) and answers how many matched, which may exceed
// `capacity`. A platform may answer a process it knows from an earlier
// listing without reading it again, and then gives no CPU time (-1). -1 for a null array, a
// capacity below 1, or a failed listing.
std::int32_t cpw_snapshot(cpw_entry* entries, std::int32_t capacity, std::uint32_t session);

// UTF-16 → UTF-8 with a NUL: bytes written (NUL not counted), 0 for no
// input, -1 when conversion fails, -2 with `needed` when `out` is too small.
std::int32_t cpw_utf8(const char16_t* wide, std::int32_t wideCount, char* out, std::int32_t outSize,
                      std::int32_t* needed);

// 1 with the record of a running process; 0 (record cleared) otherwise. A
// parent that is gone, younger than the child or the child itself gives
// ppid 0.
std::int32_t cpw_proc_identity(std::int32_t pid, cpw_entry* entry);

// The executable's full path: bytes written, or -1 (also when `out` is too
// small).
std::int32_t cpw_proc_exe(std::int32_t pid, char* out, std::int32_t outSize);

// The argument vector as argc NUL-terminated strings back to back; answers
// argc, 0 for an empty command line, -1, or -2 with `needed`.
std::int32_t cpw_proc_argv(std::int32_t pid, char* out, std::int32_t outSize, std::int32_t* needed);

// User and kernel time in 100 ns units; 0 or -1.
std::int32_t cpw_proc_cpu(std::int32_t pid, std::int64_t* user, std::int64_t* kernel);

// The engine's own private memory in bytes and CPU time in 100 ns units.
std::int32_t cpw_self_usage(std::int64_t* privateWorkingSet, std::int64_t* cpu);

// The working folder, trailing separators removed while more than three
// characters remain; bytes written, -1, or -2 with `needed`. `outSize` must
// be at least 2.
std::int32_t cpw_proc_cwd(std::int32_t pid, char* out, std::int32_t outSize, std::int32_t* needed);

// cpw_proc_identity, and from the same look at the process the folder it
// works in when it has not run since its working folder was last read (with
// cpw_proc_cwd): `folder` receives a number naming that folder for
// cpw_folder_path, which processes working in the same folder share, or 0
// when the folder may have changed (read it with cpw_proc_cwd), also on a
// system that keeps no folders.
std::int32_t cpw_proc_identity_folder(std::int32_t pid, cpw_entry* entry, std::uint64_t* folder);

// The path of a folder named by cpw_proc_identity_folder as it is now (a folder
// renamed since is seen), trimmed as cpw_proc_cwd trims; -1 when the folder
// is no longer known or was removed, or -2 with `needed`.
std::int32_t cpw_folder_path(std::uint64_t folder, char* out, std::int32_t outSize,
                             std::int32_t* needed);

// Selected environment variables. `keys` holds ASCII names, each
// NUL-terminated, ended by an empty name. Answers the number found, with one
// "NAME=value" string per variable in `out` (the name spelled as requested),
// 0 at once for no keys, -1, or -2 with `needed`. Names match without regard
// to ASCII case; entries that begin with "=" are never returned. The copy of
// the target's environment is wiped before it is released.
std::int32_t cpw_proc_env_select(std::int32_t pid, const char* keys, char* out,
                                 std::int32_t outSize, std::int32_t* needed);

}  // extern "C"

namespace oskel::engine::probe {

// The platform-free steps of the entries above, shared by every platform
// file and tested on their own.

// Copies `text` with its NUL: bytes written, or -2 with `needed`.
std::int32_t copyText(const char* text, std::int32_t length, char* out, std::int32_t outSize,
                      std::int32_t* needed);

// Working-folder step: trims trailing "/" and "\" while more than three
// characters remain, then copies; an empty result is -1.
std::int32_t trimmedWorkingFolder(const char* path, std::int32_t length, char* out,
                                  std::int32_t outSize, std::int32_t* needed);

// Argument-vector step over the system's NUL-separated command line (a last
// argument without NUL counts too).
std::int32_t packArguments(const char* cmdline, std::int64_t length, char* out,
                           std::int32_t outSize, std::int32_t* needed);

// Environment step over a block of NUL-terminated "NAME=value" entries
// (ending at an empty entry or the end of the block).
std::int32_t selectEnvironment(const char* block, std::int64_t length, const char* keys, char* out,
                               std::int32_t outSize, std::int32_t* needed);

// Overwrites memory in a way the optimiser keeps.
void wipe(void* data, std::size_t size);

}  // namespace oskel::engine::probe
