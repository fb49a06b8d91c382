/*
 * Reads Mach-O compact unwind information from a mapped __TEXT,__unwind_info section and turns it
 * into the caller's frame. tlcrash_async_frame_read_compact_unwind drives the path: it finds the
 * image holding the PC and maps its section, then initializes a reader from the section header.
 * find_pc walks the first-level index and then a regular or compressed second-level page, both
 * through the shared binary search. The resulting 32-bit encoding is decoded per CPU into an
 * entry, which is applied to the thread state by reading saved words from task memory. Section
 * reads use bounds-checked section-relative offsets, and the permutation pair converts x86
 * frameless register permutations to and from codes 1 to 6.
 */
#include "crashcapture/readers/unwind/compact_unwind.h"

#include "crashcapture/readers/image/macho/macho.h"

namespace tlcrash {
namespace {

// The header is seven 32-bit words (28 bytes), read in the order of tlcrash_async_cfe_header's
// fields.
constexpr std::uint32_t kHeaderSize = 7 * 4;
// A first-level index entry is three 32-bit words; only the first two (function offset and page
// offset) are read here.
constexpr std::uint32_t kIndexEntrySize = 12;
// Page kinds are the value of a second-level page's first word; any other value makes find_pc fail
// with invalidArgument.
constexpr std::uint32_t kRegularPage = 2;
constexpr std::uint32_t kCompressedPage = 3;
// A regular page entry is two words: the function's offset from the Mach header, then its full
// encoding.
constexpr std::uint32_t kRegularEntrySize = 8;

// Bits 24-27 hold the mode, whose numbering differs between x86 (1 frame, 2 immediate, 3 indirect,
// 4 DWARF) and arm64 (2 frameless, 3 DWARF, 4 frame).
constexpr std::uint32_t kModeMask = 0x0F000000;
// The low 24 bits are a compressed entry's function offset and, in DWARF mode, the FDE offset.
constexpr std::uint32_t kOffsetMask = 0x00FFFFFF;

// Register codes 1-6 in the thread-state numbering; code 0 is a hole.
constexpr std::uint32_t kRegs64[] = {
    TLCRASH_ASYNC_CFE_REG_NONE, 4, 13, 14, 15, 16, 1};  // rbx r12-r15 rbp
constexpr std::uint32_t kRegs32[] = {
    TLCRASH_ASYNC_CFE_REG_NONE, 6, 5, 4, 8, 7, 1};  // ebx ecx edx edi esi ebp

// The arm64 return-address register and the register pairs by frame bit.
constexpr std::uint32_t kArm64Lr = 32;

bool supportedCpu(cpu_type_t cputype) {
  return cputype == CPU_TYPE_X86 || cputype == CPU_TYPE_X86_64 || cputype == CPU_TYPE_ARM64;
}

// True when [offset, offset + count * size) lies inside the section.
bool inSection(const tlcrash_async_cfe_reader* reader, std::uint64_t offset, std::uint64_t count,
               std::uint64_t size) {
  // Offsets are relative to the start of the mapped section, so the section length is the only
  // bound.
  const std::uint64_t length = tlcrash_async_mobject_length(&reader->mobj);
  // count and size are at most 2^32 each: no overflow below 2^64 for size <= 12.
  const std::uint64_t bytes = count * size;
  // Checking offset first and then comparing against length - offset avoids computing offset +
  // bytes, which could wrap; e.g. length 100, offset 96, 1 word of 4 passes, but offset 97 fails.
  return offset <= length && bytes <= length - offset;
}

tlcrash_error_t read32(const tlcrash_async_cfe_reader* reader, std::uint64_t offset,
                       std::uint32_t* value) {
  // Out-of-range reads are rejected before the mobject is asked, so a damaged offset in the
  // section yields invalidArgument rather than a stray read.
  if (!inSection(reader, offset, 1, 4)) return tlcrash_error_t::invalidArgument;
  return tlcrash_async_mobject_read_uint32(&reader->mobj, reader->byteorder,
                                           tlcrash_async_mobject_base_address(&reader->mobj),
                                           static_cast<tlcrash_vm_off_t>(offset), value);
}

tlcrash_error_t read16(const tlcrash_async_cfe_reader* reader, std::uint64_t offset,
                       std::uint16_t* value) {
  if (!inSection(reader, offset, 1, 2)) return tlcrash_error_t::invalidArgument;
  return tlcrash_async_mobject_read_uint16(&reader->mobj, reader->byteorder,
                                           tlcrash_async_mobject_base_address(&reader->mobj),
                                           static_cast<tlcrash_vm_off_t>(offset), value);
}

// Binary search over `count` entries sorted by function offset (as
// `offsetAt(i)` reads it) for the one whose range holds `pc`; the last entry
// holds every PC at or above its offset. notFound when none does; a read's
// error as it comes.
template <class OffsetAt>
tlcrash_error_t search(std::int64_t count, std::uint64_t pc, OffsetAt offsetAt,
                       std::int64_t* found) {
  // Example with offsets 0x100, 0x200, 0x300: pc 0x250 stops at mid 1 because the next offset
  // 0x300 is above pc; pc 0x80 falls below entry 0 and gives notFound; pc 0x400 ends on the last
  // entry.
  std::int64_t lo = 0;
  // With count 0, hi is -1, the loop never runs and the result is notFound.
  std::int64_t hi = count - 1;
  while (lo <= hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    std::uint64_t offset = 0;
    if (const tlcrash_error_t error = offsetAt(mid, &offset); error != tlcrash_error_t::success)
      return error;
    if (offset < pc) {
      // At hi, no later candidate remains to close the range, so this entry is taken without
      // reading mid + 1.
      if (mid == hi) {
        *found = mid;
        return tlcrash_error_t::success;
      }
      std::uint64_t nextOffset = 0;
      // Reading mid + 1 is in range because mid < hi <= count - 1.
      if (const tlcrash_error_t error = offsetAt(mid + 1, &nextOffset);
          error != tlcrash_error_t::success)
        return error;
      if (pc < nextOffset) {
        *found = mid;
        return tlcrash_error_t::success;
      }
      lo = mid + 1;
    } else if (offset > pc) {
      // Every offset is above pc from here on, so no entry can start at or below it.
      if (mid == 0) return tlcrash_error_t::notFound;
      hi = mid - 1;
    } else {
      *found = mid;
      return tlcrash_error_t::success;
    }
  }
  return tlcrash_error_t::notFound;
}

tlcrash_error_t findInRegularPage(const tlcrash_async_cfe_reader* reader, std::uint64_t page,
                                  std::uint64_t pc, std::uint64_t* function_base,
                                  std::uint32_t* encoding) {
  std::uint16_t entriesOffset = 0;
  std::uint16_t entryCount = 0;
  // Both page fields are 16-bit and relative to the page start; any read failure is reported as
  // invalidArgument regardless of its own error.
  if (read16(reader, page + 4, &entriesOffset) != tlcrash_error_t::success ||
      read16(reader, page + 6, &entryCount) != tlcrash_error_t::success)
    return tlcrash_error_t::invalidArgument;
  const std::uint64_t entries = page + entriesOffset;
  // The whole entry array is bounds-checked once so the per-entry reads in the search and below
  // cannot run past the section.
  if (!inSection(reader, entries, entryCount, kRegularEntrySize))
    return tlcrash_error_t::invalidArgument;
  std::int64_t found = 0;
  const tlcrash_error_t searched = search(
      entryCount, pc,
      [&](std::int64_t i, std::uint64_t* offset) {
        std::uint32_t value = 0;
        const tlcrash_error_t error =
            read32(reader, entries + static_cast<std::uint64_t>(i) * kRegularEntrySize, &value);
        *offset = value;
        return error;
      },
      &found);
  // notFound from the search passes through unchanged, so the caller can tell "no entry" from a
  // damaged table.
  if (searched != tlcrash_error_t::success) return searched;
  const std::uint64_t entry = entries + static_cast<std::uint64_t>(found) * kRegularEntrySize;
  std::uint32_t functionOffset = 0;
  if (read32(reader, entry, &functionOffset) != tlcrash_error_t::success ||
      read32(reader, entry + 4, encoding) != tlcrash_error_t::success)
    return tlcrash_error_t::invalidArgument;
  *function_base = functionOffset;
  return tlcrash_error_t::success;
}

tlcrash_error_t findInCompressedPage(const tlcrash_async_cfe_reader* reader, std::uint64_t page,
                                     std::uint32_t first_function, std::uint64_t pc,
                                     std::uint64_t* function_base, std::uint32_t* encoding) {
  std::uint16_t entriesOffset = 0;
  std::uint16_t entryCount = 0;
  std::uint16_t encodingsOffset = 0;
  std::uint16_t encodingsCount = 0;
  // A compressed page header adds the offset and count of its page-local encodings table at +8 and
  // +10.
  if (read16(reader, page + 4, &entriesOffset) != tlcrash_error_t::success ||
      read16(reader, page + 6, &entryCount) != tlcrash_error_t::success ||
      read16(reader, page + 8, &encodingsOffset) != tlcrash_error_t::success ||
      read16(reader, page + 10, &encodingsCount) != tlcrash_error_t::success)
    return tlcrash_error_t::invalidArgument;
  const std::uint64_t entries = page + entriesOffset;
  // Compressed entries are single 32-bit words, hence a size of 4.
  if (!inSection(reader, entries, entryCount, 4)) return tlcrash_error_t::invalidArgument;

  std::int64_t found = 0;
  const tlcrash_error_t searched = search(
      entryCount, pc,
      [&](std::int64_t i, std::uint64_t* offset) {
        std::uint32_t value = 0;
        const tlcrash_error_t error =
            read32(reader, entries + static_cast<std::uint64_t>(i) * 4, &value);
        *offset = std::uint64_t{first_function} + (value & kOffsetMask);
        return error;
      },
      &found);
  if (searched != tlcrash_error_t::success) return searched;

  std::uint32_t value = 0;
  if (read32(reader, entries + static_cast<std::uint64_t>(found) * 4, &value) !=
      tlcrash_error_t::success)
    return tlcrash_error_t::invalidArgument;
  *function_base = std::uint64_t{first_function} + (value & kOffsetMask);

  // The top 8 bits pick an encoding: indices below the header's common count select the shared
  // table, the rest the page-local table.
  const std::uint32_t index = value >> 24;
  const tlcrash_async_cfe_header& header = reader->header;
  if (index < header.common_encodings_count) {
    // The common table's bounds were checked by find_pc before the page was reached, so only the
    // read itself can fail here.
    return read32(reader, std::uint64_t{header.common_encodings_offset} + std::uint64_t{index} * 4,
                  encoding) == tlcrash_error_t::success
               ? tlcrash_error_t::success
               : tlcrash_error_t::invalidArgument;
  }
  const std::uint64_t encodings = page + encodingsOffset;
  // Example: with 10 common encodings, index 12 selects local entry 2; the subtraction cannot go
  // negative since index >= common count here.
  const auto local = static_cast<std::uint8_t>(index - header.common_encodings_count);
  if (!inSection(reader, encodings, encodingsCount, 4) || local >= encodingsCount)
    return tlcrash_error_t::invalidArgument;
  return read32(reader, encodings + std::uint64_t{local} * 4, encoding) == tlcrash_error_t::success
             ? tlcrash_error_t::success
             : tlcrash_error_t::invalidArgument;
}

// The permutation's digits for `count` registers (1 to 6): a mixed-radix
// number whose digit i counts in base 6 - i.
void permutationDigits(std::uint32_t p, std::uint32_t count, std::uint32_t* digits) {
  // Counts outside 1-6 leave `digits` untouched; the caller's array starts zeroed.
  if (count < 1 || count > 6) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The radix of digit i is the product of the bases of every later digit; for count 3 that is
    // 20, 4 and 1.
    std::uint32_t radix = 1;
    for (std::uint32_t j = i + 1; j < count; ++j)
      radix *= 6 - j;
    // Example: p = 25 with count 3 gives digits 1, 1, 1 (25 / 20 = 1 leaves 5, 5 / 4 = 1 leaves
    // 1).
    digits[i] = p / radix;
    p -= digits[i] * radix;
  }
}

// Fills the slots of a frameless x86 entry from its count and permutation.
tlcrash_error_t decodeFramelessRegisters(tlcrash_async_cfe_entry* entry, std::uint32_t encoding,
                                         const std::uint32_t* regs) {
  // Bits 10-12 give the register count (0 to 7) and bits 0-9 the permutation; a count of 7 is
  // rejected by the decoder.
  const std::uint32_t count = (encoding >> 10) & 0x7;
  const std::uint32_t permutation = encoding & 0x3FF;
  std::uint32_t codes[6] = {};
  if (tlcrash_async_cfe_register_decode_permutation(permutation, count, codes) !=
      tlcrash_error_t::success)
    return tlcrash_error_t::invalidArgument;
  // Each decoded code 1-6 indexes the CPU's register table, turning it into a thread-state
  // register number.
  for (std::uint32_t i = 0; i < count; ++i)
    entry->register_list[i] = regs[codes[i]];
  entry->register_count = count;
  return tlcrash_error_t::success;
}

tlcrash_error_t decodeX86(tlcrash_async_cfe_entry* entry, std::uint32_t encoding, bool is64) {
  using Type = tlcrash_async_cfe_entry_type_t;
  const std::uint32_t* regs = is64 ? kRegs64 : kRegs32;
  // Saved slots and stack-size units are one register wide: 8 bytes on x86-64, 4 on x86.
  const std::int64_t scale = is64 ? 8 : 4;
  // Bits 16-23 mean the frame's saved-register distance, the stack size in words, or the byte
  // offset of the stack size in the code, depending on the mode.
  const std::uint32_t bits16to23 = (encoding >> 16) & 0xFF;
  switch ((encoding & kModeMask) >> 24) {
    case 0:
      entry->type = Type::none;
      return tlcrash_error_t::success;
    case 1: {
      entry->type = Type::frameBased;
      // Example: bits16to23 = 3 on x86-64 puts the saved registers 24 bytes below the frame
      // pointer (stack_offset -24).
      entry->stack_offset = -scale * static_cast<std::int64_t>(bits16to23);
      // Up to five 3-bit register codes; a zero code inside the run becomes a hole (table slot 0),
      // while trailing zero bits end the loop.
      std::uint32_t codes = encoding & 0x7FFF;
      std::uint32_t count = 0;
      while (codes != 0 && count < 5) {
        const std::uint32_t code = codes & 0x7;
        // Code 7 has no slot in the seven-entry register tables.
        if (code == 7) return tlcrash_error_t::invalidArgument;
        entry->register_list[count++] = regs[code];
        codes >>= 3;
      }
      entry->register_count = count;
      return tlcrash_error_t::success;
    }
    case 2:
      entry->type = Type::framelessImmediate;
      // Example: bits16to23 = 4 on x86-64 gives a stack size of 32 bytes.
      entry->stack_offset = scale * static_cast<std::int64_t>(bits16to23);
      return decodeFramelessRegisters(entry, encoding, regs);
    case 3:
      entry->type = Type::framelessIndirect;
      // Here the field is a byte offset into the function where a 32-bit stack size is stored, not
      // a size.
      entry->stack_offset = bits16to23;
      // Bits 13-15 count extra register-width words added to the size read from the code.
      entry->stack_adjust = static_cast<std::uint32_t>(scale) * ((encoding >> 13) & 0x7);
      return decodeFramelessRegisters(entry, encoding, regs);
    case 4:
      entry->type = Type::dwarf;
      // Only the FDE offset is kept; applying a DWARF entry is left to another reader.
      entry->stack_offset = encoding & kOffsetMask;
      return tlcrash_error_t::success;
    default:
      return tlcrash_error_t::notSupported;
  }
}

tlcrash_error_t decodeArm64(tlcrash_async_cfe_entry* entry, std::uint32_t encoding) {
  using Type = tlcrash_async_cfe_entry_type_t;
  // Each set bit from 0x10 down to 0x01 adds a pair, starting at register 31 and stepping down by
  // 2: 0x10 gives 31 and 30, 0x01 gives 23 and 22, at most 10 slots, which is
  // TLCRASH_ASYNC_CFE_SAVED_REGISTER_MAX.
  const auto pairs = [entry, encoding] {
    std::uint32_t count = 0;
    std::uint32_t reg = 31;
    for (std::uint32_t bit = 0x10; bit != 0; bit >>= 1, reg -= 2) {
      if ((encoding & bit) == 0) continue;
      entry->register_list[count++] = reg;
      entry->register_list[count++] = reg - 1;
    }
    entry->register_count = count;
  };
  switch ((encoding & kModeMask) >> 24) {
    case 0:
      entry->type = Type::none;
      return tlcrash_error_t::success;
    case 2:
      entry->type = Type::framelessImmediate;
      // Bits 12-23 count 16-byte units; e.g. 3 gives a 48-byte stack.
      entry->stack_offset = 16 * static_cast<std::int64_t>((encoding >> 12) & 0xFFF);
      // Frameless arm64 functions keep the return address in a register, which tells apply not to
      // read it from the stack.
      entry->return_address_register = kArm64Lr;
      pairs();
      return tlcrash_error_t::success;
    case 3:
      entry->type = Type::dwarf;
      entry->stack_offset = encoding & kOffsetMask;
      return tlcrash_error_t::success;
    case 4:
      entry->type = Type::frameBased;
      pairs();
      // The saved pairs sit directly below the frame pointer, one 8-byte slot each; e.g. two bits
      // set give 4 registers and an offset of -32.
      entry->stack_offset = -8 * static_cast<std::int64_t>(entry->register_count);
      return tlcrash_error_t::success;
    default:
      return tlcrash_error_t::notSupported;
  }
}

// The task read's own error for a word at `address`.
tlcrash_error_t readWordError(const Task& task, std::size_t width, tlcrash_vm_address_t address,
                              std::uint64_t* word) {
  // Task reads are little-endian whatever the image's byte order; a 4-byte word is zero-extended
  // into `word`.
  const tlcrash_async_byteorder* order = tlcrash_async_byteorder_little_endian();
  if (width == 4) {
    std::uint32_t value = 0;
    const tlcrash_error_t error = tlcrash_async_task_read_uint32(task, order, address, 0, &value);
    if (error == tlcrash_error_t::success) *word = value;
    return error;
  }
  return tlcrash_async_task_read_uint64(task, order, address, 0, word);
}

}  // namespace

