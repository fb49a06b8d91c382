/*
 * Picks the exception mask the server registers for and maps a Mach exception with its codes to
 * the signal number, signal code and fault address that report it. Both functions are noexcept and
 * use no shared state.
 */
#include "crashcapture/mach/simulated_mach/mach_exception.h"

namespace tlcrash {
namespace {

// EXC_SOFTWARE codes of signals the kernel turned into exceptions.
constexpr mach_exception_data_type_t EXC_UNIX_BAD_SYSCALL = 0x10000;
constexpr mach_exception_data_type_t EXC_UNIX_BAD_PIPE = 0x10001;
constexpr mach_exception_data_type_t EXC_UNIX_ABORT = 0x10002;
constexpr mach_exception_data_type_t EXC_SOFT_SIGNAL = 0x10003;
// The first code of a bad access to an unmapped address.
constexpr mach_exception_data_type_t kInvalidAddress = KERN_INVALID_ADDRESS;

constexpr int kSegvMapErr = 1;  // SEGV_MAPERR
constexpr int kBusAdrErr = 2;   // BUS_ADRERR
constexpr int kTrapBrkpt = 1;   // TRAP_BRKPT

}  // namespace

// The base mask sets bits 1, 2, 3, 5 and 6, which is 0x6E; from major 13 on, bit 12 is added,
// giving 0x106E.
exception_mask_t tlcrash_mach_exception_server_mask(int darwin_major) noexcept {
  exception_mask_t mask = EXC_MASK_BAD_ACCESS | EXC_MASK_BAD_INSTRUCTION | EXC_MASK_ARITHMETIC |
                          EXC_MASK_SOFTWARE | EXC_MASK_BREAKPOINT;
  if (darwin_major >= 13) mask |= EXC_MASK_GUARD;
  return mask;
}

bool tlcrash_mach_exception_to_signal(exception_type_t type,
                                      const mach_exception_data_type_t* codes,
                                      mach_msg_type_number_t code_count,
                                      tlcrash_mach_signal_info* info) noexcept {
  // Both codes are required: the address comes from codes[1], and two types also test codes[0].
  if (code_count < 2 || codes == nullptr) return false;
  tlcrash_mach_signal_info mapped;
  mapped.address = static_cast<std::uint64_t>(codes[1]);
  switch (type) {
    case EXC_BAD_ACCESS:
      // Only KERN_INVALID_ADDRESS counts as unmapped; any other first code reports SIGBUS with
      // code 2.
      if (codes[0] == kInvalidAddress) {
        mapped.signo = SIGSEGV;
        mapped.code = kSegvMapErr;
      } else {
        mapped.signo = SIGBUS;
        mapped.code = kBusAdrErr;
      }
      break;
    case EXC_BAD_INSTRUCTION:
      // Only the signal is set here; its code stays 0.
      mapped.signo = SIGILL;
      break;
    case EXC_ARITHMETIC:
      mapped.signo = SIGFPE;
      break;
    case EXC_EMULATION:
#ifdef SIGEMT
      mapped.signo = SIGEMT;
      break;
#else
      return false;
#endif
    case EXC_SOFTWARE:
      // Abort and every unknown software code give SIGABRT; 0x10003 gives SIGKILL.
      switch (codes[0]) {
        case EXC_UNIX_BAD_SYSCALL:
          mapped.signo = SIGSYS;
          break;
        case EXC_UNIX_BAD_PIPE:
          mapped.signo = SIGPIPE;
          break;
        case EXC_SOFT_SIGNAL:
          mapped.signo = SIGKILL;
          break;
        case EXC_UNIX_ABORT:
        default:
          mapped.signo = SIGABRT;
          break;
      }
      break;
    case EXC_BREAKPOINT:
      mapped.signo = SIGTRAP;
      mapped.code = kTrapBrkpt;
      break;
    // EXC_GUARD (12) is in the server mask but ends here, so it is not mapped.
    default:
      return false;
  }
  *info = mapped;
  return true;
}

}  // namespace tlcrash
