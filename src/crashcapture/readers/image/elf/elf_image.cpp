/*
 * Reads a loaded 64-bit little-endian ELF image through a Task. `tlcrash_async_elf_image_init`
 * walks the program headers once for the slide and again for the load span, the executable text
 * range, .eh_frame_hdr, the dynamic section and the GNU build id. It must run first, since the
 * other functions depend on the fields it sets. `tlcrash_async_elf_eh_frame` and
 * `tlcrash_async_elf_find_fde_offset` decode .eh_frame_hdr and binary-search its sorted table for
 * the FDE of a PC. `tlcrash_async_elf_find_symbol_by_pc` scans .dynsym for the nearest code symbol
 * below a PC. Counts taken from the image are capped by the constants below.
 */
#include "crashcapture/readers/image/elf/elf_image.h"

#include <elf.h>

#include "crashcapture/readers/core/memory.h"
#include "crashcapture/readers/core/safe_string.h"

namespace tlcrash {
namespace {

// Limits on counts taken from the image, so that damaged headers cost
// bounded work.
constexpr std::uint32_t kMaxProgramHeaders = 4096;
// Bytes of one PT_NOTE segment scanned for the build id; a larger segment is cut to this.
constexpr tlcrash_vm_size_t kMaxNoteSegment = 64 * 1024;
constexpr tlcrash_vm_size_t kMaxDynamicEntries = 4096;
// Caps both the GNU hash bucket count and its bloom word count, which keeps every bucket offset
// computed from them well inside 64 bits.
constexpr std::uint32_t kMaxHashBuckets = 1u << 22;
// Caps the symbol count and also the GNU hash chain walk, so a chain with no end marker stops.
constexpr std::uint64_t kMaxSymbols = 1u << 22;
// Symbols read per call: 32 entries of 24 bytes each, held on the stack.
constexpr std::size_t kSymbolBatch = 32;
// Longest symbol name handed to the callback; the buffer holds one more byte for the terminator.
constexpr std::size_t kMaxSymbolName = 255;

// Pointer encodings of .eh_frame_hdr (the DWARF exception-handling ones).
constexpr std::uint8_t DW_EH_PE_absptr = 0x00;
constexpr std::uint8_t DW_EH_PE_udata4 = 0x03;
constexpr std::uint8_t DW_EH_PE_udata8 = 0x04;
constexpr std::uint8_t DW_EH_PE_sdata4 = 0x0b;
constexpr std::uint8_t DW_EH_PE_sdata8 = 0x0c;
// The low nibble gives the width (mask 0x0f) and these bits give what the value is relative to
// (mask 0x70); indirect (0x80) is refused by readEncodedPointer.
constexpr std::uint8_t DW_EH_PE_pcrel = 0x10;
constexpr std::uint8_t DW_EH_PE_datarel = 0x30;
constexpr std::uint8_t DW_EH_PE_indirect = 0x80;
constexpr std::uint8_t DW_EH_PE_omit = 0xff;

// Every read in this file passes through here, so each one goes through the image's or caller's
// task.
tlcrash_error_t read(const Task& task, tlcrash_vm_address_t address, tlcrash_vm_off_t offset,
                     void* destination, std::size_t length) {
  return tlcrash_async_task_memcpy(task, address, offset, destination, length);
}

// `base` + `offset`, false on overflow.
bool add(tlcrash_vm_address_t base, std::uint64_t offset, tlcrash_vm_address_t* result) {
  // Example: a base of UINT64_MAX - 0x10 with an offset of 0x20 is refused rather than wrapped.
  if (offset > UINT64_MAX - base) return false;
  *result = base + offset;
  return true;
}

// Calls `visit(phdr)` for each program header until it answers false.
template <class Visit>
tlcrash_error_t forEachProgramHeader(const Task& task, tlcrash_vm_address_t header,
                                     const Elf64_Ehdr& ehdr, Visit visit) {
  // e_phnum has already been capped by init; the i-th header sits at e_phoff + i * 56. A failed
  // read ends the walk with that error, while `visit` returning false ends it with success.
  for (std::uint32_t i = 0; i < ehdr.e_phnum; ++i) {
    Elf64_Phdr phdr;
    const tlcrash_error_t result =
        read(task, header,
             static_cast<tlcrash_vm_off_t>(ehdr.e_phoff + std::uint64_t{i} * sizeof(Elf64_Phdr)),
             &phdr, sizeof phdr);
    if (result != tlcrash_error_t::success) return result;
    if (!visit(phdr)) break;
  }
  return tlcrash_error_t::success;
}

std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
  // `alignment` must be a power of two; alignUp(17, 4) gives 20 and alignUp(16, 8) gives 16.
  return (value + alignment - 1) & ~(alignment - 1);
}

// Looks for the GNU build id in one PT_NOTE segment whose notes are aligned
// to `alignment`.
void readBuildId(tlcrash_async_elf_image* image, const Elf64_Phdr& phdr, std::uint64_t alignment) {
  const tlcrash_vm_address_t start = phdr.p_vaddr + image->slide;
  const tlcrash_vm_size_t size = phdr.p_memsz < kMaxNoteSegment ? phdr.p_memsz : kMaxNoteSegment;
  std::uint64_t offset = 0;
  // Each pass moves `offset` forward by at least the 12-byte note header, so the loop ends within
  // the capped size.
  while (offset + sizeof(Elf64_Nhdr) <= size) {
    Elf64_Nhdr note;
    if (read(*image->task, start, static_cast<tlcrash_vm_off_t>(offset), &note, sizeof note) !=
        tlcrash_error_t::success)
      return;
    const std::uint64_t nameOffset = offset + sizeof note;
    // Example: with 4-alignment, a note at offset 0 named "GNU\0" (n_namesz 4) has its descriptor
    // at alignUp(12 + 4, 4) = 16; a 20-byte id puts the next note at 36.
    const std::uint64_t descOffset = offset + alignUp(sizeof note + note.n_namesz, alignment);
    const std::uint64_t next = descOffset + alignUp(note.n_descsz, alignment);
    // A note that runs past the scanned bytes ends the search without a build id.
    if (descOffset > size || next > size) return;
    // n_namesz of 4 covers "GNU" and its terminator, which strncmp compares as well.
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4) {
      char name[4];
      if (read(*image->task, start, static_cast<tlcrash_vm_off_t>(nameOffset), name, 4) ==
              tlcrash_error_t::success &&
          tlcrash_async_strncmp(name, "GNU", 4) == 0) {
        // An empty or oversized descriptor ends the search without a build id; later notes are not
        // tried.
        if (note.n_descsz == 0 || note.n_descsz > TLCRASH_ELF_BUILD_ID_MAX) return;
        if (read(*image->task, start, static_cast<tlcrash_vm_off_t>(descOffset), image->build_id,
                 note.n_descsz) == tlcrash_error_t::success)
          image->build_id_size = note.n_descsz;
        // The first GNU build-id note ends the scan; build_id_size stays 0 if its descriptor could
        // not be read.
        return;
      }
    }
    offset = next;
  }
}

