#include <windows.h>

#include "common/dialog/user_message.h"

namespace oskel::common {
namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

UINT flagsOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Error:
      return MB_OK | MB_ICONERROR;
    case MessageKind::Warning:
      return MB_OK | MB_ICONWARNING;
    case MessageKind::YesNoWarning:
      return MB_YESNO | MB_ICONWARNING;
    case MessageKind::YesNoQuestion:
      return MB_YESNO | MB_ICONQUESTION;
  }
  return MB_OK;
}

}  // namespace

int UserMessage::Show(const std::string& caption, const std::string& text, MessageKind kind) {
  int answer = ::MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(),
                             flagsOf(kind) | MB_SETFOREGROUND | MB_TOPMOST);
  return AnswerOf(answer, kind);
}

}  // namespace oskel::common
