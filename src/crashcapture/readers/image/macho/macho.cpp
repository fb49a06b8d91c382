/*
 * Reads a Mach-O header from task memory, picks width and byte-order handling from its magic,
 * views exactly the load commands through a memory object and finds __TEXT to fix the text range
 * and the slide. Every later lookup walks the load commands through that view: the iterator checks
 * each command's header and size against the view before handing it out, and the segment and
 * section lookups build on it. init must succeed before any other call; on each failure the record
 * is left empty.
 */
#include "crashcapture/readers/image/macho/macho.h"

#include <cstring>
#include <new>

#include "crashcapture/platform/macho_format.h"
#include "crashcapture/readers/core/safe_string.h"

namespace tlcrash {
namespace {

// The fields of a segment command, in host order.
struct SegmentFields {
  std::uint64_t vmaddr = 0;
  std::uint64_t vmsize = 0;
  std::uint64_t fileoff = 0;
  std::uint64_t filesize = 0;
  std::uint32_t nsects = 0;
};

// The word is 8 bytes in a 64-bit image and 4 bytes, widened, in a 32-bit one; memcpy allows an
// unaligned address, and the handler converts from the image's byte order.
std::uint64_t readWord(const tlcrash_async_macho* image, const std::uint8_t* at) noexcept {
  if (image->m64) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return image->byteorder->swap64(value);
  }
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return image->byteorder->swap32(value);
}

// `cmd` is a segment command of the image's width, long enough for its fields.
SegmentFields readSegment(const tlcrash_async_macho* image, const std::uint8_t* cmd) noexcept {
  const std::size_t word = image->m64 ? 8 : 4;
  // After the 8-byte command header and the 16-byte name come vmaddr, vmsize, fileoff and
  // filesize, one word each; nsects thus sits at 24 + 32 + 8 = 64 in a 64-bit command and 24 + 16
  // + 8 = 48 in a 32-bit one.
  const std::size_t first = macho::kLoadCommandSize + macho::kNameSize;
  SegmentFields fields;
  fields.vmaddr = readWord(image, cmd + first);
  fields.vmsize = readWord(image, cmd + first + word);
  fields.fileoff = readWord(image, cmd + first + 2 * word);
  fields.filesize = readWord(image, cmd + first + 3 * word);
  // maxprot and initprot follow, then nsects.
  fields.nsects = tlcrash_async_macho_cmd_uint32(image, cmd, first + 4 * word + 8);
  return fields;
}

// A 16-byte name field equals `name` (which may be shorter, then the field
// has a NUL after it).
bool nameEquals(const std::uint8_t* field, const char* name) noexcept {
  // Comparison stops after the field's 16 bytes, so a name that fills the field with no NUL is
  // compared without reading past it.
  return tlcrash_async_strncmp(reinterpret_cast<const char*>(field), name, macho::kNameSize) == 0;
}

}  // namespace

tlcrash_error_t tlcrash_async_macho_init(tlcrash_async_macho* image, const Task& task,
                                         const char* name,
                                         tlcrash_vm_address_t header_addr) noexcept {
  *image = {};
  // Only the seven words common to both widths are read; the 64-bit header's larger size is
  // accounted for in header_size.
  tlcrash_async_macho_header header;
  static_assert(sizeof header == macho::kHeaderSize32);
  // Any read failure is reported as internal, whatever the read's own error.
  if (tlcrash_async_task_memcpy(task, header_addr, 0, &header, sizeof header) !=
      tlcrash_error_t::success)
    return tlcrash_error_t::internal;

  // The CIGAM values are the magic as read from an image of the opposite byte order, so those
  // images get the swapping handler for every later field.
  switch (header.magic) {
    case macho::MH_MAGIC:
      image->byteorder = tlcrash_async_byteorder_direct();
      break;
    case macho::MH_CIGAM:
      image->byteorder = tlcrash_async_byteorder_swapped();
      break;
    case macho::MH_MAGIC_64:
      image->m64 = true;
      image->byteorder = tlcrash_async_byteorder_direct();
      break;
    case macho::MH_CIGAM_64:
      image->m64 = true;
      image->byteorder = tlcrash_async_byteorder_swapped();
      break;
    default:
      *image = {};
      return tlcrash_error_t::invalidArgument;
  }
  image->task = &task;
  image->header_addr = header_addr;
  image->header = header;
  image->header_size =
      static_cast<std::uint32_t>(image->m64 ? macho::kHeaderSize64 : macho::kHeaderSize32);
  // ncmds is kept in host order, while `header` stays in the image's order and the accessors swap
  // on each read.
  image->ncmds = image->byteorder->swap32(header.ncmds);

  tlcrash_vm_address_t commands = 0;
  // Load commands start right after the header; an address that overflows ends init.
  if (!tlcrash_async_address_apply_offset(header_addr, image->header_size, &commands)) {
    *image = {};
    return tlcrash_error_t::invalidArgument;
  }
  // The view covers exactly sizeofcmds bytes and, as in map_section and unlike map_segment, all of
  // it must be readable.
  const tlcrash_error_t mapped = tlcrash_async_mobject_init(
      &image->load_cmds, task, commands, image->byteorder->swap32(header.sizeofcmds), true);
  if (mapped != tlcrash_error_t::success) {
    *image = {};
    return mapped;
  }

  // __TEXT is required: its vmsize gives the text range and its vmaddr the slide.
  const std::uint8_t* text = tlcrash_async_macho_find_segment_cmd(image, "__TEXT");
  if (text == nullptr) {
    *image = {};
    return tlcrash_error_t::invalidArgument;
  }
  const SegmentFields fields = readSegment(image, text);
  image->text_vmaddr = fields.vmaddr;
  image->text_size = fields.vmsize;
  // Two's complement: a header below the linked address gives a negative slide.
  image->vmaddr_slide = static_cast<tlcrash_vm_off_t>(header_addr - fields.vmaddr);

  // A null name leaves the record nameless; otherwise the copy includes the terminating NUL.
  if (name != nullptr) {
    const std::size_t length = std::strlen(name);
    image->name = new (std::nothrow) char[length + 1];
    if (image->name == nullptr) {
      *image = {};
      return tlcrash_error_t::noMemory;
    }
    std::memcpy(image->name, name, length + 1);
  }
  return tlcrash_error_t::success;
}