// Reads a pointer of .eh_frame_hdr's encoding `encoding` at `field`; false
// for encodings not read here.
bool readEncodedPointer(const tlcrash_async_elf_image* image, std::uint8_t encoding,
                        tlcrash_vm_address_t field, tlcrash_vm_address_t* value) {
  // Omitted pointers and indirect ones (which would need a further dereference) are refused.
  if (encoding == DW_EH_PE_omit || (encoding & DW_EH_PE_indirect) != 0) return false;
  std::uint64_t raw = 0;
  switch (encoding & 0x0f) {
    // absptr is read as 8 bytes, because only 64-bit images get past init.
    case DW_EH_PE_absptr:
    case DW_EH_PE_udata8:
    case DW_EH_PE_sdata8: {
      std::uint64_t word;
      if (read(*image->task, field, 0, &word, 8) != tlcrash_error_t::success) return false;
      raw = word;
      break;
    }
    case DW_EH_PE_udata4: {
      std::uint32_t word;
      if (read(*image->task, field, 0, &word, 4) != tlcrash_error_t::success) return false;
      raw = word;
      break;
    }
    case DW_EH_PE_sdata4: {
      std::int32_t word;
      if (read(*image->task, field, 0, &word, 4) != tlcrash_error_t::success) return false;
      // Sign-extended: a stored 0xFFFFFFF0 becomes -16, so with pcrel it resolves to 16 bytes
      // before the field.
      raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(word));
      break;
    }
    default:
      return false;
  }
  switch (encoding & 0x70) {
    case DW_EH_PE_absptr:
      *value = raw;
      return true;
    // pcrel values count from the address of the field itself.
    case DW_EH_PE_pcrel:
      *value = field + raw;
      return true;
    // datarel values count from the start of .eh_frame_hdr.
    case DW_EH_PE_datarel:
      *value = image->eh_frame_hdr + raw;
      return true;
    // textrel, funcrel and aligned values are refused.
    default:
      return false;
  }
}

