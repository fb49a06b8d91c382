/*
 * Exception-port registration and forwarding are built on the simulated kernel.
 * TLCrashMachExceptionPort keeps one send reference to a server port together with a mask,
 * behavior and flavor: it takes the reference when constructed or copied and drops it when
 * destroyed. registerFor swaps that port into a task's or thread's table and wraps the previous
 * entries in a TLCrashMachExceptionPortSet. The set keeps both the port objects and a flat record.
 * tlcrash_mach_exception_forward reads such a record: it picks the first live entry whose mask
 * covers the exception, builds a request in that entry's format, sends it with a temporary reply
 * port and returns the reply's code.
 */
#include "crashcapture/mach/simulated_mach/exception_ports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tlcrash {
namespace {

// Null and dead names are skipped, both for reference counting and for forwarding.
bool isLive(mach_port_t port) {
  return port != MACH_PORT_NULL && port != MACH_PORT_DEAD;
}

// Prints the message before aborting; the death tests match on this text.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

// Appends `value`'s bytes to a message being built.
template <class T>
void put(std::uint8_t* message, std::size_t* used, const T& value) {
  // There is no bounds check, so the caller's buffer must already be sized for the largest message
  // it builds.
  std::memcpy(message + *used, &value, sizeof value);
  *used += sizeof value;
}

// The descriptors carry the thread and task to the handler as copy-send rights.
mach_msg_port_descriptor_t descriptor(mach_port_t name) {
  mach_msg_port_descriptor_t port{};
  port.name = name;
  port.disposition = MACH_MSG_TYPE_COPY_SEND;
  port.type = MACH_MSG_PORT_DESCRIPTOR;
  return port;
}

// Sends the request in `message` to `destination` with a reply port of its
// own and waits for the reply's return code.
kern_return_t raise(SimMachKernel& kernel, mach_port_t destination, std::uint8_t* message,
                    std::size_t size, bool complex, std::int32_t id) {
  // A new receive port for each call; it is destroyed at the end on every path after a successful
  // allocation.
  mach_port_t reply = MACH_PORT_NULL;
  if (kernel.allocateReceive(&reply) != KERN_SUCCESS) return KERN_FAILURE;
  mach_msg_header_t header{};
  // Copy-send goes toward the destination, and make-send-once, shifted into the local bits, lets
  // the handler answer once on reply.
  header.msgh_bits = MACH_MSG_TYPE_COPY_SEND | (MACH_MSG_TYPE_MAKE_SEND_ONCE << 8) |
                     (complex ? MACH_MSGH_BITS_COMPLEX : 0);
  header.msgh_size = static_cast<std::uint32_t>(size);
  header.msgh_remote_port = destination;
  header.msgh_local_port = reply;
  header.msgh_id = id;
  std::memcpy(message, &header, sizeof header);
  kern_return_t result = kernel.send(message, size);
  if (result == MACH_MSG_SUCCESS) {
    // A reply with thread state may be long.
    std::uint8_t answer[sizeof(tlcrash_mach_exception_reply) + 8 + 4 * kThreadStateMaxWords];
    std::size_t answerSize = sizeof answer;
    result = kernel.receive(reply, answer, &answerSize);
    if (result == MACH_MSG_SUCCESS) {
      tlcrash_mach_exception_reply parsed{};
      if (answerSize < sizeof parsed) {
        result = KERN_FAILURE;
      } else {
        std::memcpy(&parsed, answer, sizeof parsed);
        // The return code is accepted only from a reply at least the size of the reply struct and
        // carrying id + kReplyIdOffset; anything else becomes KERN_FAILURE.
        result = parsed.head.msgh_id == id + kReplyIdOffset ? parsed.ret_code : KERN_FAILURE;
      }
    }
  }
  kernel.destroy(reply);
  return result;
}

}  // namespace

TLCrashMachExceptionPort::TLCrashMachExceptionPort(SimMachKernel& kernel, mach_port_t server_port,
                                                   exception_mask_t mask,
                                                   exception_behavior_t behavior,
                                                   thread_state_flavor_t flavor, LogSink log)
    : kernel_(kernel),
      port_(server_port),
      mask_(mask),
      behavior_(behavior),
      flavor_(flavor),
      log_(std::move(log)) {
  // Null and dead ports take no reference. A failed increment is logged if a sink is set, but
  // construction still completes.
  if (!isLive(port_)) return;
  const kern_return_t kr = kernel_.modSendRefs(port_, 1);
  if (kr != KERN_SUCCESS && log_)
    log_("[TLCrashReporter] Unexpected error incrementing mach port reference: " +
         std::to_string(kr));
}

// Delegating to the main constructor makes every copy take a reference of its own, which its
// destructor releases.
TLCrashMachExceptionPort::TLCrashMachExceptionPort(const TLCrashMachExceptionPort& other)
    : TLCrashMachExceptionPort(other.kernel_, other.port_, other.mask_, other.behavior_,
                               other.flavor_, other.log_) {}

