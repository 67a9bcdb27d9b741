#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <optional>

#include "base/test_platform.h"
#include "base/wide_text.h"

namespace oskel::base::testing {
namespace {

// One argument quoted the way the C run time splits a command line:
// backslashes double only before a quote.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

bool createSymbolicLink(const std::string& target, const std::string& link, bool toFolder) {
  auto wideTarget = widePath(target);
  auto wideLink = widePath(link);
  if (!wideTarget || !wideLink) return false;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (toFolder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return ::CreateSymbolicLinkW(wideLink->c_str(), wideTarget->c_str(), flags) != 0;
}

bool runningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int currentTestProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::string programFileName(const std::string& name) { return name + ".exe"; }

ChildProcess::ChildProcess(const Options& options) {
  const auto program = widePath(options.program);
  if (!program) return;
  const auto name = options.name.empty() ? program : wideText(options.name);
  if (!name) return;
  std::wstring commandLine = quoted(*name);
  for (const auto& argument : options.arguments) {
    const auto wide = wideText(argument);
    if (!wide) return;
    commandLine += L" " + quoted(*wide);
  }

  // The test's environment with the given variables added or replaced;
  // names compare without regard to case, as Windows compares them.
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) entries.emplace_back(e);
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [key, value] : options.environment) {
    const auto variable = wideText(key);
    const auto text = wideText(value);
    if (!variable || !text) return;
    std::erase_if(entries, [&](const std::wstring& e) {
      return e.size() > variable->size() && e[variable->size()] == L'=' &&
             ::CompareStringOrdinal(e.c_str(), static_cast<int>(variable->size()), variable->c_str(),
                                    static_cast<int>(variable->size()), TRUE) == CSTR_EQUAL;
    });
    entries.push_back(*variable + L"=" + *text);
  }
  std::wstring environment;
  for (const auto& e : entries) environment += e + L'\0';
  environment += L'\0';

  std::optional<std::wstring> folder;
  if (!options.workingFolder.empty()) {
    folder = widePath(options.workingFolder);
    if (!folder) return;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                        folder ? folder->c_str() : nullptr, &startup, &info)) {
    return;
  }
  ::CloseHandle(info.hThread);
  pid_ = static_cast<std::int32_t>(info.dwProcessId);
  handle_ = reinterpret_cast<std::intptr_t>(info.hProcess);
}

ChildProcess::~ChildProcess() { kill(); }

void ChildProcess::kill() {
  if (handle_ == 0) return;
  const HANDLE process = reinterpret_cast<HANDLE>(handle_);
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
  handle_ = 0;
  pid_ = 0;
}

}  // namespace oskel::base::testing