// A pointer taken from the dynamic section: the loader has usually relocated
// it already, but not in every object (the vDSO), so an unrelocated value is
// slid. False when it lands outside the image.
bool dynamicPointer(const tlcrash_async_elf_image* image, std::uint64_t value,
                    tlcrash_vm_address_t* address) {
  // A value already inside the load span is taken as relocated.
  if (value >= image->load_start && value < image->load_end) {
    *address = value;
    return true;
  }
  // Example: an unrelocated 0x3000 with a slide of 0x7f0000000000 becomes 0x7f0000003000, and is
  // kept only if that lies inside the load span.
  const tlcrash_vm_address_t slid = value + image->slide;
  if (slid >= image->load_start && slid < image->load_end) {
    *address = slid;
    return true;
  }
  return false;
}

// Tables named by the dynamic section, as loaded addresses once readDynamic succeeds. `hash` and
// `gnuHash` stay 0 when absent, and `syment` defaults to the size of Elf64_Sym.
struct DynamicTables {
  tlcrash_vm_address_t symtab = 0;
  tlcrash_vm_address_t strtab = 0;
  std::uint64_t strsz = 0;
  std::uint64_t syment = sizeof(Elf64_Sym);
  tlcrash_vm_address_t hash = 0;
  tlcrash_vm_address_t gnuHash = 0;
};

tlcrash_error_t readDynamic(const tlcrash_async_elf_image* image, DynamicTables* tables) {
  std::uint64_t symtab = 0, strtab = 0, hash = 0, gnuHash = 0;
  bool haveSymtab = false, haveStrtab = false, haveHash = false, haveGnuHash = false;
  // A trailing partial entry is dropped, and at most kMaxDynamicEntries entries are read; DT_NULL
  // ends the list sooner. When a tag repeats, the last one wins.
  const tlcrash_vm_size_t entries = image->dynamic_size / sizeof(Elf64_Dyn);
  for (tlcrash_vm_size_t i = 0; i < entries && i < kMaxDynamicEntries; ++i) {
    Elf64_Dyn entry;
    const tlcrash_error_t result =
        read(*image->task, image->dynamic, static_cast<tlcrash_vm_off_t>(i * sizeof entry), &entry,
             sizeof entry);
    if (result != tlcrash_error_t::success) return result;
    if (entry.d_tag == DT_NULL) break;
    switch (entry.d_tag) {
      case DT_SYMTAB:
        symtab = entry.d_un.d_ptr;
        haveSymtab = true;
        break;
      case DT_STRTAB:
        strtab = entry.d_un.d_ptr;
        haveStrtab = true;
        break;
      case DT_STRSZ:
        tables->strsz = entry.d_un.d_val;
        break;
      case DT_SYMENT:
        tables->syment = entry.d_un.d_val;
        break;
      case DT_HASH:
        hash = entry.d_un.d_ptr;
        haveHash = true;
        break;
      case DT_GNU_HASH:
        gnuHash = entry.d_un.d_ptr;
        haveGnuHash = true;
        break;
      default:
        break;
    }
  }
  // A hash table is required, since it is the only source of the symbol count.
  if (!haveSymtab || !haveStrtab || (!haveHash && !haveGnuHash)) return tlcrash_error_t::notFound;
  // Only 24-byte symbol entries are read, and an empty string table could name nothing.
  if (tables->syment != sizeof(Elf64_Sym) || tables->strsz == 0)
    return tlcrash_error_t::invalidData;
  if (!dynamicPointer(image, symtab, &tables->symtab) ||
      !dynamicPointer(image, strtab, &tables->strtab))
    return tlcrash_error_t::invalidData;
  // Both hash tables are kept when present; countSymbols prefers DT_HASH.
  if (haveGnuHash && !dynamicPointer(image, gnuHash, &tables->gnuHash))
    return tlcrash_error_t::invalidData;
  if (haveHash && !dynamicPointer(image, hash, &tables->hash)) return tlcrash_error_t::invalidData;
  return tlcrash_error_t::success;
}