TLCrashMachExceptionPort::~TLCrashMachExceptionPort() {
  if (!isLive(port_)) return;
  const kern_return_t kr = kernel_.modSendRefs(port_, -1);
  if (kr != KERN_SUCCESS && log_)
    log_("[TLCrashReporter] Unexpected error decrementing mach port reference: " +
         std::to_string(kr));
}

std::optional<TLCrashMachExceptionPortSet> TLCrashMachExceptionPort::exceptionPortsForTask(
    SimMachKernel& kernel, mach_port_t task, exception_mask_t mask, ReporterError* error) {
  tlcrash_mach_exception_port_record record;
  // The returned record becomes a set, whose constructor leaves each live port's reference count
  // as it found it.
  const kern_return_t kr = kernel.getExceptionPorts(task, mask, &record);
  if (kr != KERN_SUCCESS) {
    tlcrash_populate_mach_error(error, kr, "Failed to fetch mach exception ports");
    return std::nullopt;
  }
  return TLCrashMachExceptionPortSet(kernel, record);
}

std::optional<TLCrashMachExceptionPortSet> TLCrashMachExceptionPort::exceptionPortsForThread(
    SimMachKernel& kernel, mach_port_t thread, exception_mask_t mask, ReporterError* error) {
  tlcrash_mach_exception_port_record record;
  // Same as the task version, but it reads the thread's table.
  const kern_return_t kr = kernel.getExceptionPorts(thread, mask, &record);
  if (kr != KERN_SUCCESS) {
    tlcrash_populate_mach_error(error, kr, "Failed to swap mach exception ports");
    return std::nullopt;
  }
  return TLCrashMachExceptionPortSet(kernel, record);
}

bool TLCrashMachExceptionPort::registerForTask(mach_port_t task,
                                               std::optional<TLCrashMachExceptionPortSet>* previous,
                                               ReporterError* error) const {
  return registerFor(task, previous, error);
}

bool TLCrashMachExceptionPort::registerForThread(
    mach_port_t thread, std::optional<TLCrashMachExceptionPortSet>* previous,
    ReporterError* error) const {
  return registerFor(thread, previous, error);
}

bool TLCrashMachExceptionPort::registerFor(mach_port_t target,
                                           std::optional<TLCrashMachExceptionPortSet>* previous,
                                           ReporterError* error) const {
  tlcrash_mach_exception_port_record record;
  // When previous is null, the kernel gets no record to fill, so the old entries are not
  // collected.
  const kern_return_t kr = kernel_.swapExceptionPorts(target, mask_, port_, behavior_, flavor_,
                                                      previous != nullptr ? &record : nullptr);
  if (kr != KERN_SUCCESS) {
    tlcrash_populate_mach_error(error, kr, "Failed to swap mach exception ports");
    return false;
  }
  // The set is built in place from the record that the swap returned.
  if (previous != nullptr) previous->emplace(kernel_, record, log_);
  return true;
}

TLCrashMachExceptionPortSet::TLCrashMachExceptionPortSet(
    std::vector<TLCrashMachExceptionPort> ports)
    : ports_(std::move(ports)) {
  // A set holds at most one entry per exception type, so a larger set aborts.
  if (ports_.size() > EXC_TYPES_COUNT)
    fail("Set size of " + std::to_string(ports_.size()) + " exceeds EXC_TYPES_COUNT (" +
         std::to_string(EXC_TYPES_COUNT) + ")");
  // The record mirrors the ports one for one. No reference count changes here, because each port
  // already owns its own reference.
  record_.count = static_cast<mach_msg_type_number_t>(ports_.size());
  for (std::size_t index = 0; index < ports_.size(); ++index) {
    record_.masks[index] = ports_[index].mask();
    record_.ports[index] = ports_[index].server_port();
    record_.behaviors[index] = ports_[index].behavior();
    record_.flavors[index] = ports_[index].flavor();
  }
}

TLCrashMachExceptionPortSet::TLCrashMachExceptionPortSet(
    SimMachKernel& kernel, const tlcrash_mach_exception_port_record& record, const LogSink& log)
    : record_(record) {
  // The check comes before any index is used, so the loop stays within the record's arrays.
  if (record.count > EXC_TYPES_COUNT)
    fail("Count of " + std::to_string(record.count) + " exceeds EXC_TYPES_COUNT (" +
         std::to_string(EXC_TYPES_COUNT) + ")");
  ports_.reserve(record.count);
  for (std::size_t index = 0; index < record.count; ++index) {
    ports_.emplace_back(kernel, record.ports[index], record.masks[index], record.behaviors[index],
                        record.flavors[index], log);
    // emplace_back has just added a reference, and this decrement removes one. Each live port's
    // count is therefore the same as before, and the set's element is now the one that releases
    // it.
    if (!isLive(record.ports[index])) continue;
    const kern_return_t kr = kernel.modSendRefs(record.ports[index], -1);
    if (kr != KERN_SUCCESS && log)
      log("[TLCrashReporter] Unexpected error decrementing mach port reference: " +
          std::to_string(kr));
  }
}

