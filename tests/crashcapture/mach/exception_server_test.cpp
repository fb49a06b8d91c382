// The exception server and exception ports over the simulated port layer:
// the previous-port swap, forwarding to the previous handlers by behavior,
// and the server loop (callback, replies, short and long requests,
// notifications, stop).

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "crashcapture/mach/simulated_mach/exception_ports.h"
#include "crashcapture/mach/simulated_mach/exception_server.h"
#include "crashcapture/mach/simulated_mach/mach_exception.h"
#include "crashcapture/mach/simulated_mach/sim_kernel.h"
#include "crashcapture/platform/reporter_error.h"

namespace tlcrash {
namespace {

// Port names the tests place in requests as the task and thread, and then look for in the callback
// and in forwarded messages.
constexpr mach_port_t kTask = 0x51;
constexpr mach_port_t kThread = 0x52;

// Copies sizeof(T) bytes with memcpy, so a field at any offset in a received message can be read
// without alignment concerns. The caller must keep offset + sizeof(T) within bytes.
template <class T>
T readAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A previous handler: receives one request on `port`, keeps it and replies
// with `result`.
class Handler {
 public:
  // The thread starts at construction and blocks in receive. If receive fails, it returns and
  // leaves request empty. The reply goes to the request's local port, with the request's id plus
  // kReplyIdOffset, which is the id the forwarding code checks before it accepts ret_code.
  Handler(SimMachKernel& kernel, mach_port_t port, kern_return_t result)
      : thread_([this, &kernel, port, result] {
          std::vector<std::uint8_t> buffer(8192);
          std::size_t size = buffer.size();
          if (kernel.receive(port, buffer.data(), &size) != MACH_MSG_SUCCESS) return;
          // Shrinking the buffer to the received size lets the forwarding test compare
          // request.size() with the end offset it computes.
          buffer.resize(size);
          request = buffer;
          tlcrash_mach_exception_reply reply{};
          const auto header = readAt<mach_msg_header_t>(buffer, 0);
          reply.head.msgh_size = sizeof reply;
          reply.head.msgh_remote_port = header.msgh_local_port;
          reply.head.msgh_id = header.msgh_id + kReplyIdOffset;
          reply.ret_code = result;
          kernel.send(&reply, sizeof reply);
        }) {}
  // Must be called before request is read, because the thread writes it. A std::thread that is
  // destroyed while still joinable calls std::terminate.
  void join() { thread_.join(); }
  std::vector<std::uint8_t> request;