// The number of .dynsym entries: DT_HASH's chain count, else one past the
// last symbol reachable through DT_GNU_HASH.
tlcrash_error_t countSymbols(const tlcrash_async_elf_image* image, const DynamicTables& tables,
                             std::uint64_t* count) {
  const Task& task = *image->task;
  // A DT_HASH table starts with nbucket and nchain, and nchain equals the number of symbols.
  if (tables.hash != 0) {
    std::uint32_t header[2];
    const tlcrash_error_t result = read(task, tables.hash, 0, header, sizeof header);
    if (result != tlcrash_error_t::success) return result;
    *count = header[1];
  } else {
    std::uint32_t header[4];  // nbuckets, symoffset, bloom size, bloom shift
    tlcrash_error_t result = read(task, tables.gnuHash, 0, header, sizeof header);
    if (result != tlcrash_error_t::success) return result;
    const std::uint32_t buckets = header[0];
    const std::uint32_t symoffset = header[1];
    // The bloom array (header[2] eight-byte words) follows the 16-byte header, and the buckets
    // follow it; the chain array follows the buckets.
    if (buckets == 0 || buckets > kMaxHashBuckets || header[2] > kMaxHashBuckets)
      return tlcrash_error_t::invalidData;
    const std::uint64_t bucketsOffset = 16 + std::uint64_t{header[2]} * 8;
    std::uint32_t last = 0;
    std::uint32_t batch[64];
    // Buckets are read 64 at a time; the largest one is the first symbol of the chain that starts
    // highest.
    for (std::uint32_t i = 0; i < buckets; i += 64) {
      const std::uint32_t n = buckets - i < 64 ? buckets - i : 64;
      result = read(task, tables.gnuHash, static_cast<tlcrash_vm_off_t>(bucketsOffset + i * 4ull),
                    batch, n * 4);
      if (result != tlcrash_error_t::success) return result;
      for (std::uint32_t j = 0; j < n; ++j)
        if (batch[j] > last) last = batch[j];
    }
    // When every bucket is below symoffset (empty buckets hold 0), no symbol is hashed, so the
    // count is symoffset.
    if (last < symoffset) {
      *count = symoffset;
    } else {
      const std::uint64_t chainOffset = bucketsOffset + std::uint64_t{buckets} * 4;
      // The highest chain is walked until a hash value with its low bit set marks its last symbol.
      // Example: symoffset 5 and last 9, with chain[4] even and chain[5] odd, ends at 10 for a
      // count of 11.
      for (;;) {
        if (last - symoffset >= kMaxSymbols) return tlcrash_error_t::invalidData;
        std::uint32_t chain;
        result =
            read(task, tables.gnuHash,
                 static_cast<tlcrash_vm_off_t>(chainOffset + (last - symoffset) * 4ull), &chain, 4);
        if (result != tlcrash_error_t::success) return result;
        if ((chain & 1) != 0) break;
        ++last;
      }
      *count = std::uint64_t{last} + 1;
    }
  }
  // Applies to the DT_HASH count as well.
  if (*count > kMaxSymbols) return tlcrash_error_t::invalidData;
  return tlcrash_error_t::success;
}

// The size of a pointer of .eh_frame_hdr's encoding `encoding`; 0 for the
// sizes not read here.
std::uint64_t encodedSize(std::uint8_t encoding) {
  // Matches the widths readEncodedPointer reads, so a size of 0 marks an encoding that function
  // would refuse.
  switch (encoding & 0x0f) {
    case DW_EH_PE_absptr:
    case DW_EH_PE_udata8:
    case DW_EH_PE_sdata8:
      return 8;
    case DW_EH_PE_udata4:
    case DW_EH_PE_sdata4:
      return 4;
    default:
      return 0;
  }
}

// One entry of .eh_frame_hdr's search table (datarel sdata4 pairs): the
// function's start and its FDE, as loaded addresses.
struct TableEntry {
  tlcrash_vm_address_t start;
  tlcrash_vm_address_t fde;
};

tlcrash_error_t readTableEntry(const tlcrash_async_elf_image* image, tlcrash_vm_address_t table,
                               std::uint64_t index, TableEntry* entry) {
  // Entry `index` is 8 bytes at `table` + index * 8: two signed 32-bit offsets from the start of
  // .eh_frame_hdr.
  std::int32_t words[2];
  const tlcrash_error_t result =
      read(*image->task, table, static_cast<tlcrash_vm_off_t>(index * 8), words, sizeof words);
  if (result != tlcrash_error_t::success) return result;
  entry->start = image->eh_frame_hdr + static_cast<std::uint64_t>(std::int64_t{words[0]});
  entry->fde = image->eh_frame_hdr + static_cast<std::uint64_t>(std::int64_t{words[1]});
  return tlcrash_error_t::success;
}

