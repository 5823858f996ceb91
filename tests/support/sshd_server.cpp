/*
 * Runs sshd for one temporary system user, with its keys, configuration and log in the object's
 * directory. Construction adds the user, makes host keys, picks a port and starts the server;
 * Restart() reuses all of these except, on request, the host keys. Commands go through Shell,
 * which returns output but no exit status, so a failed step shows up only later, for instance when
 * Ready() returns false.
 */
#include "support/sshd_server.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/ports.h"

namespace nerovik::testing {

namespace {

// Keeps the first two fields and drops the key's comment: "ssh-ed25519 AAAA me@host" becomes
// "ssh-ed25519 AAAA". With fewer than two spaces the search gives npos and the whole line is kept.
std::string FirstLine(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  const size_t second_space = line.find(' ', line.find(' ') + 1);
  return line.substr(0, second_space);
}

}  // namespace

std::string SshdServer::Unavailable() {
  if (FindProgram("sshd").empty()) return "sshd is not installed (openssh-server)";
  if (FindProgram("ssh-keygen").empty()) return "ssh-keygen is not installed";
  if (geteuid() != 0) return "sshd and useradd need root";
  return "";
}

SshdServer::SshdServer(SshdOptions options) : options_(options) {
  // The process id keeps the users of parallel test processes apart.
  user_ = "nvssh" + std::to_string(getpid());
  Shell("useradd -M -d " + dir_.Path() + " -s /bin/sh " + user_ + " 2>&1");
  Shell("echo '" + user_ + ":" + password_ + "' | chpasswd 2>&1");
  dir_.Write("authorized_keys", "");
  Shell("mkdir -p /run/sshd && chmod 0755 " + dir_.Path());
  MakeHostKeys();
  port_ = FreePort();
  Start();
}

// sshd goes first, because userdel refuses to remove a user who still has running processes.
SshdServer::~SshdServer() {
  Stop();
  Shell("userdel " + user_ + " 2>&1");
}

void SshdServer::MakeHostKeys() {
  for (const std::string type : {"ed25519", "ecdsa", "rsa"}) {
    const std::string file = dir_.File("host_" + type);
    // Old files are removed first: ssh-keygen asks before overwriting, and with /dev/null as input
    // it would get no yes.
    Shell("rm -f " + file + " " + file + ".pub; ssh-keygen -q -t " + type + " -N '' -f " + file +
          " </dev/null >/dev/null 2>&1");
  }
}

bool SshdServer::Start() {
  auto yes = [](bool on) { return on ? "yes" : "no"; };
  const std::string config = dir_.Write(
      "sshd_config",
      "Port " + std::to_string(port_) +
          "\nListenAddress 127.0.0.1\n"
          "HostKey " +
          dir_.File("host_ed25519") + "\nHostKey " + dir_.File("host_ecdsa") + "\nHostKey " +
          dir_.File("host_rsa") + "\nPidFile " + dir_.File("sshd.pid") + "\nAuthorizedKeysFile " +
          dir_.File("authorized_keys") +
          "\nStrictModes no\nAllowTcpForwarding yes\nPermitRootLogin no\nAllowUsers " + user_ +
          "\nPubkeyAuthentication " + yes(options_.publickey) + "\nPasswordAuthentication " +
          yes(options_.password) + "\nKbdInteractiveAuthentication " +
          yes(options_.keyboard_interactive) + "\nUsePAM " + yes(options_.keyboard_interactive) +
          "\nAuthenticationMethods any\nLogLevel DEBUG1\nMaxStartups 100\n"
          // libssh2 1.10 signs RSA host keys only with SHA-1.
          "HostKeyAlgorithms +ssh-rsa\n");
  // -D keeps sshd in the foreground, so the pid held here is the listener's. -e sends its log to
  // stderr and so to sshd.log, which is opened for appending and keeps earlier runs across a
  // restart.
  process_ = PeerProcess({FindProgram("sshd"), "-D", "-e", "-f", config},
                         {.log_file = dir_.File("sshd.log"), .env = {}});
  return Ready();
}

bool SshdServer::Ready() {
  return process_.Started() && process_.WaitListening(port_);
}

void SshdServer::Stop() {
  if (!process_.Started()) return;
  // Each connection is served by a child in a session of its own: stop those too.
  Shell("pkill -TERM -P " + std::to_string(process_.Pid()) + " 2>/dev/null");
  // The listener must end after the pkill, which finds the children by their parent's pid; once it
  // has gone they have another parent.
  process_.Stop();
}

bool SshdServer::Restart(bool new_host_keys) {
  Stop();
  if (new_host_keys) MakeHostKeys();
  // Host keys are made once, before the retries, so each attempt offers the same ones. A failed
  // attempt's process is stopped when the next Start() assigns process_.
  for (int i = 0; i < 50; ++i) {
    if (Start()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string SshdServer::HostKeyLine(const std::string& type) const {
  return FirstLine(dir_.Read("host_" + type + ".pub"));
}

std::string SshdServer::MakeClientKey(const std::string& name, const std::string& keygen_options,
                                      bool authorized) {
  const std::string file = dir_.File(name);
  Shell("rm -f " + file + " " + file + ".pub; ssh-keygen -q " + keygen_options + " -C " + name +
        " -f " + file + " </dev/null >/dev/null 2>&1");
  if (authorized) {
    // The file is rewritten with the new key at its end, so keys authorized earlier still work.
    // sshd reads it at each login, so no restart is needed.
    dir_.Write("authorized_keys", dir_.Read("authorized_keys") + dir_.Read(name + ".pub"));
  }
  return file;
}

std::string SshdServer::Log() const {
  return dir_.Read("sshd.log");
}

}  // namespace nerovik::testing