 private:
  std::thread thread_;
};

// Uses EXPECT because an ASSERT cannot return a value from this function. On failure,
// MACH_PORT_NULL is returned.
mach_port_t newPort(SimMachKernel& kernel) {
  mach_port_t port = MACH_PORT_NULL;
  EXPECT_EQ(kernel.allocateReceive(&port), KERN_SUCCESS);
  return port;
}

TEST(ExceptionPortsTest, RegisteringSwapsOutThePreviousPortsWithTheirMasks) {
  SimMachKernel kernel;
  const mach_port_t earlier = newPort(kernel);
  const mach_port_t debugger = newPort(kernel);
  // earlier takes bad access and arithmetic with the STATE behavior; debugger takes only
  // breakpoints.
  ASSERT_EQ(kernel.swapExceptionPorts(kTask, EXC_MASK_BAD_ACCESS | EXC_MASK_ARITHMETIC, earlier,
                                      EXCEPTION_STATE, x86_THREAD_STATE, nullptr),
            KERN_SUCCESS);
  ASSERT_EQ(kernel.swapExceptionPorts(kTask, EXC_MASK_BREAKPOINT, debugger, EXCEPTION_DEFAULT, 0,
                                      nullptr),
            KERN_SUCCESS);
  // The table holds one send reference for each exception type it routes to a port, so two types
  // give 2.
  EXPECT_EQ(kernel.sendRefs(earlier), 2);  // one per exception type

  const mach_port_t server = newPort(kernel);
  // 0x6E is the mask that tlcrash_mach_exception_server_mask returns for versions below 13 in
  // mach_exception_test.cpp, covering the five types listed below.
  TLCrashMachExceptionPort registration(kernel, server, 0x6E,
                                        EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES, x86_THREAD_STATE);
  std::optional<TLCrashMachExceptionPortSet> previous;
  ReporterError error;
  ASSERT_TRUE(registration.registerForTask(kTask, &previous, &error));
  ASSERT_TRUE(previous.has_value());
  const auto& record = previous->asyncSafeRepresentation();
  // Types that had the same previous handler share one entry whose mask ORs their bits, so five
  // types fold into three entries, including one for the null port.
  ASSERT_EQ(record.count, 3u);
  // In exception-type order: bad access (earlier), bad instruction (none),
  // arithmetic (earlier again), software (none), breakpoint (debugger).
  EXPECT_EQ(record.ports[0], earlier);
  EXPECT_EQ(record.masks[0], EXC_MASK_BAD_ACCESS | EXC_MASK_ARITHMETIC);
  EXPECT_EQ(record.behaviors[0], EXCEPTION_STATE);
  EXPECT_EQ(record.ports[1], MACH_PORT_NULL);
  EXPECT_EQ(record.masks[1], EXC_MASK_BAD_INSTRUCTION | EXC_MASK_SOFTWARE);
  EXPECT_EQ(record.ports[2], debugger);
  EXPECT_EQ(record.masks[2], EXC_MASK_BREAKPOINT);
  EXPECT_EQ(previous->set().size(), 3u);

  // The table now holds the server for all five, the set one reference on
  // each previous port.
  auto now = TLCrashMachExceptionPort::exceptionPortsForTask(kernel, kTask, 0x6E, &error);
  ASSERT_TRUE(now.has_value());
  ASSERT_EQ(now->asyncSafeRepresentation().count, 1u);
  EXPECT_EQ(now->asyncSafeRepresentation().ports[0], server);
  EXPECT_EQ(now->asyncSafeRepresentation().masks[0], 0x6Eu);
  // The table's two references to earlier are gone and the set holds one. Resetting the set
  // destroys its ports, and each one releases its reference, which brings both counts to zero.
  EXPECT_EQ(kernel.sendRefs(earlier), 1);
  EXPECT_EQ(kernel.sendRefs(debugger), 1);
  previous.reset();
  EXPECT_EQ(kernel.sendRefs(earlier), 0);
  EXPECT_EQ(kernel.sendRefs(debugger), 0);
}

// Both constructors abort once a count passes EXC_TYPES_COUNT. The parentheses are escaped because
// EXPECT_DEATH matches its pattern as a regular expression.
TEST(ExceptionPortsDeathTest, ASetHoldsAtMostOneRegistrationPerExceptionType) {
  SimMachKernel kernel;
  tlcrash_mach_exception_port_record record;
  // Only count is set; the record constructor checks it before it uses any other field.
  record.count = 15;
  EXPECT_DEATH(TLCrashMachExceptionPortSet(kernel, record),
               "Count of 15 exceeds EXC_TYPES_COUNT \\(14\\)");
  // Fifteen copies of a null-port entry, so building the vector takes no port references.
  EXPECT_DEATH(TLCrashMachExceptionPortSet(std::vector<TLCrashMachExceptionPort>(
                   15, TLCrashMachExceptionPort(kernel, MACH_PORT_NULL, 0, 0, 0))),
               "Set size of 15 exceeds EXC_TYPES_COUNT \\(14\\)");
}

TEST(ExceptionForwardingTest, TheFirstMatchingPreviousHandlerGetsTheExceptionByItsBehavior) {
  // id is the expected msgh_id, and the flags say which optional parts the request carries.
  struct Case {
    exception_behavior_t behavior;
    std::int32_t id;
    bool wide;      // 64-bit codes
    bool identity;  // thread and task descriptors
    bool state;
  };
  // With DEFAULT = 1, STATE = 2 and STATE_IDENTITY = 3, the forwarding id first + behavior - 1
  // gives 2405 to 2407 for 64-bit codes and 2401 to 2403 for 32-bit codes.
  const Case cases[] = {
      {EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES, 2405, true, true, false},
      {EXCEPTION_STATE | MACH_EXCEPTION_CODES, 2406, true, false, true},
      {EXCEPTION_STATE_IDENTITY | MACH_EXCEPTION_CODES, 2407, true, true, true},
      {EXCEPTION_DEFAULT, 2401, false, true, false},
      {EXCEPTION_STATE, 2402, false, false, true},
      {EXCEPTION_STATE_IDENTITY, 2403, false, true, true},
  };
  for (const Case& each : cases) {
    // Each case gets a new kernel so ports and state don't carry over; the thread state has three
    // words: 11, 22 and 33.
    SimMachKernel kernel;
    kernel.setThreadState(kThread, x86_THREAD_STATE, {11, 22, 33});
    const mach_port_t dead = newPort(kernel);
    const mach_port_t other = newPort(kernel);
    const mach_port_t handler = newPort(kernel);
    tlcrash_mach_exception_port_record previous;
    // Entry 0 matches bad access but has no live port, and entry 1 is live but covers only
    // breakpoints, so the search must skip both to reach entry 2.
    previous.count = 4;
    // A null port, a port for other exceptions, then the handler.
    previous.ports[0] = MACH_PORT_NULL;
    previous.masks[0] = EXC_MASK_BAD_ACCESS;
    previous.ports[1] = other;
    previous.masks[1] = EXC_MASK_BREAKPOINT;
    previous.ports[2] = handler;
    previous.masks[2] = EXC_MASK_BAD_ACCESS | EXC_MASK_ARITHMETIC;
    previous.behaviors[2] = each.behavior;
    previous.flavors[2] = x86_THREAD_STATE;
    previous.ports[3] = dead;  // would also match, but comes later
    previous.masks[3] = EXC_MASK_BAD_ACCESS;

    // The handler must be listening before forwarding, because forwarding blocks until the reply
    // comes.
    Handler answer(kernel, handler, KERN_SUCCESS);
    // The second code has bits above 32, so the 32-bit behaviors show that only 0xdead survives.
    const mach_exception_data_type_t codes[] = {KERN_INVALID_ADDRESS, 0x100000000dead};
    EXPECT_EQ(
        tlcrash_mach_exception_forward(kernel, kTask, kThread, EXC_BAD_ACCESS, codes, 2, previous),
        KERN_SUCCESS);
    answer.join();
    const std::vector<std::uint8_t>& request = answer.request;
    ASSERT_GE(request.size(), sizeof(mach_msg_header_t)) << each.id;
    EXPECT_EQ(readAt<mach_msg_header_t>(request, 0).msgh_id, each.id);
    // Identity requests carry a 4-byte descriptor count of 2, then the thread descriptor at +4 and
    // the task descriptor at +16, each 12 bytes, for 28 bytes in all.
    std::size_t at = sizeof(mach_msg_header_t);
    if (each.identity) {
      EXPECT_EQ(readAt<std::uint32_t>(request, at), 2u);
      EXPECT_EQ(readAt<mach_msg_port_descriptor_t>(request, at + 4).name, kThread);
      EXPECT_EQ(readAt<mach_msg_port_descriptor_t>(request, at + 16).name, kTask);
      at += 28;
    }
    // Next come the NDR record, then the 4-byte exception type and the 4-byte code count.
    at += sizeof(NDR_record_t);
    EXPECT_EQ(readAt<exception_type_t>(request, at), EXC_BAD_ACCESS);
    EXPECT_EQ(readAt<std::uint32_t>(request, at + 4), 2u);
    at += 8;
    // 64-bit codes take 8 bytes each, so the second code is at +8. 32-bit codes take 4 bytes each,
    // so it is at +4.
    if (each.wide) {
      EXPECT_EQ(readAt<std::int64_t>(request, at + 8), 0x100000000dead);
      at += 16;
    } else {
      EXPECT_EQ(readAt<std::int32_t>(request, at + 4), 0xdead);  // cut to 32 bits
      at += 8;
    }
    // The flavor and a count of 3 come first, then the words start at +8, so the third word, 33,
    // is at +16; together that is 8 + 12 bytes.
    if (each.state) {
      EXPECT_EQ(readAt<thread_state_flavor_t>(request, at), x86_THREAD_STATE);
      EXPECT_EQ(readAt<std::uint32_t>(request, at + 4), 3u);
      EXPECT_EQ(readAt<std::uint32_t>(request, at + 16), 33u);
      at += 8 + 12;
    }
    // The computed end must equal the message length, so nothing is missing and nothing extra
    // follows.
    EXPECT_EQ(request.size(), at) << each.id;
  }
}

TEST(ExceptionForwardingTest, WithoutAHandlerThatTakesTheExceptionForwardingFails) {
  SimMachKernel kernel;
  const mach_port_t handler = newPort(kernel);
  tlcrash_mach_exception_port_record previous;
  previous.count = 2;
  previous.ports[0] = handler;
  previous.masks[0] = EXC_MASK_BREAKPOINT;
  previous.behaviors[0] = EXCEPTION_DEFAULT;
  // A dead port is not live, so its bad-access bit does not count.
  previous.ports[1] = MACH_PORT_DEAD;
  previous.masks[1] = EXC_MASK_BAD_ACCESS;
  const mach_exception_data_type_t codes[] = {1, 2, 3};
  // No live port covers bad access.
  EXPECT_EQ(
      tlcrash_mach_exception_forward(kernel, kTask, kThread, EXC_BAD_ACCESS, codes, 2, previous),
      KERN_FAILURE);
  // More codes than a request carries.
  EXPECT_EQ(
      tlcrash_mach_exception_forward(kernel, kTask, kThread, EXC_BREAKPOINT, codes, 3, previous),
      MIG_ARRAY_TOO_LARGE);
  // An unknown behavior, and a state behavior without the thread's state.
  previous.behaviors[0] = 9;
  // Behavior 9 is none of the three known behaviors, so forwarding fails before any message is
  // built.
  EXPECT_EQ(
      tlcrash_mach_exception_forward(kernel, kTask, kThread, EXC_BREAKPOINT, codes, 2, previous),
      KERN_FAILURE);
  // This kernel has no state for kThread, so the state read fails, and its KERN_INVALID_ARGUMENT
  // is returned unchanged.
  previous.behaviors[0] = EXCEPTION_STATE;
  previous.flavors[0] = x86_THREAD_STATE;
  EXPECT_EQ(
      tlcrash_mach_exception_forward(kernel, kTask, kThread, EXC_BREAKPOINT, codes, 2, previous),
      KERN_INVALID_ARGUMENT);
}

// What the reporter's Mach crash callback does: forward to the previous
// ports, and report the exception as a signal only when none handled it.
struct Crash {
  // previous is a plain copy of a set's record, which the callback reads on the server thread.
  // signal is written only when forwarding fails and the exception maps to a signal.
  SimMachKernel* kernel = nullptr;
  tlcrash_mach_exception_port_record previous;
  int calls = 0;
  mach_port_t task = 0;
  mach_port_t thread = 0;
  mach_msg_type_number_t code_count = 0;
  tlcrash_mach_signal_info signal;
};

// Forwarding success is the reply's success. Otherwise the reply is KERN_FAILURE whether or not
// the exception maps; the only difference is whether signal is filled.
kern_return_t onException(mach_port_t task, mach_port_t thread, exception_type_t type,
                          const mach_exception_data_type_t* codes,
                          mach_msg_type_number_t code_count, void* context) {
  auto* crash = static_cast<Crash*>(context);
  ++crash->calls;
  crash->task = task;
  crash->thread = thread;
  crash->code_count = code_count;
  if (tlcrash_mach_exception_forward(*crash->kernel, task, thread, type, codes, code_count,
                                     crash->previous) == KERN_SUCCESS)
    return KERN_SUCCESS;
  if (!tlcrash_mach_exception_to_signal(type, codes, code_count, &crash->signal))
    return KERN_FAILURE;
  return KERN_FAILURE;
}

class ExceptionServerTest : public ::testing::Test {
 protected:
  // kernel is set before the server exists so the callback can forward from the first request.
  void SetUp() override {
    crash_.kernel = &kernel_;
    server_ = TLCrashMachExceptionServer::make(kernel_, onException, &crash_, &error_);
    ASSERT_NE(server_, nullptr);
    reply_ = newPort(kernel_);
  }