bool isCodeSymbol(const Elf64_Sym& symbol) {
  const unsigned type = ELF64_ST_TYPE(symbol.st_info);
  // Undefined and zero-valued symbols are skipped; untyped symbols count as code along with
  // functions and indirect functions.
  return symbol.st_shndx != SHN_UNDEF && symbol.st_value != 0 &&
         (type == STT_FUNC || type == STT_GNU_IFUNC || type == STT_NOTYPE);
}

}  // namespace

tlcrash_error_t tlcrash_async_elf_image_init(tlcrash_async_elf_image* image, const Task& task,
                                             tlcrash_vm_address_t header_address) noexcept {
  // Zeroing first means any field left unset reads as 0, which later calls treat as absent
  // (eh_frame_hdr, dynamic, build_id_size, cpu_type).
  tlcrash_async_memset(image, 0, sizeof *image);
  image->task = &task;
  image->header_address = header_address;

  Elf64_Ehdr ehdr;
  // Only e_ident is read first, so class and byte order are checked before the full 64-byte header
  // is read as Elf64_Ehdr.
  tlcrash_error_t result = read(task, header_address, 0, &ehdr, EI_NIDENT);
  if (result != tlcrash_error_t::success) return result;
  if (ehdr.e_ident[EI_MAG0] != ELFMAG0 || ehdr.e_ident[EI_MAG1] != ELFMAG1 ||
      ehdr.e_ident[EI_MAG2] != ELFMAG2 || ehdr.e_ident[EI_MAG3] != ELFMAG3)
    return tlcrash_error_t::invalidData;
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS64 || ehdr.e_ident[EI_DATA] != ELFDATA2LSB)
    return tlcrash_error_t::notSupported;
  result = read(task, header_address, 0, &ehdr, sizeof ehdr);
  if (result != tlcrash_error_t::success) return result;
  // Program headers must be the 56-byte 64-bit layout, and there must be between 1 and
  // kMaxProgramHeaders of them.
  if (ehdr.e_phentsize != sizeof(Elf64_Phdr) || ehdr.e_phnum == 0 ||
      ehdr.e_phnum > kMaxProgramHeaders)
    return tlcrash_error_t::invalidData;
  tlcrash_vm_address_t lastHeader;
  // The end of the program header table must not wrap the address space.
  if (!add(header_address, ehdr.e_phoff + std::uint64_t{ehdr.e_phnum} * sizeof(Elf64_Phdr),
           &lastHeader))
    return tlcrash_error_t::invalidData;

  switch (ehdr.e_machine) {
    case EM_X86_64:
      image->cpu_type = CPU_TYPE_X86_64;
      image->cpu_subtype = CPU_SUBTYPE_X86_ALL;
      break;
    case EM_AARCH64:
      image->cpu_type = CPU_TYPE_ARM64;
      image->cpu_subtype = CPU_SUBTYPE_ARM64_ALL;
      break;
    // Other machines leave cpu_type and cpu_subtype at 0.
    default:
      break;
  }

  // The load segment at file offset 0 holds the header: it gives the slide.
  bool haveSlide = false;
  // Example: a position-independent image with p_vaddr 0 loaded at 0x7f1234560000 gets that
  // address as its slide; an image linked at 0x400000 and loaded there gets 0.
  result = forEachProgramHeader(task, header_address, ehdr, [&](const Elf64_Phdr& phdr) {
    if (phdr.p_type == PT_LOAD && phdr.p_offset == 0) {
      image->slide = header_address - phdr.p_vaddr;
      haveSlide = true;
      return false;
    }
    return true;
  });
  if (result != tlcrash_error_t::success) return result;
  if (!haveSlide) return tlcrash_error_t::invalidData;

  bool haveLoad = false;
  bool damaged = false;
  tlcrash_vm_address_t textEnd = 0;
  Elf64_Phdr notes[8];
  std::size_t noteCount = 0;
  // A second pass is needed because every segment address below depends on the slide found by the
  // first.
  result = forEachProgramHeader(task, header_address, ehdr, [&](const Elf64_Phdr& phdr) {
    tlcrash_vm_address_t start;
    tlcrash_vm_address_t end;
    if (phdr.p_type != PT_LOAD && phdr.p_type != PT_NOTE && phdr.p_type != PT_GNU_EH_FRAME &&
        phdr.p_type != PT_DYNAMIC)
      return true;
    start = phdr.p_vaddr + image->slide;
    // A segment whose end would wrap makes the whole image invalid.
    if (!add(start, phdr.p_memsz, &end)) {
      damaged = true;
      return false;
    }
    switch (phdr.p_type) {
      case PT_LOAD:
        // The load span runs from the lowest PT_LOAD start to the highest PT_LOAD end.
        if (!haveLoad || start < image->load_start) image->load_start = start;
        if (!haveLoad || end > image->load_end) image->load_end = end;
        haveLoad = true;
        if ((phdr.p_flags & PF_X) != 0 && end > textEnd) textEnd = end;
        break;
      case PT_NOTE:
        // Up to eight note segments are kept for the build-id search; any further ones are
        // ignored.
        if (noteCount < sizeof notes / sizeof notes[0]) notes[noteCount++] = phdr;
        break;
      case PT_GNU_EH_FRAME:
        // When a segment type repeats, the last one wins.
        image->eh_frame_hdr = start;
        image->eh_frame_hdr_size = phdr.p_memsz;
        break;
      case PT_DYNAMIC:
        image->dynamic = start;
        image->dynamic_size = phdr.p_memsz;
        break;
    }
    return true;
  });
  if (result != tlcrash_error_t::success) return result;
  // The executable range must end above the header; the text range then runs from the header to
  // the end of the farthest executable segment.
  if (damaged || textEnd <= header_address) return tlcrash_error_t::invalidData;
  image->text_start = header_address;
  image->text_size = textEnd - header_address;

  // Segments that reach outside the loaded span are not trusted.
  auto inside = [image](tlcrash_vm_address_t start, tlcrash_vm_size_t size) {
    return start >= image->load_start && start <= image->load_end &&
           size <= image->load_end - start;
  };
  // Clearing to 0 makes the eh_frame, FDE and symbol lookups treat the table as absent.
  if (image->eh_frame_hdr != 0 && !inside(image->eh_frame_hdr, image->eh_frame_hdr_size))
    image->eh_frame_hdr = image->eh_frame_hdr_size = 0;
  if (image->dynamic != 0 && !inside(image->dynamic, image->dynamic_size))
    image->dynamic = image->dynamic_size = 0;

  // Stops at the first note segment that yields a build id.
  for (std::size_t i = 0; i < noteCount && image->build_id_size == 0; ++i) {
    if (!inside(notes[i].p_vaddr + image->slide, notes[i].p_memsz)) continue;
    // Linkers may merge 4- and 8-aligned notes into one segment aligned to
    // 8. The build id note is 4-aligned and the 8-aligned ones (properties)
    // are sized in multiples of 8, so 4 is tried first.
    readBuildId(image, notes[i], 4);
    if (image->build_id_size == 0 && notes[i].p_align == 8) readBuildId(image, notes[i], 8);
  }
  return tlcrash_error_t::success;
}

