/*
 * Builds the exception server's ports on a SimMachKernel and runs its receive loop on a detached
 * thread, with one heap Context shared by the owning object and that thread. make allocates the
 * server and notify ports, asks for a no-senders notification from the server port to the notify
 * port, puts both ports in a port set, starts the thread and waits until the thread has recorded
 * its id. The loop receives from the set, grows its page-sized buffer when a message does not fit,
 * passes each exception request to the callback and replies with the callback's result. The
 * destructor sets the shutdown flag, sends a stop message to the notify port and waits for the
 * loop to mark itself stopped before it releases the ports and the Context.
 */
#include "crashcapture/mach/simulated_mach/exception_server.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace tlcrash {
namespace {

constexpr std::size_t kPageSize = 4096;
// The shortest request the callback is called for.
constexpr std::size_t kMinimumRequest = sizeof(tlcrash_mach_exception_request);

// Rounds up to a whole page: 84 gives (84 + 4095) / 4096 * 4096 = 4096, and 4097 gives 8192.
std::size_t roundToPage(std::size_t size) {
  return (size + kPageSize - 1) / kPageSize * kPageSize;
}

// Turns MAP_FAILED into null, so callers test for a single failure value.
void* allocatePages(std::size_t size) {
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

}  // namespace

TLCrashMachExceptionServer::TLCrashMachExceptionServer(SimMachKernel& kernel, LogSink log)
    : kernel_(kernel), log_(std::move(log)) {}

// Ports still MACH_PORT_NULL are skipped, so make's failure paths can call this on a partly built
// Context.
void TLCrashMachExceptionServer::releasePorts(Context& context) {
  for (const mach_port_t port : {context.server_port, context.notify_port, context.port_set})
    if (port != MACH_PORT_NULL) context.kernel->destroy(port);
}

std::unique_ptr<TLCrashMachExceptionServer> TLCrashMachExceptionServer::make(
    SimMachKernel& kernel, tlcrash_mach_exception_callback callback, void* context,
    ReporterError* error, LogSink log) {
  std::unique_ptr<TLCrashMachExceptionServer> server(
      new TLCrashMachExceptionServer(kernel, std::move(log)));
  // Raw heap Context: every failure path below frees it, and only success hands it to the server.
  auto* shared = new Context;
  shared->kernel = &kernel;
  shared->callback = callback;
  shared->callback_context = context;

  // On failure the unique_ptr frees the server object; its context_ is still null, so the
  // destructor does nothing.
  const auto failed = [&](kern_return_t kr, const char* description) {
    tlcrash_populate_mach_error(error, kr, description);
    releasePorts(*shared);
    delete shared;
    return nullptr;
  };
  kern_return_t kr = kernel.allocateReceive(&shared->server_port);
  // The notify port is allocated only if the server port was, so one message covers both steps.
  if (kr == KERN_SUCCESS) kr = kernel.allocateReceive(&shared->notify_port);
  if (kr != KERN_SUCCESS) return failed(kr, "Failed to allocate exception server's port");
  kr = kernel.modSendRefs(shared->notify_port, 1);
  if (kr != KERN_SUCCESS) return failed(kr, "Failed to add send right to exception server's port");
  // When the server port's send count falls to zero, modSendRefs queues a MACH_NOTIFY_NO_SENDERS
  // message on the notify port, and the loop skips that message.
  kr = kernel.requestNoSenders(shared->server_port, shared->notify_port);
  if (kr != KERN_SUCCESS)
    return failed(kr, "Failed to request MACH_NOTIFY_NO_SENDERS on the exception server's port");
  kr = kernel.allocatePortSet(&shared->port_set);
  if (kr != KERN_SUCCESS) return failed(kr, "Failed to allocate exception server's port set");
  // With both ports in one set, a single receive waits for exception requests and for notify-port
  // traffic at once.
  kr = kernel.moveMember(shared->server_port, shared->port_set);
  if (kr != KERN_SUCCESS) return failed(kr, "Failed to add exception server port to port set");
  kr = kernel.moveMember(shared->notify_port, shared->port_set);
  if (kr != KERN_SUCCESS)
    return failed(kr, "Failed to add exception server notify port to port set");

  try {
    // Detached, so the stop handshake in the destructor is the only way to learn that the thread
    // is done with the Context.
    std::thread(loop, shared).detach();
  } catch (const std::system_error& failure) {
    tlcrash_populate_posix_error(error, failure.code().value(),
                                 "Failed to create exception server thread");
    releasePorts(*shared);
    delete shared;
    return nullptr;
  }
  {
    // The thread names itself before it receives.
    std::unique_lock lock(shared->mutex);
    // Waiting for started guarantees server_thread is set before serverThread can read it.
    shared->changed.wait(lock, [&] { return shared->started; });
  }
  // Only now does the destructor have a Context to stop.
  server->context_ = shared;
  return server;
}

TLCrashMachExceptionServer::~TLCrashMachExceptionServer() {
  if (context_ == nullptr) return;
  // The loop honours a stop-id message only once this flag is set; otherwise that message is
  // treated as a short request.
  bool expected = false;
  context_->shutdown.compare_exchange_strong(expected, true);
  mach_msg_header_t stop{};
  stop.msgh_bits = MACH_MSG_TYPE_COPY_SEND;
  stop.msgh_size = sizeof stop;
  stop.msgh_remote_port = context_->notify_port;
  stop.msgh_id = kExceptionServerStopId;
  const mach_msg_return_t sent = kernel_.send(&stop, sizeof stop);
  // Waiting here would block forever, because no loop iteration would ever set stopped.
  if (sent != MACH_MSG_SUCCESS) {
    if (log_)
      log_(
          "[TLCrashReporter] Unexpected error sending termination message to background "
          "thread: " +
          std::to_string(sent));
    return;
  }
  {
    std::unique_lock lock(context_->mutex);
    // The loop sets stopped under this mutex after unmapping its buffer, so the Context is no
    // longer touched by the thread once this wait returns.
    context_->changed.wait(lock, [&] { return context_->stopped; });
  }
  releasePorts(*context_);
  delete context_;
}

std::optional<TLCrashMachExceptionPort> TLCrashMachExceptionServer::exceptionPortWithMask(
    exception_mask_t mask, ReporterError* error) {
  mach_port_t port = MACH_PORT_NULL;
  {
    std::lock_guard lock(context_->mutex);
    // With no other holders the count goes 0, then 1 here, then 2 when the registration takes its
    // reference, then 1 after the decrement below.
    const kern_return_t kr = kernel_.modSendRefs(context_->server_port, 1);
    if (kr != KERN_SUCCESS) {
      tlcrash_populate_mach_error(error, kr, "Failed to insert Mach send right");
      return std::nullopt;
    }
    port = context_->server_port;
  }
  std::optional<TLCrashMachExceptionPort> registration;
  // MACH_EXCEPTION_CODES selects 64-bit codes, which matches the request layout the loop parses.
  registration.emplace(kernel_, port, mask, EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES,
                       x86_THREAD_STATE, log_);
  // The registration holds its own reference.
  kernel_.modSendRefs(port, -1);
  return registration;
}

tlcrash_thread_t TLCrashMachExceptionServer::serverThread() const {
  std::lock_guard lock(context_->mutex);
  return context_->server_thread;
}

void TLCrashMachExceptionServer::loop(Context* context) {
  {
    std::lock_guard lock(context->mutex);
    // The kernel thread id, read under the mutex by serverThread.
    context->server_thread = static_cast<tlcrash_thread_t>(gettid());
    context->started = true;
  }
  context->changed.notify_all();

  SimMachKernel& kernel = *context->kernel;
  // 84 bytes round up to one 4096-byte page.
  std::size_t capacity = roundToPage(kMinimumRequest);
  auto* buffer = static_cast<std::uint8_t*>(allocatePages(capacity));
  if (buffer == nullptr) {
    std::fprintf(stderr, "Unexpected error in vm_allocate(): %x\n", KERN_FAILURE);
    return;
  }
  for (;;) {
    // In: the buffer's capacity; out: the message's length.
    std::size_t size = capacity;
    const mach_msg_return_t received = kernel.receive(context->port_set, buffer, &size);
    // The message stays queued and size holds its length, so the buffer is remapped to that length
    // rounded up (5000 gives 8192) and the receive is retried.
    if (received == MACH_RCV_TOO_LARGE) {
      munmap(buffer, capacity);
      capacity = roundToPage(size);
      buffer = static_cast<std::uint8_t*>(allocatePages(capacity));
      if (buffer == nullptr) {
        std::fprintf(stderr, "Unexpected error in vm_allocate(): 0x%x\n", KERN_FAILURE);
        return;
      }
      continue;
    }
    if (received != MACH_MSG_SUCCESS) continue;

    mach_msg_header_t header;
    std::memcpy(&header, buffer, sizeof header);
    // The remote port names the port a message was sent to; no-senders notifications get no reply.
    if (header.msgh_remote_port == context->notify_port) {
      if (header.msgh_id == MACH_NOTIFY_NO_SENDERS) continue;
      if (header.msgh_id == kExceptionServerStopId && context->shutdown.load()) {
        munmap(buffer, capacity);
        // stopped is set and notified under the lock, so the destructor's wait cannot miss it.
        std::lock_guard lock(context->mutex);
        context->stopped = true;
        context->changed.notify_all();
        return;
      }
    }

    kern_return_t result = KERN_FAILURE;
    // Messages shorter than a full request never reach the callback; they are answered with
    // KERN_FAILURE.
    if (size >= kMinimumRequest) {
      tlcrash_mach_exception_request request;
      std::memcpy(&request, buffer, sizeof request);
      // Clamped to the two slots: a code_count of 5 passes 2 to the callback.
      const mach_msg_type_number_t count =
          request.code_count < kExceptionMaxCodes ? request.code_count : kExceptionMaxCodes;
      // The codes lie 4-aligned in the message.
      mach_exception_data_type_t codes[kExceptionMaxCodes];
      // Both slots are copied whatever the count; the callback is told how many to read.
      std::memcpy(codes, buffer + offsetof(tlcrash_mach_exception_request, code), sizeof codes);
      result = context->callback(request.task.name, request.thread.name, request.exception, codes,
                                 count, context->callback_context);
    }
    tlcrash_mach_exception_reply reply{};
    // Only the low five disposition bits of the request are kept.
    reply.head.msgh_bits = header.msgh_bits & MACH_MSGH_BITS_REMOTE_MASK;
    reply.head.msgh_size = sizeof reply;
    // The reply goes to the request's reply port with its id raised by 100, so 2405 gives 2505.
    reply.head.msgh_remote_port = header.msgh_local_port;
    reply.head.msgh_id = header.msgh_id + kReplyIdOffset;
    reply.ret_code = result;
    (void)kernel.send(&reply, sizeof reply);
  }
}

}  // namespace tlcrash
