/*
 * The C++ streams are flushed before the C ones, into whose buffers they may write, because
 * TerminateProcess runs no destructor or exit handler.
 */
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "base/request_launch_end.h"

namespace oskel::base {

int endRequestLaunch(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  return code;  // not reached
}

}  // namespace oskel::base