tlcrash_error_t tlcrash_async_cfe_reader_init(tlcrash_async_cfe_reader* reader,
                                              const tlcrash_async_mobject* mobj, cpu_type_t cputype,
                                              const tlcrash_async_byteorder* byteorder) noexcept {
  *reader = {};
  // The reader is zeroed first, so on any failure it holds no partial state.
  if (!supportedCpu(cputype)) return tlcrash_error_t::notSupported;
  reader->mobj = *mobj;
  reader->cputype = cputype;
  reader->byteorder = byteorder;
  // The header must fit before any of its words are read.
  if (!inSection(reader, 0, 1, kHeaderSize)) return tlcrash_error_t::invalidArgument;
  std::uint32_t words[7] = {};
  for (std::uint32_t i = 0; i < 7; ++i) {
    if (read32(reader, i * 4, &words[i]) != tlcrash_error_t::success)
      return tlcrash_error_t::invalidArgument;
  }
  reader->header = {words[0], words[1], words[2], words[3], words[4], words[5], words[6]};
  // Only version 1 is understood; the header is still stored when another version is seen.
  if (reader->header.version != 1) return tlcrash_error_t::notSupported;
  return tlcrash_error_t::success;
}

tlcrash_error_t tlcrash_async_cfe_reader_find_pc(const tlcrash_async_cfe_reader* reader,
                                                 std::uint64_t pc, std::uint64_t* function_base,
                                                 std::uint32_t* encoding) noexcept {
  const tlcrash_async_cfe_header& header = reader->header;
  // Both top-level tables are bounds-checked once here, which later code relies on when indexing
  // the common encodings.
  if (!inSection(reader, header.common_encodings_offset, header.common_encodings_count, 4) ||
      !inSection(reader, header.index_offset, header.index_count, kIndexEntrySize))
    return tlcrash_error_t::invalidArgument;
  if (header.index_count == 0) return tlcrash_error_t::notFound;

  // The last first-level entry only closes the range of the one before it.
  const std::uint64_t index = header.index_offset;
  std::int64_t found = 0;
  // Only the first index_count - 1 entries are searched, so a pc past the last real entry's start
  // resolves to that entry and the final entry acts only as an end marker; with one index entry
  // nothing is searched and the result is notFound.
  const tlcrash_error_t searched = search(
      static_cast<std::int64_t>(header.index_count) - 1, pc,
      [&](std::int64_t i, std::uint64_t* offset) {
        std::uint32_t value = 0;
        const tlcrash_error_t error =
            read32(reader, index + static_cast<std::uint64_t>(i) * kIndexEntrySize, &value);
        *offset = value;
        return error;
      },
      &found);
  if (searched != tlcrash_error_t::success) return searched;

  const std::uint64_t entry = index + static_cast<std::uint64_t>(found) * kIndexEntrySize;
  std::uint32_t firstFunction = 0;
  std::uint32_t pageOffset = 0;
  std::uint32_t kind = 0;
  // The page offset is section-relative, and the page's first word gives its kind.
  if (read32(reader, entry, &firstFunction) != tlcrash_error_t::success ||
      read32(reader, entry + 4, &pageOffset) != tlcrash_error_t::success ||
      read32(reader, pageOffset, &kind) != tlcrash_error_t::success)
    return tlcrash_error_t::invalidArgument;
  switch (kind) {
    case kRegularPage:
      return findInRegularPage(reader, pageOffset, pc, function_base, encoding);
    case kCompressedPage:
      // Compressed pages need the index entry's first function offset, since their entries store
      // only 24-bit deltas from it.
      return findInCompressedPage(reader, pageOffset, firstFunction, pc, function_base, encoding);
    default:
      return tlcrash_error_t::invalidArgument;
  }
}