  // Sends an exception request of `size` bytes (the first 84 a well-formed
  // request) and answers the reply, or nothing when none came.
  std::optional<tlcrash_mach_exception_reply> raise(exception_type_t type,
                                                    mach_exception_data_type_t first,
                                                    std::size_t size = 84) {
    // The buffer is at least 84 bytes so the request struct always fits, but only size bytes are
    // sent and msgh_size claims size. For example, 83 sends one byte less than a well-formed
    // request, and larger sizes add zero padding.
    std::vector<std::uint8_t> message(std::max<std::size_t>(size, 84), 0);
    tlcrash_mach_exception_request request{};
    // Copy-send for the server port, complex because the request carries thread and task
    // descriptors.
    request.head.msgh_bits = MACH_MSG_TYPE_COPY_SEND | MACH_MSGH_BITS_COMPLEX;
    request.head.msgh_size = static_cast<std::uint32_t>(size);
    request.head.msgh_remote_port = server_->serverPort();
    request.head.msgh_local_port = reply_;
    request.head.msgh_id = kMachExceptionRaiseId;
    request.descriptor_count = 2;
    request.thread.name = kThread;
    request.task.name = kTask;
    request.exception = type;
    request.code_count = 2;
    request.code[0] = first;
    request.code[1] = 0xbad0;
    std::memcpy(message.data(), &request, sizeof request);
    if (kernel_.send(message.data(), size) != MACH_MSG_SUCCESS) return std::nullopt;
    tlcrash_mach_exception_reply reply{};
    std::size_t replySize = sizeof reply;
    if (kernel_.receive(reply_, &reply, &replySize) != MACH_MSG_SUCCESS) return std::nullopt;
    // A reply without thread state is 36 bytes long.
    EXPECT_EQ(replySize, 36u);
    return reply;
  }

