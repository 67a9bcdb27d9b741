// Whole files on Windows through the wide file calls. Folders and files are
// created with the default security of their parent (Unix modes do not apply).
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/crypto.h"
#include "base/file_io.h"
#include "base/wide_text.h"

namespace oskel::base {
namespace {

std::string errorText(const std::string& what, const std::string& path,
                      DWORD error = ::GetLastError()) {
  return what + " " + path + ": Windows error " + std::to_string(error);
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  void close() {
    if (ok()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// Writes all of `bytes`; false (the reason in GetLastError) when a write fails.
bool writeAll(HANDLE file, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(file, bytes.data() + written, want, &n, nullptr) || n == 0) return false;
    written += n;
  }
  return true;
}

bool isFolder(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A regular file of at most `maxBytes` bytes, open for reading, and its
// stated size.
struct OpenFile {
  std::unique_ptr<Handle> file;
  std::uint64_t statedSize = 0;
};
Expected<OpenFile, ReadFileError> openRegular(const std::string& path, std::size_t maxBytes) {
  using Kind = ReadFileError::Kind;
  auto wide = widePath(path);
  if (!wide) return ReadFileError{Kind::notFound, "cannot open " + path + ": not a valid path"};
  auto file = std::make_unique<Handle>(::CreateFileW(
      wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file->ok()) {
    DWORD error = ::GetLastError();
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return ReadFileError{missing ? Kind::notFound : Kind::ioError,
                         errorText("cannot open", path, error), static_cast<int>(error)};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file->get(), &info)) {
    return ReadFileError{Kind::ioError, errorText("cannot stat", path)};
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileType(file->get()) != FILE_TYPE_DISK) {
    return ReadFileError{Kind::notRegular, path + " is not a regular file"};
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) {
    return ReadFileError{Kind::tooLarge,
                         path + " is larger than " + std::to_string(maxBytes) + " bytes"};
  }
  return OpenFile{std::move(file), size};
}

}  // namespace

Expected<std::string, ReadFileError> readFileHead(const std::string& path, std::size_t headBytes,
                                                  std::size_t maxFileBytes) {
  auto opened = openRegular(path, maxFileBytes);
  if (!opened) return opened.error();
  std::string bytes(
      static_cast<std::size_t>(std::min<std::uint64_t>(headBytes, opened->statedSize)), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(opened->file->get(), bytes.data() + got, want, &n, nullptr)) {
      return ReadFileError{ReadFileError::Kind::ioError, errorText("cannot read", path)};
    }
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

Expected<std::string, ReadFileError> readFileLimited(const std::string& path,
                                                     std::size_t maxBytes) {
  using Kind = ReadFileError::Kind;
  auto opened = openRegular(path, maxBytes);
  if (!opened) return opened.error();
  const Handle& file = *opened->file;
  const std::uint64_t size = opened->statedSize;
  // One byte past the stated size: the read that finds the end needs no
  // second, larger buffer (and no copy of the first).
  std::string bytes(static_cast<std::size_t>(size < maxBytes ? size + 1 : size), '\0');
  std::size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      // The file may have grown since the stat: read on, within the limit.
      if (bytes.size() >= maxBytes + 1) break;
      bytes.resize(std::min(maxBytes + 1, bytes.size() + 65536));
    }
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(file.get(), bytes.data() + got, want, &n, nullptr)) {
      return ReadFileError{Kind::ioError, errorText("cannot read", path)};
    }
    if (n == 0) break;
    got += n;
  }
  if (got > maxBytes) {
    return ReadFileError{Kind::tooLarge,
                         path + " is larger than " + std::to_string(maxBytes) + " bytes"};
  }
  bytes.resize(got);
  return bytes;
}

Status writeFileAtomically(const std::string& path, std::string_view bytes, unsigned /*mode*/) {
  const std::string temp = path + ".tmp-" + randomUuidString();
  auto wideTemp = widePath(temp);
  auto wideTarget = widePath(path);
  if (!wideTemp || !wideTarget) return Error{"cannot create " + temp + ": not a valid path"};
  // CREATE_NEW never opens an existing file or follows a link left there.
  Handle file(::CreateFileW(wideTemp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return Error{errorText("cannot create", temp)};
  if (!writeAll(file.get(), bytes)) {
    Error e{errorText("cannot write", temp)};
    file.close();
    ::DeleteFileW(wideTemp->c_str());
    return e;
  }
  if (!::FlushFileBuffers(file.get())) {
    Error e{errorText("cannot flush", temp)};
    file.close();
    ::DeleteFileW(wideTemp->c_str());
    return e;
  }
  file.close();
  if (!::MoveFileExW(wideTemp->c_str(), wideTarget->c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error e{errorText("cannot rename onto", path)};
    ::DeleteFileW(wideTemp->c_str());
    return e;
  }
  return okStatus();
}

Status writeFileInPlace(const std::string& path, std::string_view bytes, unsigned /*mode*/) {
  auto wide = widePath(path);
  if (!wide) return Error{"cannot open " + path + ": not a valid path"};
  // CREATE_ALWAYS empties an existing file and opens a link's target.
  Handle file(::CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return Error{errorText("cannot open", path)};
  if (!writeAll(file.get(), bytes)) return Error{errorText("cannot write", path)};
  return okStatus();
}

Status createDirectories(const std::string& path, unsigned /*mode*/) {
  if (path.empty()) return Error{"empty folder path"};
  auto wide = widePath(path);
  if (!wide) return Error{"cannot create folder " + path + ": not a valid path"};
  // Try each level in turn: a root ("C:", "\\server\share") or a level that
  // exists only refuses, and the final check says whether the folder is there.
  DWORD lastError = ERROR_SUCCESS;
  for (std::size_t at = 1; at <= wide->size(); ++at) {
    if (at < wide->size() && (*wide)[at] != L'\\') continue;
    const std::wstring level = wide->substr(0, at);
    if (level.empty() || level.back() == L'\\') continue;
    if (!::CreateDirectoryW(level.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      lastError = ::GetLastError();
    }
  }
  if (!isFolder(*wide)) {
    return Error{lastError != ERROR_SUCCESS ? errorText("cannot create folder", path, lastError)
                                            : path + " is not a folder"};
  }
  return okStatus();
}

Status createDirectoriesBelow(const std::string& root, const std::string& path, unsigned /*mode*/) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  std::string top = root;
  while (top.size() > 1 && separator(top.back())) top.pop_back();
  auto wideTop = widePath(top);
  if (!wideTop || !isFolder(*wideTop))
    return Error{"cannot create folder " + path + ": " + top + " is not there"};
  // Windows names one folder with either separator and in any case of its
  // letters, every letter and not only A to Z ("C:/Users/Émile" and
  // "c:\users\émile"): the root and the path are compared as it compares
  // names, unit by unit in UTF-16 with its own case table.
  auto systemForm = [](std::string_view text) {
    auto wide = wideText(text);
    if (wide) std::replace(wide->begin(), wide->end(), L'/', L'\\');
    return wide;
  };
  auto wideRoot = systemForm(top), widePathText = systemForm(path);
  if (!wideRoot || !widePathText)
    return Error{"cannot create folder " + path + ": not a valid path"};
  auto sameName = [&](std::size_t units) {
    return ::CompareStringOrdinal(widePathText->data(), static_cast<int>(units), wideRoot->data(),
                                  static_cast<int>(wideRoot->size()), TRUE) == CSTR_EQUAL;
  };
  const std::size_t rootUnits = wideRoot->size();
  const bool isTop = widePathText->size() == rootUnits && sameName(rootUnits);
  if (!isTop && !(widePathText->size() > rootUnits && sameName(rootUnits) &&
                  (*widePathText)[rootUnits] == L'\\'))
    return Error{"cannot create folder " + path + ": it is not inside " + top};
  // The root's length as the path spells it: a letter of another case may
  // take another number of bytes in UTF-8.
  const std::size_t rootBytes =
      narrowText(std::wstring_view(*widePathText).substr(0, rootUnits)).size();
  // Each level below the top in turn: a level whose parent went since fails
  // rather than bringing its parent back.
  for (std::size_t at = rootBytes + 1; at <= path.size(); ++at) {
    if (at < path.size() && !separator(path[at])) continue;
    const std::string level = path.substr(0, at);
    if (separator(level.back())) continue;
    auto wide = widePath(level);
    if (!wide) return Error{"cannot create folder " + level + ": not a valid path"};
    if (!::CreateDirectoryW(wide->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return Error{errorText("cannot create folder", level, ::GetLastError())};
  }
  auto wide = widePath(path);
  if (!wide || !isFolder(*wide)) return Error{path + " is not a folder"};
  return okStatus();
}

bool fileExists(const std::string& path) {
  auto wide = widePath(path);
  return wide && ::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> realPath(std::string_view path) {
  if (path.size() >= 32767) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  auto wide = widePath(path);
  if (!wide) {
    errno = ENOENT;
    return std::nullopt;
  }
  Handle file(::CreateFileW(wide->c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.ok()) {
    DWORD error = ::GetLastError();
    errno = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? ENOENT : EACCES;
    return std::nullopt;
  }
  std::wstring out(MAX_PATH, L'\0');
  for (int tries = 0; tries < 3; ++tries) {
    DWORD n = ::GetFinalPathNameByHandleW(file.get(), out.data(), static_cast<DWORD>(out.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) break;
    if (n < out.size()) {
      out.resize(n);
      return enginePath(out);
    }
    out.resize(n + 1);
  }
  errno = EIO;
  return std::nullopt;
}

std::optional<std::string> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int tries = 0; tries < 6; ++tries) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return enginePath(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

Status renameFile(const std::string& from, const std::string& to) {
  auto wideFrom = widePath(from);
  auto wideTo = widePath(to);
  if (!wideFrom || !wideTo ||
      !::MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Error{errorText("cannot rename", from)};
  }
  return okStatus();
}

FileKind fileKindAt(const std::string& path) {
  auto wide = widePath(path);
  if (!wide) return FileKind::unknown;
  DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileKind::missing
                                                                          : FileKind::unknown;
  }
  // Symbolic links and junctions alike: neither is followed.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileKind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::device;
  return FileKind::file;
}

}  // namespace oskel::base