// The reader holds only a copy of the view and values, so there is nothing to release.
void tlcrash_async_cfe_reader_free(tlcrash_async_cfe_reader* reader) noexcept {
  (void)reader;
}

tlcrash_error_t tlcrash_async_cfe_entry_init(tlcrash_async_cfe_entry* entry, cpu_type_t cputype,
                                             std::uint32_t encoding) noexcept {
  *entry = {};
  entry->cputype = cputype;
  // TLCRASH_ASYNC_CFE_REG_NONE here means the return address is on the stack; only arm64 frameless
  // decoding replaces it.
  entry->return_address_register = TLCRASH_ASYNC_CFE_REG_NONE;
  // x86 and x86-64 share one decoder, differing in register table and word width.
  if (cputype == CPU_TYPE_X86_64) return decodeX86(entry, encoding, true);
  if (cputype == CPU_TYPE_X86) return decodeX86(entry, encoding, false);
  if (cputype == CPU_TYPE_ARM64) return decodeArm64(entry, encoding);
  return tlcrash_error_t::notSupported;
}

// `registers` must have room for register_count values, at most 10.
void tlcrash_async_cfe_entry_register_list(const tlcrash_async_cfe_entry* entry,
                                           std::uint32_t* registers) noexcept {
  for (std::uint32_t i = 0; i < entry->register_count; ++i)
    registers[i] = entry->register_list[i];
}