void tlcrash_async_macho_free(tlcrash_async_macho* image) noexcept {
  // delete[] of a null name does nothing, so records made without a name are freed the same way.
  delete[] image->name;
  tlcrash_async_mobject_free(&image->load_cmds);
  *image = {};
}

bool tlcrash_async_macho_contains_address(const tlcrash_async_macho* image,
                                          tlcrash_vm_address_t address) noexcept {
  // This test comes first so the unsigned subtraction below cannot wrap. With the header at 0x1000
  // and text_size 0x3000, 0x3fff is inside and 0x4000 is not.
  if (address < image->header_addr) return false;
  return address - image->header_addr < image->text_size;
}

std::uint32_t tlcrash_async_macho_cmd_uint32(const tlcrash_async_macho* image,
                                             const std::uint8_t* cmd, std::size_t offset) noexcept {
  std::uint32_t value;
  std::memcpy(&value, cmd + offset, sizeof value);
  return image->byteorder->swap32(value);
}

const std::uint8_t* tlcrash_async_macho_next_command(const tlcrash_async_macho* image,
                                                     const std::uint8_t* previous) noexcept {
  const tlcrash_async_mobject* commands = &image->load_cmds;
  const std::uint8_t* cmd = commands->local;
  // A record whose load commands are not viewed yields no commands.
  if (cmd == nullptr) return nullptr;
  if (previous != nullptr) {
    // `previous` came from here, so its header and size are inside the view.
    const std::uint32_t size = tlcrash_async_macho_cmd_uint32(image, previous, 4);
    const auto offset = static_cast<std::size_t>(previous - commands->local);
    // Comparing against the room left avoids forming a pointer past the view: with length 100, a
    // command at offset 90 of size 10 ends the walk. Since `previous` was checked to be at least 8
    // bytes, the walk always advances.
    if (size >= commands->length - offset) return nullptr;  // would begin at or past the end
    cmd = previous + size;
  }
  // The new command's 8-byte header must be inside the view before its size is read.
  if (!tlcrash_async_mobject_verify_local_pointer(commands, cmd, 0, macho::kLoadCommandSize))
    return nullptr;
  const std::uint32_t size = tlcrash_async_macho_cmd_uint32(image, cmd, 4);
  // A size below 8 is shorter than the command's own header, and 0 would never advance.
  if (size < macho::kLoadCommandSize) return nullptr;
  // With the whole command inside the view, callers may read any offset below its cmdsize.
  if (!tlcrash_async_mobject_verify_local_pointer(commands, cmd, 0, size)) return nullptr;
  return cmd;
}

const std::uint8_t* tlcrash_async_macho_next_command_type(const tlcrash_async_macho* image,
                                                          const std::uint8_t* previous,
                                                          std::uint32_t type) noexcept {
  const std::uint8_t* cmd = previous;
  // Resuming from `previous` lets repeated calls return each command of `type` in turn.
  while ((cmd = tlcrash_async_macho_next_command(image, cmd)) != nullptr) {
    if (tlcrash_async_macho_cmd_uint32(image, cmd, 0) == type) return cmd;
  }
  return nullptr;
}