bool tlcrash_async_elf_image_contains_address(const tlcrash_async_elf_image* image,
                                              tlcrash_vm_address_t address) noexcept {
  // The subtraction cannot wrap, because the first test guarantees address >= text_start.
  return address >= image->text_start && address - image->text_start < image->text_size;
}

tlcrash_vm_address_t tlcrash_async_elf_eh_frame(const tlcrash_async_elf_image* image) noexcept {
  std::uint8_t header[4];
  // The header needs its 4 bytes of version and encodings plus a 4-byte pointer, and the version
  // must be 1. Any failure returns 0, which callers read as no .eh_frame.
  if (image->eh_frame_hdr == 0 || image->eh_frame_hdr_size < 4 + 4 ||
      read(*image->task, image->eh_frame_hdr, 0, header, sizeof header) !=
          tlcrash_error_t::success ||
      header[0] != 1)
    return 0;
  tlcrash_vm_address_t frame = 0;
  if (!readEncodedPointer(image, header[1], image->eh_frame_hdr + 4, &frame)) return 0;
  return frame;
}

tlcrash_vm_size_t tlcrash_async_elf_eh_frame_extent(const tlcrash_async_elf_image* image,
                                                    tlcrash_vm_address_t eh_frame) noexcept {
  // The section's own length is not known here, so its extent is the rest of the load span.
  // Example: .eh_frame at 0xc000 with load_end 0x10000 gives 0x4000.
  if (eh_frame == 0 || eh_frame < image->load_start || eh_frame >= image->load_end) return 0;
  return image->load_end - eh_frame;
}