kern_return_t tlcrash_mach_exception_forward(SimMachKernel& kernel, mach_port_t task,
                                             mach_port_t thread, exception_type_t type,
                                             const mach_exception_data_type_t* codes,
                                             mach_msg_type_number_t code_count,
                                             const tlcrash_mach_exception_port_record& previous) {
  // Rejecting an out-of-range type first keeps the shift below the width of the mask.
  if (type < 0 || type >= static_cast<exception_type_t>(EXC_TYPES_COUNT)) return KERN_FAILURE;
  const exception_mask_t bit = 1U << type;
  // The count is capped at the array size, so a bad count cannot read past the arrays.
  const mach_msg_type_number_t entries =
      previous.count < EXC_TYPES_COUNT ? previous.count : EXC_TYPES_COUNT;
  // EXC_TYPES_COUNT is used as the not-found value, since no real index reaches it.
  std::size_t found = EXC_TYPES_COUNT;
  for (std::size_t index = 0; index < entries; ++index) {
    if (isLive(previous.ports[index]) && (previous.masks[index] & bit) != 0) {
      found = index;
      break;
    }
  }
  if (found == EXC_TYPES_COUNT) return KERN_FAILURE;

  const bool wide = (previous.behaviors[found] & MACH_EXCEPTION_CODES) != 0;
  // For example, STATE | MACH_EXCEPTION_CODES gives wide = true and behavior STATE.
  const exception_behavior_t behavior = previous.behaviors[found] & ~MACH_EXCEPTION_CODES;
  if (behavior != EXCEPTION_DEFAULT && behavior != EXCEPTION_STATE &&
      behavior != EXCEPTION_STATE_IDENTITY)
    return KERN_FAILURE;
  // Checked before any bytes are written, so the codes always fit the message array.
  if (code_count > kExceptionMaxCodes) return MIG_ARRAY_TOO_LARGE;

  std::uint32_t state[kThreadStateMaxWords];
  mach_msg_type_number_t stateCount = kThreadStateMaxWords;
  const thread_state_flavor_t flavor = previous.flavors[found];
  // The STATE and STATE_IDENTITY behaviors need the thread's state; a failed read returns its own
  // error code, with nothing sent.
  if (behavior != EXCEPTION_DEFAULT) {
    const kern_return_t kr = kernel.getThreadState(thread, flavor, state, &stateCount);
    if (kr != KERN_SUCCESS) return kr;
    if (stateCount > kThreadStateMaxWords) return MIG_ARRAY_TOO_LARGE;
  }

  // Header, then the descriptors of the thread and task (default and
  // identity), the NDR record, the exception and its codes, then the
  // flavor and the state (state and identity).
  std::uint8_t message[sizeof(mach_msg_header_t) + 4 + 2 * sizeof(mach_msg_port_descriptor_t) +
                       sizeof(NDR_record_t) + 8 + 8 * kExceptionMaxCodes + 8 +
                       4 * kThreadStateMaxWords];
  std::size_t used = sizeof(mach_msg_header_t);
  // DEFAULT and STATE_IDENTITY carry descriptors, so their requests are complex; STATE requests
  // are not.
  const bool complex = behavior != EXCEPTION_STATE;
  if (complex) {
    put(message, &used, std::uint32_t{2});
    put(message, &used, descriptor(thread));
    put(message, &used, descriptor(task));
  }
  put(message, &used, NDR_record_t{});
  put(message, &used, type);
  put(message, &used, code_count);
  for (mach_msg_type_number_t index = 0; index < code_count; ++index) {
    if (wide) {
      put(message, &used, codes[index]);
    } else {
      // The 32-bit format keeps only the low bits, so 0x100000000dead is sent as 0xdead.
      put(message, &used, static_cast<std::int32_t>(codes[index]));
    }
  }
  if (behavior != EXCEPTION_DEFAULT) {
    put(message, &used, flavor);
    put(message, &used, stateCount);
    std::memcpy(message + used, state, stateCount * sizeof(std::uint32_t));
    used += stateCount * sizeof(std::uint32_t);
  }
  const std::int32_t first = wide ? kMachExceptionRaiseId : kExceptionRaiseId;
  // The id is the base id for the code width plus behavior - 1; for example, STATE with 32-bit
  // codes gives kExceptionRaiseId + 1.
  return raise(kernel, previous.ports[found], message, used, complex, first + behavior - 1);
}

}  // namespace tlcrash
