/*
 * Provides bounded, read-only views of a range of another task's memory and typed reads through
 * them. tlcrash_async_mobject_init asks the Task to lend a local view of the range, cut to its
 * readable prefix unless the whole range is required. Later calls translate task addresses into
 * that view with tlcrash_async_mobject_remap_address, which checks each access against
 * target_address and length. The typed readers share one template that copies the bytes out and
 * passes them through a byte-order converter.
 */
#include "crashcapture/readers/image/macho/mobject.h"

#include <cstring>

namespace tlcrash {
namespace {

// The remap step is the only bounds check. If all sizeof(T) bytes are not inside the view, the
// result is invalidArgument and *result stays untouched.
template <class T>
tlcrash_error_t readTyped(const tlcrash_async_mobject* object, tlcrash_vm_address_t address,
                          tlcrash_vm_off_t offset, T* result, T (*convert)(T)) noexcept {
  const std::uint8_t* local =
      tlcrash_async_mobject_remap_address(object, address, offset, sizeof(T));
  if (local == nullptr) return tlcrash_error_t::invalidArgument;
  T value;
  // The value is copied out with memcpy because the local pointer has no alignment guarantee.
  std::memcpy(&value, local, sizeof value);
  *result = convert(value);
  return tlcrash_error_t::success;
}

// This identity converter lets the one-byte read use the same template as the swapped reads.
std::uint8_t same8(std::uint8_t v) {
  return v;
}

}  // namespace

tlcrash_error_t tlcrash_async_mobject_init(tlcrash_async_mobject* object, const Task& task,
                                           tlcrash_vm_address_t address, tlcrash_vm_size_t length,
                                           bool require_full) noexcept {
  *object = {};
  // A zero length would give an empty view that remap could never serve. A length beyond size_t
  // cannot be represented in the local range.
  if (length == 0 || length > SIZE_MAX) return tlcrash_error_t::noMemory;
  std::size_t usable = static_cast<std::size_t>(length);
  if (!require_full) {
    // Without require_full the view shrinks to what can be read, and only an unreadable first byte
    // fails.
    usable = task.readablePrefix(address, usable);
    if (usable == 0) return tlcrash_error_t::noMemory;
  }
  const std::uint8_t* local = task.localView(address, usable);
  if (local == nullptr) {
    // Tell "cannot be read" from "cannot be lent".
    if (task.readablePrefix(address, usable) != usable) return tlcrash_error_t::noMemory;
    return tlcrash_error_t::notSupported;
  }
  // The fields are written only on success. Every failure leaves the object as cleared at the
  // start, with a null local pointer, so later remaps answer null.
  object->task = &task;
  object->target_address = address;
  object->length = usable;
  object->local = local;
  return tlcrash_error_t::success;
}

bool tlcrash_async_mobject_verify_local_pointer(const tlcrash_async_mobject* object,
                                                const void* pointer, std::size_t offset,
                                                std::size_t length) noexcept {
  // A null local pointer or a pointer before the view fails at once.
  const auto start = reinterpret_cast<std::uintptr_t>(object->local);
  const auto at = reinterpret_cast<std::uintptr_t>(pointer);
  if (object->local == nullptr || at < start) return false;
  // Each addition is checked against UINTPTR_MAX before it is made. end - start is then the byte
  // count from the view's start, so it can be compared directly with length.
  if (offset > UINTPTR_MAX - at) return false;
  const std::uintptr_t first = at + offset;
  if (length > UINTPTR_MAX - first) return false;
  const std::uintptr_t end = first + length;
  return end - start <= object->length;
}

const std::uint8_t* tlcrash_async_mobject_remap_address(const tlcrash_async_mobject* object,
                                                        tlcrash_vm_address_t address,
                                                        tlcrash_vm_off_t offset,
                                                        std::size_t length) noexcept {
  // A null local view or a wrapping address + offset answers null.
  tlcrash_vm_address_t target = 0;
  if (object->local == nullptr || !tlcrash_async_address_apply_offset(address, offset, &target))
    return nullptr;
  // Both the start skip and the requested length must fit. For example, target_address 0x1000,
  // length 0x100, address 0x10F0 and length 0x20 give skip 0xF0, and 0x20 > 0x10 answers null. A
  // skip equal to length with a length of 0 returns the one-past-the-end pointer.
  if (target < object->target_address) return nullptr;
  const tlcrash_vm_size_t skip = target - object->target_address;
  if (skip > object->length || length > object->length - skip) return nullptr;
  return object->local + skip;
}

tlcrash_error_t tlcrash_async_mobject_read_uint8(const tlcrash_async_mobject* object,
                                                 tlcrash_vm_address_t address,
                                                 tlcrash_vm_off_t offset,
                                                 std::uint8_t* result) noexcept {
  return readTyped(object, address, offset, result, same8);
}

tlcrash_error_t tlcrash_async_mobject_read_uint16(const tlcrash_async_mobject* object,
                                                  const tlcrash_async_byteorder* byteorder,
                                                  tlcrash_vm_address_t address,
                                                  tlcrash_vm_off_t offset,
                                                  std::uint16_t* result) noexcept {
  return readTyped(object, address, offset, result, byteorder->swap16);
}

tlcrash_error_t tlcrash_async_mobject_read_uint32(const tlcrash_async_mobject* object,
                                                  const tlcrash_async_byteorder* byteorder,
                                                  tlcrash_vm_address_t address,
                                                  tlcrash_vm_off_t offset,
                                                  std::uint32_t* result) noexcept {
  return readTyped(object, address, offset, result, byteorder->swap32);
}

tlcrash_error_t tlcrash_async_mobject_read_uint64(const tlcrash_async_mobject* object,
                                                  const tlcrash_async_byteorder* byteorder,
                                                  tlcrash_vm_address_t address,
                                                  tlcrash_vm_off_t offset,
                                                  std::uint64_t* result) noexcept {
  return readTyped(object, address, offset, result, byteorder->swap64);
}

// This only clears the fields. No call is made to the task, so freeing an object that is already
// empty or was never initialized is harmless.
void tlcrash_async_mobject_free(tlcrash_async_mobject* object) noexcept {
  *object = {};
}

}  // namespace tlcrash