tlcrash_error_t tlcrash_async_elf_find_fde_offset(const tlcrash_async_elf_image* image,
                                                  tlcrash_vm_address_t pc,
                                                  tlcrash_vm_off_t* fde_offset) noexcept {
  constexpr std::uint8_t kTableEncoding = DW_EH_PE_datarel | DW_EH_PE_sdata4;
  // notFound means there is no table; the DWARF reader then searches .eh_frame from its start, but
  // only when eh_frame_hdr is also 0.
  if (image->eh_frame_hdr == 0 || image->eh_frame_hdr_size < 4) return tlcrash_error_t::notFound;
  std::uint8_t header[4];  // version, .eh_frame pointer, count and table encodings
  tlcrash_error_t result = read(*image->task, image->eh_frame_hdr, 0, header, sizeof header);
  if (result != tlcrash_error_t::success) return result;
  if (header[2] == DW_EH_PE_omit || header[3] == DW_EH_PE_omit) return tlcrash_error_t::notFound;
  const std::uint64_t pointerSize = encodedSize(header[1]);
  const std::uint64_t countSize = encodedSize(header[2]);
  // Only version 1 is read, with a count that uses absptr application and a table encoded exactly
  // as datarel sdata4; anything else is notSupported.
  if (header[0] != 1 || header[1] == DW_EH_PE_omit || pointerSize == 0 || countSize == 0 ||
      (header[2] & 0x70) != DW_EH_PE_absptr || header[3] != kTableEncoding)
    return tlcrash_error_t::notSupported;

  // Example: an sdata4 .eh_frame pointer and a udata4 count give countOffset 8 and tableOffset 12.
  const std::uint64_t countOffset = 4 + pointerSize;
  const std::uint64_t tableOffset = countOffset + countSize;
  if (tableOffset > image->eh_frame_hdr_size) return tlcrash_error_t::invalidData;
  tlcrash_vm_address_t count = 0;
  if (!readEncodedPointer(image, header[2], image->eh_frame_hdr + countOffset, &count))
    return tlcrash_error_t::invalidData;
  if (count == 0) return tlcrash_error_t::notFound;
  // Each entry takes 8 bytes, so the count must fit in the header bytes after tableOffset.
  if (count > (image->eh_frame_hdr_size - tableOffset) / 8) return tlcrash_error_t::invalidData;
  const tlcrash_vm_address_t table = image->eh_frame_hdr + tableOffset;

  // Entries below `low` start at or below pc, those from `high` on above it.
  // Every entry probed must lie between the nearest ones probed on either
  // side, else the table is not sorted.
  std::uint64_t low = 0;
  std::uint64_t high = count;
  bool haveBelow = false, haveAbove = false;
  TableEntry below{};
  tlcrash_vm_address_t above = 0;
  // The loop ends with `below` holding entry low - 1, the last entry that starts at or below pc;
  // it does not check that pc falls inside that function.
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    TableEntry entry;
    result = readTableEntry(image, table, middle, &entry);
    if (result != tlcrash_error_t::success) return result;
    if ((haveBelow && entry.start < below.start) || (haveAbove && entry.start > above))
      return tlcrash_error_t::invalidData;
    if (entry.start <= pc) {
      below = entry;
      haveBelow = true;
      low = middle + 1;
    } else {
      above = entry.start;
      haveAbove = true;
      high = middle;
    }
  }
  // A pc below the first entry's start has no FDE.
  if (!haveBelow) return tlcrash_error_t::notFound;
  // The entry before the one found was not always probed: it must not start
  // after it either.
  if (low >= 2) {
    TableEntry previous;
    result = readTableEntry(image, table, low - 2, &previous);
    if (result != tlcrash_error_t::success) return result;
    if (previous.start > below.start) return tlcrash_error_t::invalidData;
  }
  // The .eh_frame pointer is read again so the FDE can be returned as an offset into that section.
  tlcrash_vm_address_t ehFrame = 0;
  if (!readEncodedPointer(image, header[1], image->eh_frame_hdr + 4, &ehFrame))
    return tlcrash_error_t::invalidData;
  const tlcrash_vm_size_t extent = tlcrash_async_elf_eh_frame_extent(image, ehFrame);
  // The FDE must fall inside the extent used by the DWARF reader; an FDE outside it is
  // invalidData.
  if (extent == 0 || below.fde < ehFrame || below.fde - ehFrame >= extent)
    return tlcrash_error_t::invalidData;
  *fde_offset = static_cast<tlcrash_vm_off_t>(below.fde - ehFrame);
  return tlcrash_error_t::success;
}

