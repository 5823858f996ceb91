// The local DNS server's TCP side when accepting fails: out of descriptors, a client waiting in
// the backlog makes every accept fail at once, and the loop must pause instead of spinning on
// it. The server runs in a child process whose accepts a seccomp filter fails with EMFILE (a
// real descriptor shortage would also starve the sanitizers, which need descriptors to check
// memory).
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "component/listen/listen_config.h"
#include "dns/handler.h"
#include "dns/server.h"
#include "support/ports.h"

namespace tarsel::dns {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

int64_t CpuMicroseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return int64_t{t.tv_sec} * 1000000 + t.tv_usec; };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// From now on, in this thread and the threads it starts, accept and accept4 fail with EMFILE.
bool FailAccepts() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept4, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EMFILE & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The CPU time the child spends in `window` while its accepts fail, in microseconds; -1 when
// the child could not set the scene.
int64_t CpuWhileAcceptsFail(uint16_t port, std::chrono::milliseconds window) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(report[0]);
    ::alarm(30);  // ends by itself should the test not
    int64_t spent = -1;
    if (FailAccepts()) {
      asio::io_context ioc;
      auto work = asio::make_work_guard(ioc);
      std::thread runner([&] { ioc.run(); });
      // The server listens once ReCreateServer returns; the client waits in its backlog.
      ReCreateServer(ioc.get_executor(), "127.0.0.1:" + std::to_string(port),
                     component::listen::NewListenConfig(), std::make_shared<Service>(handler{}));
      const int client = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        std::this_thread::sleep_for(100ms);
        const int64_t before = CpuMicroseconds();
        std::this_thread::sleep_for(window);
        spent = CpuMicroseconds() - before;
      }
      (void)!::write(report[1], &spent, sizeof spent);
      ::_exit(0);  // the parent has its figure: no clean-up needed
    }
    (void)!::write(report[1], &spent, sizeof spent);
    ::_exit(0);
  }
  ::close(report[1]);
  int64_t spent = -1;
  if (::read(report[0], &spent, sizeof spent) != sizeof spent) spent = -1;
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return spent;
}

TEST(DnsServerTcp, FailingAcceptsPauseInsteadOfSpinning) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the child starts threads after fork, which ThreadSanitizer does not support";
#endif
#endif
  const auto window = 1000ms;
  const int64_t spent = CpuWhileAcceptsFail(nerovik::testing::FreePort(), window);
  ASSERT_GE(spent, 0) << "the child could not install its filter, listen or connect";
  // A loop that retries at once keeps a thread busy for the whole window; pausing (up to a
  // second between tries) costs a few milliseconds.
  EXPECT_LT(spent, 200000) << "CPU microseconds in " << window.count() << " ms";
}

}  // namespace
}  // namespace tarsel::dns
