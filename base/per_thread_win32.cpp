#include <windows.h>

#include <stdexcept>

#include "base/per_thread.h"

namespace oskel::base::detail {

namespace {

void WINAPI DestroyBox(void* value) {
  auto* box = static_cast<ThreadBox*>(value);
  // Cleared first: what the destructor lets go of may ask for this slot's
  // object again, and must find none rather than the one being destroyed.
  (void)::FlsSetValue(box->Slot, nullptr);
  delete box;
}

}  // namespace

unsigned long NewThreadSlot() {
  const DWORD slot = ::FlsAlloc(&DestroyBox);
  if (slot == FLS_OUT_OF_INDEXES) throw std::runtime_error("no fiber-local slot is left");
  return slot;
}

ThreadBox* ThreadSlotBox(unsigned long slot) {
  return static_cast<ThreadBox*>(::FlsGetValue(slot));
}

void SetThreadSlotBox(unsigned long slot, ThreadBox* box) {
  if (!::FlsSetValue(slot, box)) {
    delete box;
    throw std::runtime_error("a fiber-local slot could not be set");
  }
}

}  // namespace oskel::base::detail