tlcrash_error_t tlcrash_async_elf_find_symbol_by_pc(const tlcrash_async_elf_image* image,
                                                    tlcrash_vm_address_t pc,
                                                    tlcrash_async_elf_found_symbol_cb callback,
                                                    void* context) noexcept {
  // Only pcs inside the text range of an image with a dynamic section are looked up.
  if (!tlcrash_async_elf_image_contains_address(image, pc) || image->dynamic == 0)
    return tlcrash_error_t::notFound;
  DynamicTables tables;
  tlcrash_error_t result = readDynamic(image, &tables);
  if (result != tlcrash_error_t::success) return result;
  std::uint64_t count = 0;
  result = countSymbols(image, tables, &count);
  if (result != tlcrash_error_t::success) return result;

  bool found = false;
  tlcrash_vm_address_t bestAddress = 0;
  std::uint64_t bestSize = 0;
  std::uint32_t bestName = 0;
  Elf64_Sym batch[kSymbolBatch];
  for (std::uint64_t first = 0; first < count; first += kSymbolBatch) {
    const std::size_t n =
        count - first < kSymbolBatch ? static_cast<std::size_t>(count - first) : kSymbolBatch;
    result =
        read(*image->task, tables.symtab, static_cast<tlcrash_vm_off_t>(first * sizeof(Elf64_Sym)),
             batch, n * sizeof(Elf64_Sym));
    // Any failed batch read is reported as invalidData, not as the read's own error.
    if (result != tlcrash_error_t::success) return tlcrash_error_t::invalidData;
    for (std::size_t i = 0; i < n; ++i) {
      if (!isCodeSymbol(batch[i])) continue;
      const tlcrash_vm_address_t address = batch[i].st_value + image->slide;
      // The best symbol is the one with the highest start at or below pc.
      if (address > pc || (found && address < bestAddress)) continue;
      // Of aliases at one address, the one that spans the most.
      if (found && address == bestAddress && batch[i].st_size <= bestSize) continue;
      // A name offset outside the string table drops the symbol, and the next best candidate may
      // be chosen.
      if (batch[i].st_name >= tables.strsz) continue;
      found = true;
      bestAddress = address;
      bestSize = batch[i].st_size;
      bestName = batch[i].st_name;
    }
  }
  // Past the end of the nearest exported function lies a function of the
  // image's own, which .dynsym does not name.
  if (!found || (bestSize > 0 && pc - bestAddress >= bestSize)) return tlcrash_error_t::notFound;

  char name[kMaxSymbolName + 1];
  // `room` is the number of bytes from the name to the end of the string table; at most 255 of
  // them are read.
  std::uint64_t room = tables.strsz - bestName;
  std::size_t length = room < kMaxSymbolName ? static_cast<std::size_t>(room) : kMaxSymbolName;
  // The string table may end before a full name's worth of bytes is mapped:
  // read what is there.
  const std::size_t readable = image->task->readablePrefix(tables.strtab + bestName, length);
  if (readable == 0) return tlcrash_error_t::invalidData;
  // `length` only ever shrinks here, to the count readablePrefix returns.
  if (readable < length) length = readable;
  result = read(*image->task, tables.strtab, bestName, name, length);
  if (result != tlcrash_error_t::success) return tlcrash_error_t::invalidData;
  // `length` is at most 255 and the buffer holds 256 bytes, so the terminator always fits.
  name[length] = '\0';
  // A name shorter than the longest kept must end inside the string table.
  if (room <= kMaxSymbolName) {
    bool terminated = false;
    for (std::size_t i = 0; i < length && !terminated; ++i)
      terminated = name[i] == '\0';
    if (!terminated) return tlcrash_error_t::invalidData;
  }
  // The callback receives the loaded address; `name` is a stack buffer, valid only during the
  // call.
  callback(bestAddress, name, context);
  return tlcrash_error_t::success;
}

}  // namespace tlcrash