  SimMachKernel kernel_;
  Crash crash_;
  ReporterError error_;
  std::unique_ptr<TLCrashMachExceptionServer> server_;
  mach_port_t reply_ = MACH_PORT_NULL;
};

TEST_F(ExceptionServerTest, ExceptionsReachTheCallbackAndItsResultIsTheReply) {
  // make has already started the server thread.
  EXPECT_NE(server_->serverThread(), 0);
  const auto reply = raise(EXC_BREAKPOINT, 1);
  ASSERT_TRUE(reply.has_value());
  // The reply's id is the request's id plus 100, and its bits carry only the copy-send disposition
  // toward the reply port.
  EXPECT_EQ(reply->head.msgh_id, kMachExceptionRaiseId + 100);
  EXPECT_EQ(reply->head.msgh_remote_port, reply_);
  EXPECT_EQ(reply->head.msgh_bits, MACH_MSG_TYPE_COPY_SEND);
  // crash_.previous has no live entries, so forwarding fails. The breakpoint maps to SIGTRAP with
  // the second code, 0xbad0, as its address, and the reply is failure.
  EXPECT_EQ(reply->ret_code, KERN_FAILURE);
  EXPECT_EQ(crash_.calls, 1);
  EXPECT_EQ(crash_.task, kTask);
  EXPECT_EQ(crash_.thread, kThread);
  EXPECT_EQ(crash_.code_count, 2u);
  EXPECT_EQ(crash_.signal.signo, SIGTRAP);
  EXPECT_EQ(crash_.signal.address, 0xbad0u);
}

TEST_F(ExceptionServerTest, ShortRequestsFailWithoutTheCallbackAndLongOnesAreReceived) {
  // One byte short of a well-formed request, so the server replies with failure and the callback
  // never runs.
  const auto shortReply = raise(EXC_BAD_ACCESS, 1, 83);
  ASSERT_TRUE(shortReply.has_value());
  EXPECT_EQ(shortReply->ret_code, KERN_FAILURE);
  EXPECT_EQ(shortReply->head.msgh_id, kMachExceptionRaiseId + 100);
  EXPECT_EQ(crash_.calls, 0);
  // Larger than the server's first buffer of one page.
  const auto longReply = raise(EXC_BAD_ACCESS, 1, 3 * 4096 + 10);
  ASSERT_TRUE(longReply.has_value());
  EXPECT_EQ(crash_.calls, 1);
  EXPECT_EQ(crash_.signal.signo, SIGSEGV);
  // The bigger buffer stays in use.
  ASSERT_TRUE(raise(EXC_ARITHMETIC, 1).has_value());
  EXPECT_EQ(crash_.signal.signo, SIGFPE);
}

TEST_F(ExceptionServerTest, ThePreviousHandlersGetTheExceptionFirst) {
  // An earlier handler (a debugger) for bad access; nothing for breakpoints.
  const mach_port_t debugger = newPort(kernel_);
  // debugger is installed before the server registers, so it ends up in the previous set for bad
  // access only.
  ASSERT_EQ(kernel_.swapExceptionPorts(kTask, EXC_MASK_BAD_ACCESS, debugger,
                                       EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES, 0, nullptr),
            KERN_SUCCESS);
  auto registration = server_->exceptionPortWithMask(0x6E, &error_);
  ASSERT_TRUE(registration.has_value());
  // The registration that the server hands out uses 64-bit codes with the default behavior and
  // x86_THREAD_STATE.
  EXPECT_EQ(registration->behavior(), EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES);
  EXPECT_EQ(registration->flavor(), x86_THREAD_STATE);
  std::optional<TLCrashMachExceptionPortSet> previous;
  ASSERT_TRUE(registration->registerForTask(kTask, &previous, &error_));
  // The callback works from a copy of the record; the set itself, in previous, keeps the port
  // references.
  crash_.previous = previous->asyncSafeRepresentation();

  // Listening starts before the raise, because the callback blocks in forwarding until debugger
  // replies.
  Handler handled(kernel_, debugger, KERN_SUCCESS);
  const auto forwarded = raise(EXC_BAD_ACCESS, 1);
  handled.join();
  ASSERT_TRUE(forwarded.has_value());
  EXPECT_EQ(forwarded->ret_code, KERN_SUCCESS);
  EXPECT_EQ(crash_.signal.signo, 0);  // handled elsewhere: nothing to report
  EXPECT_FALSE(handled.request.empty());

  // No previous port covers breakpoints, so this one is reported as a signal.
  const auto reported = raise(EXC_BREAKPOINT, 1);
  ASSERT_TRUE(reported.has_value());
  EXPECT_EQ(reported->ret_code, KERN_FAILURE);
  EXPECT_EQ(crash_.signal.signo, SIGTRAP);
}

TEST_F(ExceptionServerTest, NoSendersIsIgnoredAndStoppingReleasesThePorts) {
  const mach_port_t serverPort = server_->serverPort();
  const mach_port_t notifyPort = server_->notifyPort();
  {
    auto registration = server_->exceptionPortWithMask(0x6E, &error_);
    ASSERT_TRUE(registration.has_value());
    // The registration holds the only send reference to the server port while it is in scope.
    EXPECT_EQ(kernel_.sendRefs(serverPort), 1);
  }
  // The last send right is gone: the notification is ignored.
  EXPECT_EQ(kernel_.sendRefs(serverPort), 0);
  ASSERT_TRUE(raise(EXC_BREAKPOINT, 1).has_value());
  EXPECT_EQ(crash_.calls, 1);

  // Destroying the server destroys both of its ports, so sends to either name fail.
  server_.reset();
  tlcrash_mach_exception_request request{};
  request.head.msgh_remote_port = serverPort;
  EXPECT_EQ(kernel_.send(&request, sizeof request), MACH_SEND_INVALID_DEST);
  request.head.msgh_remote_port = notifyPort;
  EXPECT_EQ(kernel_.send(&request, sizeof request), MACH_SEND_INVALID_DEST);
}

}  // namespace
}  // namespace tlcrash
