/*
 * Reads the nlist symbol table of a Mach-O image from its mapped __LINKEDIT segment and answers
 * two look-ups: the nearest symbol defined in a section at or below an address, and the first such
 * symbol with a given name. Both look-ups set up a reader with
 * tlcrash_async_macho_symtab_reader_init, decode entries one at a time with
 * tlcrash_async_macho_symtab_reader_read, and resolve names through the bounded string table. Each
 * look-up frees its reader before returning. The reader owns the __LINKEDIT mapping, and its table
 * and string pointers point into it, so they are valid only until
 * tlcrash_async_macho_symtab_reader_free. Addresses handed back are a symbol value plus the
 * image's slide.
 */
#include "crashcapture/readers/image/macho/macho_symbols.h"

#include <cstring>

#include "crashcapture/platform/macho_format.h"
#include "crashcapture/readers/core/safe_string.h"

namespace tlcrash {
namespace {

// An nlist record is 16 bytes in a 64-bit image and 12 in a 32-bit one, because only n_value
// changes width; every index-to-pointer step in this file multiplies by this size.
std::size_t entrySize(const tlcrash_async_macho* image) noexcept {
  return image->m64 ? macho::kNlistSize64 : macho::kNlistSize32;
}

// Defined in a section and not a debugging entry.
bool isCandidate(const tlcrash_async_macho_symtab_entry& entry) noexcept {
  // Masking with N_STAB | N_TYPE and comparing to N_SECT rejects debugging entries (any stab bit
  // set) and undefined, absolute or indirect entries in a single comparison.
  return (entry.n_type & (macho::N_STAB | macho::N_TYPE)) == macho::N_SECT;
}

// `count` entries from index `first` on lie within `nsyms` entries.
bool fits(std::uint32_t nsyms, std::uint32_t first, std::uint32_t count) noexcept {
  // Checking count against nsyms - first avoids the overflow that first + count could hit. For
  // example, nsyms 10, first 8, count 3 fails because 3 > 2, while first 10, count 0 passes as an
  // empty range at the end.
  return first <= nsyms && count <= nsyms - first;
}

// Entry `index` of the whole table (null for an empty table).
const std::uint8_t* entryAt(const tlcrash_async_macho_symtab_reader* reader,
                            std::uint32_t index) noexcept {
  // A reader whose table pointer is null yields null for any index, so the dynamic range pointers
  // stay null too.
  if (reader->symtab == nullptr) return nullptr;
  // The product is done in size_t. The index has already passed fits(), so it is at most nsyms,
  // and nsyms entries were mapped in full.
  return reader->symtab + static_cast<std::size_t>(index) * entrySize(reader->image);
}

// Keeps in `*best` the candidate of `table` with the greatest value not above
// `address`; a later one replaces it only with a strictly greater value.
void searchBest(const tlcrash_async_macho_symtab_reader* reader, const std::uint8_t* table,
                std::uint32_t count, tlcrash_vm_address_t address,
                tlcrash_async_macho_symtab_entry* best, bool* found) noexcept {
  // Successive calls share best and found, so a second table only displaces the first table's
  // choice with a strictly greater value. In the pc look-up, the global table is searched before
  // the local one, so a global wins a tie.
  for (std::uint32_t index = 0; index < count; ++index) {
    const auto entry = tlcrash_async_macho_symtab_reader_read(reader, table, index);
    if (!isCandidate(entry) || entry.n_value > address) continue;
    // Equal values keep the earlier entry. For example, with address 0x2000 and candidates valued
    // 0x1f00, 0x1f80 and 0x1f80, the first 0x1f80 entry is kept.
    if (*found && entry.n_value <= best->n_value) continue;
    *best = entry;
    *found = true;
  }
}

}  // namespace

// The reader is cleared first so that a failure before the fields are filled leaves it empty.
// Early failures free the local __LINKEDIT mapping themselves, because it is not yet stored in the
// reader.
tlcrash_error_t tlcrash_async_macho_symtab_reader_init(tlcrash_async_macho_symtab_reader* reader,
                                                       const tlcrash_async_macho* image) noexcept {
  *reader = {};
  // Without LC_SYMTAB there is nothing to read, and notFound tells the caller the image simply has
  // no table.
  const std::uint8_t* symtabCmd = tlcrash_async_macho_find_command(image, macho::LC_SYMTAB);
  if (symtabCmd == nullptr) return tlcrash_error_t::notFound;
  // The command size at offset 4 must cover the whole symtab command before the fields at offsets
  // 8 to 20 are read from it.
  if (tlcrash_async_macho_cmd_uint32(image, symtabCmd, 4) < macho::kSymtabCommandSize)
    return tlcrash_error_t::invalidArgument;
  // LC_DYSYMTAB is optional. When it is present but too short to hold the range fields at offsets
  // 8 to 20, the whole set-up fails.
  const std::uint8_t* dysymtabCmd = tlcrash_async_macho_find_command(image, macho::LC_DYSYMTAB);
  if (dysymtabCmd != nullptr &&
      tlcrash_async_macho_cmd_uint32(image, dysymtabCmd, 4) < macho::kDysymtabCommandSize)
    return tlcrash_error_t::invalidArgument;

  // The symbol and string tables are reached only through this mapping, so a failure here ends the
  // set-up as internal.
  tlcrash_async_macho_mapped_segment linkedit;
  if (tlcrash_async_macho_map_segment(image, "__LINKEDIT", &linkedit) != tlcrash_error_t::success)
    return tlcrash_error_t::internal;

  // The offsets are file offsets, turned into offsets within the mapped segment by subtracting
  // __LINKEDIT's fileoff. For example, fileoff 0x8000 and symoff 0x9000 give an offset of 0x1000
  // from the segment's base address.
  const std::uint32_t symoff = tlcrash_async_macho_cmd_uint32(image, symtabCmd, 8);
  const std::uint32_t nsyms = tlcrash_async_macho_cmd_uint32(image, symtabCmd, 12);
  const std::uint32_t stroff = tlcrash_async_macho_cmd_uint32(image, symtabCmd, 16);
  const std::uint32_t strsize = tlcrash_async_macho_cmd_uint32(image, symtabCmd, 20);
  const tlcrash_vm_address_t base = tlcrash_async_mobject_base_address(&linkedit.mobj);
  // The product is computed in 64 bits: up to 2^32 - 1 entries of 16 bytes cannot overflow there.
  // The SIZE_MAX test matters where size_t is 32 bits.
  const std::uint64_t tableSize = static_cast<std::uint64_t>(nsyms) * entrySize(image);
  // An offset below the segment's file offset would wrap in the subtraction below, so it is
  // rejected.
  if (symoff < linkedit.fileoff || stroff < linkedit.fileoff || tableSize > SIZE_MAX) {
    tlcrash_async_macho_mapped_segment_free(&linkedit);
    return tlcrash_error_t::internal;
  }
  // Offsets within __LINKEDIT are below 2^32, so they fit an offset.
  const std::uint8_t* symtab = tlcrash_async_mobject_remap_address(
      &linkedit.mobj, base, static_cast<tlcrash_vm_off_t>(symoff - linkedit.fileoff),
      static_cast<std::size_t>(tableSize));
  const std::uint8_t* strings = tlcrash_async_mobject_remap_address(
      &linkedit.mobj, base, static_cast<tlcrash_vm_off_t>(stroff - linkedit.fileoff), strsize);
  // A null pointer for a non-empty table means the remap found the range reaching past the viewed
  // segment.
  if ((symtab == nullptr && tableSize != 0) || (strings == nullptr && strsize != 0)) {
    tlcrash_async_macho_mapped_segment_free(&linkedit);
    return tlcrash_error_t::internal;
  }

  // The fields are stored before the dynamic ranges are checked, so the free call on that failure
  // path releases the mapping through the reader.
  reader->image = image;
  reader->linkedit = linkedit;
  reader->symtab = symtab;
  reader->nsyms = nsyms;
  reader->string_table = reinterpret_cast<const char*>(strings);
  reader->string_table_size = strsize;

  // The dynamic ranges are views into the same table. has_dynamic_ranges tells the pc look-up to
  // search only the external-defined range and the local range.
  if (dysymtabCmd != nullptr) {
    const std::uint32_t ilocalsym = tlcrash_async_macho_cmd_uint32(image, dysymtabCmd, 8);
    const std::uint32_t nlocalsym = tlcrash_async_macho_cmd_uint32(image, dysymtabCmd, 12);
    const std::uint32_t iextdefsym = tlcrash_async_macho_cmd_uint32(image, dysymtabCmd, 16);
    const std::uint32_t nextdefsym = tlcrash_async_macho_cmd_uint32(image, dysymtabCmd, 20);
    // Both ranges must lie inside nsyms. For example, nsyms 100 with iextdefsym 90 and nextdefsym
    // 20 fails, because 20 > 10.
    if (!fits(nsyms, ilocalsym, nlocalsym) || !fits(nsyms, iextdefsym, nextdefsym)) {
      tlcrash_async_macho_symtab_reader_free(reader);
      return tlcrash_error_t::invalidArgument;
    }
    reader->has_dynamic_ranges = true;
    reader->symtab_local = entryAt(reader, ilocalsym);
    reader->nsyms_local = nlocalsym;
    reader->symtab_global = entryAt(reader, iextdefsym);
    reader->nsyms_global = nextdefsym;
  }
  return tlcrash_error_t::success;
}

// This also works on a reader that init already cleared, because the cleared linkedit is freed as
// an empty mapping.
void tlcrash_async_macho_symtab_reader_free(tlcrash_async_macho_symtab_reader* reader) noexcept {
  tlcrash_async_macho_mapped_segment_free(&reader->linkedit);
  *reader = {};
}

// There is no bounds check here: the caller keeps index below the count of the table it passes.
tlcrash_async_macho_symtab_entry tlcrash_async_macho_symtab_reader_read(
    const tlcrash_async_macho_symtab_reader* reader, const std::uint8_t* symtab,
    std::uint32_t index) noexcept {
  const tlcrash_async_macho* image = reader->image;
  const tlcrash_async_byteorder* order = image->byteorder;
  // The record start is computed from the image's entry size, so one function serves 32-bit and
  // 64-bit images.
  const std::uint8_t* at = symtab + static_cast<std::size_t>(index) * entrySize(image);
  tlcrash_async_macho_symtab_entry entry;
  std::uint32_t strx;
  std::uint16_t desc;
  // Fields are copied out with memcpy because the mapped record may be unaligned. Each field is
  // then converted from the image's byte order to host order.
  std::memcpy(&strx, at, sizeof strx);
  entry.n_strx = order->swap32(strx);
  entry.n_type = at[4];
  entry.n_sect = at[5];
  std::memcpy(&desc, at + 6, sizeof desc);
  entry.n_desc = order->swap16(desc);
  if (image->m64) {
    std::uint64_t value;
    std::memcpy(&value, at + 8, sizeof value);
    entry.n_value = order->swap64(value);
  } else {
    std::uint32_t value;
    std::memcpy(&value, at + 8, sizeof value);
    entry.n_value = order->swap32(value);
  }
  // Bit 0 marks a Thumb definition, so a Thumb function valued 0x1000 is reported as 0x1001. The
  // pc search still compares the raw n_value.
  entry.normalized_value = entry.n_value;
  if ((entry.n_desc & macho::N_ARM_THUMB_DEF) != 0) entry.normalized_value |= 1;
  return entry;
}

// An index at or past the table size, or a table that was never mapped, answers null before the
// table is touched.
const char* tlcrash_async_macho_symtab_reader_symbol_name(
    const tlcrash_async_macho_symtab_reader* reader, std::uint32_t n_strx) noexcept {
  if (reader->string_table == nullptr || n_strx >= reader->string_table_size) return nullptr;
  const char* name = reader->string_table + n_strx;
  // The scan stops at the end of the table, so a name without a terminating NUL inside it answers
  // null rather than a string that runs on.
  for (std::size_t at = n_strx; at < reader->string_table_size; ++at) {
    if (reader->string_table[at] == '\0') return name;
  }
  return nullptr;
}

tlcrash_error_t tlcrash_async_macho_find_symbol_by_pc(const tlcrash_async_macho* image,
                                                      tlcrash_vm_address_t pc,
                                                      tlcrash_async_macho_found_symbol_cb callback,
                                                      void* context) noexcept {
  tlcrash_async_macho_symtab_reader reader;
  const tlcrash_error_t ready = tlcrash_async_macho_symtab_reader_init(&reader, image);
  if (ready != tlcrash_error_t::success) return ready;

  // The address as linked: pc - slide.
  tlcrash_vm_address_t address = 0;
  const tlcrash_vm_off_t slide = image->vmaddr_slide;
  // 0 - slide wraps to the slide's negation, so this subtracts the slide from pc. When the offset
  // helper reports failure, no symbol can match, and the result is notFound.
  if (!tlcrash_async_address_apply_offset(pc, 0 - slide, &address)) {
    tlcrash_async_macho_symtab_reader_free(&reader);
    return tlcrash_error_t::notFound;
  }

  tlcrash_async_macho_symtab_entry best;
  bool found = false;
  // With dynamic ranges only the external-defined and local ranges are searched. Symbols outside
  // both, such as undefined ones, are never considered.
  if (reader.has_dynamic_ranges) {
    searchBest(&reader, reader.symtab_global, reader.nsyms_global, address, &best, &found);
    searchBest(&reader, reader.symtab_local, reader.nsyms_local, address, &best, &found);
  } else {
    searchBest(&reader, reader.symtab, reader.nsyms, address, &best, &found);
  }
  tlcrash_error_t result = tlcrash_error_t::notFound;
  if (found) {
    const char* name = tlcrash_async_macho_symtab_reader_symbol_name(&reader, best.n_strx);
    if (name == nullptr) {
      result = tlcrash_error_t::invalidArgument;
    } else {
      // The callback gets the normalized value, with the Thumb bit, plus the slide. The name
      // points into the reader's mapping, which is freed right after, so the callback must copy it
      // if it needs it later.
      callback(best.normalized_value + static_cast<tlcrash_vm_address_t>(slide), name, context);
      result = tlcrash_error_t::success;
    }
  }
  tlcrash_async_macho_symtab_reader_free(&reader);
  return result;
}

tlcrash_error_t tlcrash_async_macho_find_symbol_by_name(const tlcrash_async_macho* image,
                                                        const char* name,
                                                        tlcrash_vm_address_t* address) noexcept {
  tlcrash_async_macho_symtab_reader reader;
  const tlcrash_error_t ready = tlcrash_async_macho_symtab_reader_init(&reader, image);
  if (ready != tlcrash_error_t::success) return ready;
  tlcrash_error_t result = tlcrash_error_t::notFound;
  // The whole table is scanned even when dynamic ranges exist, and the first match in table order
  // wins.
  for (std::uint32_t index = 0; index < reader.nsyms; ++index) {
    const auto entry = tlcrash_async_macho_symtab_reader_read(&reader, reader.symtab, index);
    if (!isCandidate(entry)) continue;
    const char* candidate = tlcrash_async_macho_symtab_reader_symbol_name(&reader, entry.n_strx);
    if (candidate == nullptr || tlcrash_async_strcmp(candidate, name) != 0) continue;
    *address = entry.n_value + static_cast<tlcrash_vm_address_t>(image->vmaddr_slide);
    result = tlcrash_error_t::success;
    break;
  }
  tlcrash_async_macho_symtab_reader_free(&reader);
  return result;
}

}  // namespace tlcrash
