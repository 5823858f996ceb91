#pragma once
// OpenSSH's sshd on a free loopback port, the peer of the SSH outbound's tests: host keys made
// by ssh-keygen (ed25519, ecdsa, rsa), a throwaway user added for the object's life (useradd,
// chpasswd) and removed with it, client keys made on request, and the server's log at debug
// level (the client's version text and every authentication request appear there).
#include <cstdint>
#include <string>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace nerovik::testing {

struct SshdOptions {
  bool password = true;              // "password" authentication
  bool keyboard_interactive = true;  // through PAM
  bool publickey = true;
};

class SshdServer {
 public:
  // Why sshd cannot run here (not installed, not root), or "".
  static std::string Unavailable();

  explicit SshdServer(SshdOptions options = {});
  ~SshdServer();
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  // Waits until sshd listens.
  bool Ready();
  // Stops sshd and every connection it serves, then starts it again on the same port;
  // `new_host_keys` makes fresh host keys first.
  bool Restart(bool new_host_keys = false);
  // Stops sshd and the connections it serves.
  void Stop();

  uint16_t Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // "<type> <base64>" of the server's host key of `type` ("ed25519", "ecdsa", "rsa").
  std::string HostKeyLine(const std::string& type) const;
  // Makes a client key (ssh-keygen options such as "-t ed25519 -N secret") in the server's
  // directory and returns its private key's path; `authorized` lets it log in.
  std::string MakeClientKey(const std::string& name, const std::string& keygen_options,
                            bool authorized);
  std::string Log() const;
  TempDir& Dir() { return dir_; }

 private:
  void MakeHostKeys();
  bool Start();

  TempDir dir_{"nv-sshd"};
  SshdOptions options_;
  uint16_t port_ = 0;
  std::string user_;
  std::string password_ = "nv-ssh-password-1";
  PeerProcess process_;
};

}  // namespace nerovik::testing