// An entry holds only values, so there is nothing to release.
void tlcrash_async_cfe_entry_free(tlcrash_async_cfe_entry* entry) noexcept {
  (void)entry;
}

tlcrash_error_t tlcrash_async_cfe_entry_apply(const Task& task,
                                              tlcrash_vm_address_t function_address,
                                              const tlcrash_async_thread_state* current,
                                              const tlcrash_async_cfe_entry* entry,
                                              tlcrash_async_thread_state* next) noexcept {
  using Type = tlcrash_async_cfe_entry_type_t;
  // The register width decides both the size of each word read from the stack and the slot
  // spacing.
  const std::size_t width = tlcrash_async_thread_state_get_greg_size(current);
  tlcrash_async_thread_state result;
  // Work happens on a copy so `next` is written only at the end, after every read has succeeded.
  tlcrash_async_thread_state_copy(&result, current);
  // Volatile registers are cleared because the callee may have changed them; callee-saved values
  // carry over unless restored below.
  tlcrash_async_thread_state_clear_volatile_regs(&result);

  // Filled by each frame type with the lowest saved-register slot address.
  tlcrash_vm_address_t savedArea = 0;
  switch (entry->type) {
    case Type::frameBased: {
      if (!tlcrash_async_thread_state_has_reg(current, TLCRASH_REG_FP))
        return tlcrash_error_t::notFound;
      const std::uint64_t fp = tlcrash_async_thread_state_get_reg(current, TLCRASH_REG_FP);
      tlcrash_vm_address_t callerSp = 0;
      // Example on x86-64 with fp 0x7000 and stack_offset -24: the caller's SP is 0x7010 and the
      // saved area starts at 0x6FE8.
      if (!tlcrash_async_address_apply_offset(fp, static_cast<tlcrash_vm_off_t>(2 * width),
                                              &callerSp) ||
          !tlcrash_async_address_apply_offset(fp, entry->stack_offset, &savedArea))
        return tlcrash_error_t::invalidArgument;
      std::uint64_t callerFp = 0;
      std::uint64_t returnAddress = 0;
      // The word at fp is the caller's frame pointer, and the next word is the return address.
      if (const tlcrash_error_t error = readWordError(task, width, fp, &callerFp);
          error != tlcrash_error_t::success)
        return error;
      if (const tlcrash_error_t error = readWordError(task, width, fp + width, &returnAddress);
          error != tlcrash_error_t::success)
        return error;
      tlcrash_async_thread_state_set_reg(&result, TLCRASH_REG_SP, callerSp);
      tlcrash_async_thread_state_set_reg(&result, TLCRASH_REG_FP, callerFp);
      tlcrash_async_thread_state_set_reg(&result, TLCRASH_REG_IP, returnAddress);
      break;
    }
    case Type::framelessImmediate:
    case Type::framelessIndirect: {
      if (!tlcrash_async_thread_state_has_reg(current, TLCRASH_REG_SP))
        return tlcrash_error_t::notFound;
      const std::uint64_t sp = tlcrash_async_thread_state_get_reg(current, TLCRASH_REG_SP);
      // For an immediate entry stack_offset already is the stack size in bytes.
      std::uint64_t stackSize = static_cast<std::uint64_t>(entry->stack_offset);
      if (entry->type == Type::framelessIndirect) {
        std::uint32_t immediate = 0;
        // The stack size is read as a 32-bit value at function_address + stack_offset in task
        // memory.
        if (const tlcrash_error_t error =
                tlcrash_async_task_read_uint32(task, tlcrash_async_byteorder_little_endian(),
                                               function_address, entry->stack_offset, &immediate);
            error != tlcrash_error_t::success)
          return error;
        stackSize = std::uint64_t{immediate} + entry->stack_adjust;
      }
      // Rejects a stack size that would wrap SP past 2^64.
      if (stackSize > UINT64_MAX - sp) return tlcrash_error_t::invalidArgument;
      // `top` is the caller's SP once this frame's stack is popped.
      const std::uint64_t top = sp + stackSize;
      const std::uint64_t savedBytes = std::uint64_t{entry->register_count} * width;
      std::uint64_t returnAddress = 0;
      if (entry->return_address_register == TLCRASH_ASYNC_CFE_REG_NONE) {
        // On x86 the return address is the last word below top, with the saved registers just
        // below it; e.g. sp 0x1000, size 0x30, 2 registers on x86-64 read the return address at
        // 0x1028 and registers from 0x1018.
        if (top < width + savedBytes) return tlcrash_error_t::invalidArgument;
        if (const tlcrash_error_t error = readWordError(task, width, top - width, &returnAddress);
            error != tlcrash_error_t::success)
          return error;
        savedArea = top - width - savedBytes;
      } else {
        const int raReg = static_cast<int>(entry->return_address_register);
        // The register index is range-checked against the state before it is used.
        if (entry->return_address_register >= tlcrash_async_thread_state_get_reg_count(current) ||
            !tlcrash_async_thread_state_has_reg(current, raReg))
          return tlcrash_error_t::notFound;
        if (top < savedBytes) return tlcrash_error_t::invalidArgument;
        returnAddress = tlcrash_async_thread_state_get_reg(current, raReg);
        // With the return address in a register, the saved registers sit directly below top.
        savedArea = top - savedBytes;
      }
      tlcrash_async_thread_state_set_reg(&result, TLCRASH_REG_SP, top);
      tlcrash_async_thread_state_set_reg(&result, TLCRASH_REG_IP, returnAddress);
      break;
    }
    case Type::dwarf:
    case Type::none:
    default:
      return tlcrash_error_t::notSupported;
  }

  // Slot i is savedArea + i * width; a hole still consumes its slot.
  for (std::uint32_t i = 0; i < entry->register_count; ++i) {
    const std::uint32_t reg = entry->register_list[i];
    if (reg == TLCRASH_ASYNC_CFE_REG_NONE) continue;
    // A register number the thread state does not have fails the whole step rather than being
    // skipped.
    if (reg >= tlcrash_async_thread_state_get_reg_count(current))
      return tlcrash_error_t::invalidArgument;
    std::uint64_t value = 0;
    tlcrash_vm_address_t slot = 0;
    if (!tlcrash_async_address_apply_offset(savedArea, static_cast<tlcrash_vm_off_t>(i * width),
                                            &slot))
      return tlcrash_error_t::invalidArgument;
    if (const tlcrash_error_t error = readWordError(task, width, slot, &value);
        error != tlcrash_error_t::success)
      return error;
    tlcrash_async_thread_state_set_reg(&result, static_cast<int>(reg), value);
  }
  tlcrash_async_thread_state_copy(next, &result);
  return tlcrash_error_t::success;
}