const std::uint8_t* tlcrash_async_macho_find_command(const tlcrash_async_macho* image,
                                                     std::uint32_t type) noexcept {
  return tlcrash_async_macho_next_command_type(image, nullptr, type);
}

const std::uint8_t* tlcrash_async_macho_find_segment_cmd(const tlcrash_async_macho* image,
                                                         const char* segname) noexcept {
  // Only segment commands of the image's own width are considered.
  const std::uint32_t type = image->m64 ? macho::LC_SEGMENT_64 : macho::LC_SEGMENT;
  const std::size_t minimum =
      image->m64 ? macho::kSegmentCommandSize64 : macho::kSegmentCommandSize32;
  const std::uint8_t* cmd = nullptr;
  while ((cmd = tlcrash_async_macho_next_command_type(image, cmd, type)) != nullptr) {
    // A too-short command is skipped rather than ending the search, so a later well-formed segment
    // of that name is still found.
    if (tlcrash_async_macho_cmd_uint32(image, cmd, 4) < minimum) continue;
    if (nameEquals(cmd + macho::kLoadCommandSize, segname)) return cmd;
  }
  return nullptr;
}

tlcrash_error_t tlcrash_async_macho_map_segment(
    const tlcrash_async_macho* image, const char* segname,
    tlcrash_async_macho_mapped_segment* segment) noexcept {
  *segment = {};
  const std::uint8_t* cmd = tlcrash_async_macho_find_segment_cmd(image, segname);
  if (cmd == nullptr) return tlcrash_error_t::notFound;
  const SegmentFields fields = readSegment(image, cmd);
  tlcrash_vm_address_t address = 0;
  // The slide may be negative; an address that overflows in either direction is refused.
  if (!tlcrash_async_address_apply_offset(fields.vmaddr, image->vmaddr_slide, &address))
    return tlcrash_error_t::invalidArgument;
  const tlcrash_error_t mapped =
      tlcrash_async_mobject_init(&segment->mobj, *image->task, address, fields.vmsize, false);
  if (mapped != tlcrash_error_t::success) return mapped;
  segment->fileoff = fields.fileoff;
  segment->filesize = fields.filesize;
  return tlcrash_error_t::success;
}

void tlcrash_async_macho_mapped_segment_free(tlcrash_async_macho_mapped_segment* segment) noexcept {
  tlcrash_async_mobject_free(&segment->mobj);
  *segment = {};
}

tlcrash_error_t tlcrash_async_macho_map_section(const tlcrash_async_macho* image,
                                                const char* segname, const char* sectname,
                                                tlcrash_async_mobject* section) noexcept {
  *section = {};
  const std::uint8_t* cmd = tlcrash_async_macho_find_segment_cmd(image, segname);
  if (cmd == nullptr) return tlcrash_error_t::notFound;
  const std::uint32_t cmdsize = tlcrash_async_macho_cmd_uint32(image, cmd, 4);
  const SegmentFields fields = readSegment(image, cmd);
  const std::uint64_t recordSize = image->m64 ? macho::kSectionSize64 : macho::kSectionSize32;
  const std::uint64_t first =
      image->m64 ? macho::kSegmentCommandSize64 : macho::kSegmentCommandSize32;
  for (std::uint32_t index = 0; index < fields.nsects; ++index) {
    // At most 2^32 records of 80 bytes: no overflow in 64 bits.
    const std::uint64_t offset = first + index * recordSize;
    // Records are checked in order up to the match, so a section count that overruns cmdsize is
    // reported only when no earlier record has the name.
    if (offset + recordSize > cmdsize) return tlcrash_error_t::invalidArgument;
    const std::uint8_t* record = cmd + offset;
    if (!nameEquals(record, sectname)) continue;
    const std::size_t word = image->m64 ? 8 : 4;
    // A section record holds its 16-byte section name and 16-byte segment name, then its address
    // and size, one word each.
    const std::uint64_t addr = readWord(image, record + 2 * macho::kNameSize);
    const std::uint64_t size = readWord(image, record + 2 * macho::kNameSize + word);
    tlcrash_vm_address_t address = 0;
    if (!tlcrash_async_address_apply_offset(addr, image->vmaddr_slide, &address))
      return tlcrash_error_t::invalidArgument;
    // Unlike a segment, the whole section must be readable, or the memory object's error is
    // returned.
    return tlcrash_async_mobject_init(section, *image->task, address, size, true);
  }
  // No record within nsects carries the name.
  return tlcrash_error_t::notFound;
}

}  // namespace tlcrash