tlcrash_error_t tlcrash_async_cfe_register_decode_permutation(std::uint32_t permutation,
                                                              std::uint32_t count,
                                                              std::uint32_t* codes) noexcept {
  // At most six codes 1-6 can be distinct.
  if (count > 6) return tlcrash_error_t::invalidArgument;
  std::uint32_t digits[6] = {};
  permutationDigits(permutation, count, digits);
  // Index 0 is unused so codes 1-6 can index the array directly.
  bool taken[7] = {};
  for (std::uint32_t i = 0; i < count; ++i) {
    // The digits[i]-th code among 1..6 not yet taken.
    std::uint32_t remaining = digits[i];
    std::uint32_t chosen = 0;
    for (std::uint32_t code = 1; code <= 6; ++code) {
      if (taken[code]) continue;
      if (remaining == 0) {
        chosen = code;
        break;
      }
      --remaining;
    }
    // A digit at or above the number of codes still free chooses nothing; e.g. digit 6 for the
    // first register fails.
    if (chosen == 0) return tlcrash_error_t::invalidArgument;
    taken[chosen] = true;
    codes[i] = chosen;
  }
  return tlcrash_error_t::success;
}

std::uint32_t tlcrash_async_cfe_register_encode_permutation(const std::uint32_t* codes,
                                                            std::uint32_t count) noexcept {
  // Row `count` holds each digit's weight, matching permutationDigits' radices; for count 3 they
  // are 20, 4, 1.
  static constexpr std::uint32_t kWeights[7][5] = {
      {}, {1}, {5, 1}, {20, 4, 1}, {60, 12, 3, 1}, {120, 24, 6, 2, 1}, {120, 24, 6, 2, 1}};
  if (count > 6) return 0;
  std::uint32_t permutation = 0;
  // The sixth digit is always 0 since only one code remains, so at most five digits contribute.
  for (std::uint32_t i = 0; i < count && i < 5; ++i) {
    // Each code is renumbered among the codes not used before it; e.g. codes 2, 3, 4 give digits
    // 1, 1, 1 and permutation 25, matching the decode example.
    std::uint32_t renumbered = codes[i] - 1;
    for (std::uint32_t j = 0; j < i; ++j) {
      if (codes[j] < codes[i]) --renumbered;
    }
    permutation += renumbered * kWeights[count][i];
  }
  return permutation;
}

tlcrash_async_frame_error_t tlcrash_async_frame_read_compact_unwind(
    const Task& task, tlcrash_async_image_list* image_list,
    const tlcrash_async_thread_state* current, const tlcrash_async_thread_state* previous,
    tlcrash_async_thread_state* next) noexcept {
  (void)previous;
  using Error = tlcrash_async_frame_error_t;
  // Without a valid IP nothing identifies the frame's function.
  if (!tlcrash_async_thread_state_has_reg(current, TLCRASH_REG_IP)) return Error::badFrame;
  if (tlcrash_async_thread_state_get_reg(current, TLCRASH_REG_IP) == 0 || image_list == nullptr)
    return Error::notSupported;
  // The PC used for lookup comes from tlcrash_async_thread_state_lookup_pc, not directly from the
  // IP register.
  const std::uint64_t pc = tlcrash_async_thread_state_lookup_pc(current);

  // The list stays marked as being read while the image pointer and its mapped section are in use,
  // and is unmarked on the single return path below.
  tlcrash_async_image_list_set_reading(image_list, true);
  Error result = Error::notSupported;
  tlcrash_async_mobject section{};
  // ELF images have no compact unwind information.
  const tlcrash_async_image* found = tlcrash_async_image_list_image_for_address(image_list, pc);
  const tlcrash_async_macho* image =
      found != nullptr && found->format == tlcrash_async_image_format::macho ? &found->macho
                                                                             : nullptr;
  // An image without an __unwind_info section leaves the result at notSupported.
  if (image != nullptr && tlcrash_async_macho_map_section(image, "__TEXT", "__unwind_info",
                                                          &section) == tlcrash_error_t::success) {
    result = [&] {
      tlcrash_async_cfe_reader reader;
      if (tlcrash_async_cfe_reader_init(&reader, &section, tlcrash_async_macho_cpu_type(image),
                                        tlcrash_async_macho_byteorder(image)) !=
          tlcrash_error_t::success)
        return Error::invalidArgument;
      std::uint64_t functionBase = 0;
      std::uint32_t encoding = 0;
      // The section's offsets are relative to the Mach header, so pc is converted before the
      // lookup and functionBase is converted back below.
      if (tlcrash_async_cfe_reader_find_pc(&reader, pc - image->header_addr, &functionBase,
                                           &encoding) != tlcrash_error_t::success)
        return Error::notSupported;
      tlcrash_async_cfe_entry entry;
      if (tlcrash_async_cfe_entry_init(&entry, reader.cputype, encoding) !=
          tlcrash_error_t::success)
        return Error::notSupported;
      // An encoding with mode 0 means the function has no unwind information.
      if (entry.type == tlcrash_async_cfe_entry_type_t::none) return Error::noFrames;
      tlcrash_vm_address_t functionAddress = 0;
      if (functionBase > UINT64_MAX - image->header_addr) return Error::invalidArgument;
      functionAddress = image->header_addr + functionBase;
      if (tlcrash_async_cfe_entry_apply(task, functionAddress, current, &entry, next) !=
          tlcrash_error_t::success)
        return Error::noFrames;
      // The new IP came from a call's return address, which readers of `next` use when looking up
      // its function.
      next->ip_is_return_address = true;
      return Error::success;
    }();
    // The mapped section is released after the reader and entry are done with it, before the image
    // list is unmarked.
    tlcrash_async_mobject_free(&section);
  }
  tlcrash_async_image_list_set_reading(image_list, false);
  return result;
}

}  // namespace tlcrash
