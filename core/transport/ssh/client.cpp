/*
 * Carries TCP channels over one SSH connection, driving libssh2 in non-blocking mode without a
 * socket. ReadLoop moves carrier bytes into in_, from which Recv feeds libssh2; Send queues output
 * in out_, which WriteLoop passes to the carrier. Handshake, dials and channel work run on the
 * carrier's executor, reached through OnExecutor or a post. Code that has to wait out an EAGAIN
 * sleeps on progress_ and repeats the same call. End records the first error, closes the carrier
 * and wakes the waiters, which lets loops and pending calls finish.
 */
#include "transport/ssh/client.h"

#include <libssh2.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "transport/layer/take_bytes.h"

namespace tarsel::transport::ssh {

namespace asio = boost::asio;
using conn::IoResult;

namespace {

static_assert(LIBSSH2_ERROR_EAGAIN == -37);

// What is held from the carrier before reading pauses, and what is queued for it before
// channel writes wait.
constexpr size_t kIncomingLimit = 1u << 20;
// Tested by channel writes before they call libssh2, not by Send, so out_ can exceed it by what
// those calls produce.
constexpr size_t kOutgoingLimit = 1u << 20;
constexpr size_t kCarrierRead = 64u << 10;
// What a channel read takes from libssh2 beyond the caller's buffer, handed out by the next
// reads on the caller's executor: each hop to the connection's executor wakes another thread, and
// one per relay block bounded the download speed.
constexpr size_t kReadAhead = 256u << 10;
// FillAhead tests its limit before each step, so the unread bytes can exceed kReadAhead by up to
// one step less a byte.
constexpr size_t kReadAheadStep = 64u << 10;

constexpr libssh2_socket_t kNoSocket = std::numeric_limits<int>::max();

const Error kSshClosed = Error::New("ssh: connection closed");

// Clients may start on several threads at once; call_once gives the library's global setup a
// single run.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

// Runs `task` on `executor` and gives its result on the caller's executor.
template <class T>
Task<std::optional<T>> AsOptional(Task<T> task) {
  // co_spawn needs a default value of the result type to pass along with an exception; the
  // optional supplies one for a T that has no default constructor.
  T out = co_await std::move(task);
  co_return std::optional<T>(std::move(out));
}

// A task's body starts only when it is awaited or spawned, so building ReadHere(p) as an argument
// touches no client state on the calling thread. When the caller is already on `executor`, the
// task is awaited in place, without a spawn.
template <class T>
Task<T> OnExecutor(conn::Executor executor, Task<T> task) {
  auto here = co_await asio::this_coro::executor;
  if (here == executor) {
    T out = co_await std::move(task);
    co_return out;
  }
  std::optional<T> out =
      co_await asio::co_spawn(executor, AsOptional(std::move(task)), asio::use_awaitable);
  co_return std::move(*out);
}

// kNoDeadline is tested on its own, so it never counts as passed.
bool Passed(conn::Deadline d) {
  return d != conn::kNoDeadline && conn::Clock::now() >= d;
}

// Tells errors that end the whole connection from those that cost one channel, such as a server
// refusing an open.
bool Fatal(int rc) {
  switch (rc) {
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_DECRYPT:
    case LIBSSH2_ERROR_PROTO:
    case LIBSSH2_ERROR_KEX_FAILURE:
    case LIBSSH2_ERROR_BAD_USE:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The libssh2 callbacks; `abstract` points at the Client.
struct Client::Callbacks {
  static ssize_t Recv(libssh2_socket_t, void* buffer, size_t length, int, void** abstract) {
    auto* c = static_cast<Client*>(*abstract);
    const size_t held = c->in_.size() - c->in_at_;
    // Bytes still held are delivered before the end is reported. With none held, -EAGAIN makes
    // libssh2 return so the call can be repeated later, while 0 tells it the stream is over.
    if (held == 0) {
      if (c->in_eof_ || c->ended_) return 0;
      return -EAGAIN;
    }
    const size_t n = std::min(length, held);
    std::memcpy(buffer, c->in_.data() + c->in_at_, n);
    c->in_at_ += n;
    // Clearing here means in_.empty() is true exactly when nothing is left to take, which ReadHere
    // relies on.
    if (c->in_at_ == c->in_.size()) {
      c->in_.clear();
      c->in_at_ = 0;
    }
    c->consumed_ = true;
    // ReadLoop may be paused at kIncomingLimit, waiting for this.
    c->room_.Wake();
    return static_cast<ssize_t>(n);
  }

  static ssize_t Send(libssh2_socket_t, const void* buffer, size_t length, int, void** abstract) {
    auto* c = static_cast<Client*>(*abstract);
    if (c->ended_) return -EPIPE;
    // Always all of it: a packet libssh2 sent in part is finished by whichever call comes next,
    // and with several channels that may send it twice. Writers wait for room instead.
    const auto* p = static_cast<const uint8_t*>(buffer);
    c->out_.insert(c->out_.end(), p, p + length);
    c->outgoing_.Wake();
    return static_cast<ssize_t>(length);
  }

  // Every prompt is answered with the password.
  static void KeyboardInteractive(const char*, int, const char*, int, int num_prompts,
                                  const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                                  LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract) {
    auto* c = static_cast<Client*>(*abstract);
    // Needs no check for a missing password: Authenticate passes this callback only inside its
    // password branch.
    const std::string& password = *c->config_.password;
    for (int i = 0; i < num_prompts; ++i) {
      // libssh2 frees the answers with free().
      auto* text = static_cast<char*>(std::malloc(password.size() + 1));
      if (text == nullptr) continue;
      std::memcpy(text, password.data(), password.size());
      text[password.size()] = '\0';
      responses[i].text = text;
      responses[i].length = static_cast<unsigned int>(password.size());
    }
  }
};

// A forwarded TCP channel. Its libssh2 channel is touched only on the client's executor.
class Channel final : public conn::Conn, public std::enable_shared_from_this<Channel> {
 public:
  Channel(std::shared_ptr<Client> client, LIBSSH2_CHANNEL* channel, conn::Executor user)
      : client_(std::move(client)), channel_(channel), user_(std::move(user)) {}
  ~Channel() override {
    // CloseHere leaves channel_ null, so this covers a channel dropped without Close. A destructor
    // cannot wait, so a detached task takes the channel over and keeps the client alive meanwhile.
    if (channel_ != nullptr)
      asio::co_spawn(client_->executor_, Free(client_, channel_), asio::detached);
  }

  conn::Executor get_executor() override { return user_; }

  Task<IoResult> Read(std::span<uint8_t> p) override {
    auto self = shared_from_this();
    // Read-ahead bytes are copied right here, without a hop to the client's executor. The deadline
    // is not consulted, so they are returned even after it has passed, as in ReadHere.
    if (!p.empty() && !closed_.load()) {
      if (size_t n = TakeAhead(p)) co_return IoResult{n, {}};
    }
    IoResult r = co_await OnExecutor(client_->executor_, ReadHere(p));
    co_return r;
  }
  Task<IoResult> Write(std::span<const uint8_t> p) override {
    auto self = shared_from_this();
    IoResult r = co_await OnExecutor(client_->executor_, WriteHere(p));
    co_return r;
  }
  Error Close() override {
    // Takes effect at once and turns off the shortcut in Read; the channel itself is closed later
    // by CloseHere.
    closed_ = true;
    asio::post(client_->executor_, [self = shared_from_this()] { self->CloseHere(); });
    return {};
  }
  Error CloseWrite() override {
    asio::post(client_->executor_, [self = shared_from_this()] {
      if (self->channel_ == nullptr || self->eof_sent_) return;
      // Set before the EOF goes out: a second CloseWrite does nothing, and a write still in
      // progress stops at its next turn with kClosedPipe.
      self->eof_sent_ = true;
      asio::co_spawn(self->client_->executor_, self->SendEof(), asio::detached);
    });
    return {};
  }
  conn::Addr LocalAddr() override { return client_->carrier_->LocalAddr(); }
  conn::Addr RemoteAddr() override { return client_->carrier_->RemoteAddr(); }
  Error SetReadDeadline(conn::Deadline t) override {
    asio::post(client_->executor_, [self = shared_from_this(), t] {
      self->read_deadline_ = t;
      // A waiting read sleeps under the deadline it started with; the wake makes it loop and pick
      // up the new one.
      self->client_->progress_.Wake();
    });
    return {};
  }
  Error SetWriteDeadline(conn::Deadline t) override {
    asio::post(client_->executor_, [self = shared_from_this(), t] {
      self->write_deadline_ = t;
      self->client_->progress_.Wake();
    });
    return {};
  }

 private:
  // Copies read-ahead bytes into `p`; any thread.
  size_t TakeAhead(std::span<uint8_t> p) {
    std::lock_guard lock(ahead_mutex_);
    return layer::TakeBytes(ahead_, ahead_at_, p);
  }

  // Takes what libssh2 already holds for this channel, without waiting, into the read-ahead.
  // An end of input or error met here is met again by the read after the read-ahead.
  void FillAhead() {
    // Held for the whole fill, so a Read on another thread waits in TakeAhead until it is done.
    std::lock_guard lock(ahead_mutex_);
    while (ahead_.size() - ahead_at_ < kReadAhead) {
      const size_t held = ahead_.size();
      // Grown first so that libssh2 writes straight into the vector, then cut back to what
      // arrived, which is nothing on EAGAIN, end or error.
      ahead_.resize(held + kReadAheadStep);
      ssize_t rc = client_->Step([&] {
        return libssh2_channel_read(channel_, reinterpret_cast<char*>(ahead_.data() + held),
                                    kReadAheadStep);
      });
      ahead_.resize(held + static_cast<size_t>(std::max<ssize_t>(rc, 0)));
      if (rc <= 0) break;
    }
  }

  Task<IoResult> ReadHere(std::span<uint8_t> p) {
    if (p.empty()) co_return IoResult{};
    for (;;) {
      if (channel_ == nullptr) co_return IoResult{0, conn::kClosed};
      // Read-ahead bytes are older than anything libssh2 still holds, so they must go first to
      // keep the stream in order.
      if (size_t n = TakeAhead(p)) co_return IoResult{n, {}};
      if (Passed(read_deadline_)) co_return IoResult{0, conn::kTimeout};
      ssize_t rc = client_->Step([&] {
        return libssh2_channel_read(channel_, reinterpret_cast<char*>(p.data()), p.size());
      });
      if (rc > 0) {
        // A completely filled buffer suggests more is waiting, so it is fetched now for the next
        // reads; a short read skips this.
        if (static_cast<size_t>(rc) == p.size()) FillAhead();
        co_return IoResult{static_cast<size_t>(rc), {}};
      }
      // A count of 0 is taken as the end only when libssh2 confirms the peer's EOF; otherwise the
      // loop goes on to wait.
      if (rc == 0 && libssh2_channel_eof(channel_)) co_return IoResult{0, conn::kEOF};
      if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN) {
        co_return IoResult{0, client_->ended_ ? client_->err_ : client_->LastError("read")};
      }
      // Bytes received before the connection ended stay readable: the error is reported once
      // libssh2 has taken all of in_.
      if (client_->ended_ && client_->in_.empty()) co_return IoResult{0, client_->err_};
      co_await client_->progress_.Wait(read_deadline_);
    }
  }

  // Reports how many bytes libssh2 accepted along with any error. Success means they were handed
  // to libssh2, not that the peer has received them.
  Task<IoResult> WriteHere(std::span<const uint8_t> p) {
    size_t done = 0;
    while (done < p.size()) {
      if (channel_ == nullptr) co_return IoResult{done, conn::kClosed};
      if (eof_sent_) co_return IoResult{done, conn::kClosedPipe};
      if (Passed(write_deadline_)) co_return IoResult{done, conn::kTimeout};
      // Send takes whatever it is given, so this wait is what bounds out_. WriteLoop wakes
      // progress_ after each successful carrier write; an ended client skips the wait because
      // nothing would drain the queue.
      if (client_->out_.size() >= kOutgoingLimit && !client_->ended_) {
        co_await client_->progress_.Wait(write_deadline_);
        continue;
      }
      ssize_t rc = client_->Step([&] {
        return libssh2_channel_write(channel_, reinterpret_cast<const char*>(p.data() + done),
                                     p.size() - done);
      });
      if (rc > 0) {
        done += static_cast<size_t>(rc);
        continue;
      }
      if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN) {
        co_return IoResult{done, client_->ended_ ? client_->err_ : client_->LastError("write")};
      }
      if (client_->ended_) co_return IoResult{done, client_->err_};
      // Typically the peer's channel window is full, and the message that reopens it arrives
      // through ReadLoop, which wakes progress_.
      co_await client_->progress_.Wait(write_deadline_);
    }
    co_return IoResult{done, {}};
  }

  // Runs detached and reports to no one, so an error simply ends it. channel_ is tested again
  // after each wait because CloseHere may have taken it meanwhile.
  Task<void> SendEof() {
    auto self = shared_from_this();
    while (channel_ != nullptr && !client_->ended_) {
      int rc = client_->Step([&] { return libssh2_channel_send_eof(channel_); });
      if (rc != LIBSSH2_ERROR_EAGAIN) break;
      co_await client_->progress_.Wait();
    }
  }

  void CloseHere() {
    if (channel_ == nullptr) return;
    // Taking the pointer out first makes a second close, the destructor and resumed reads and
    // writes leave the channel alone, so it is freed once.
    LIBSSH2_CHANNEL* channel = std::exchange(channel_, nullptr);
    client_->progress_.Wake();  // pending reads and writes see the close
    asio::co_spawn(client_->executor_, Free(client_, channel), asio::detached);
  }

  // Closes the channel with the peer (while the connection lasts) and frees it.
  static Task<void> Free(std::shared_ptr<Client> client, LIBSSH2_CHANNEL* channel) {
    // This task is static and holds its own client pointer because the Channel may already be
    // gone, while the session that owns the libssh2 channel has to outlast it.
    if (!client->ended_) co_await client->Call([&] { return libssh2_channel_close(channel); });
    // A channel of an ended connection is freed without waiting for the peer.
    while (client->Step([&] { return libssh2_channel_free(channel); }) == LIBSSH2_ERROR_EAGAIN) {
      if (client->ended_) break;
      co_await client->progress_.Wait();
    }
  }

  std::shared_ptr<Client> client_;
  LIBSSH2_CHANNEL* channel_;
  conn::Executor user_;
  bool eof_sent_ = false;
  std::atomic<bool> closed_{false};
  // Bytes read from libssh2 on the connection's executor and not yet returned to the caller.
  std::mutex ahead_mutex_;
  // Bytes before ahead_at_ were already returned; both fields are touched only under ahead_mutex_.
  std::vector<uint8_t> ahead_;
  size_t ahead_at_ = 0;
  conn::Deadline read_deadline_ = conn::kNoDeadline;
  conn::Deadline write_deadline_ = conn::kNoDeadline;
};

// executor_ is read from the member because the parameter has been moved from, so carrier_ must be
// declared before executor_.
Client::Client(conn::ConnPtr carrier, ClientConfig config)
    : carrier_(std::move(carrier)),
      config_(std::move(config)),
      executor_(carrier_->get_executor()) {}

Client::~Client() {
  if (session_ != nullptr) {
    // Ended: every callback fails at once, so freeing does not wait for the peer.
    ended_ = true;
    // Freeing may call back into Send through the Client pointer, so it has to happen here, while
    // the members still exist.
    libssh2_session_free(session_);
  }
}

Task<Result<std::shared_ptr<Client>>> Client::Handshake(conn::ConnPtr carrier,
                                                        ClientConfig config) {
  auto client = std::make_shared<Client>(std::move(carrier), std::move(config));
  Error err = co_await OnExecutor(client->executor_, client->HandshakeHere());
  if (err) {
    // The loops may already be running, each holding a shared pointer to the client; ending it
    // lets them return and release it.
    client->Close();
    co_return err;
  }
  co_return client;
}

// The message stays owned by the session, so it is copied and not freed. Call this before another
// libssh2 call can replace the error.
Error Client::LastError(const char* what) const {
  char* message = nullptr;
  int length = 0;
  const int code = libssh2_session_last_error(session_, &message, &length, 0);
  return Errorf("ssh: %s: %s (%d)", what, std::string(message, static_cast<size_t>(length)), code);
}

// The first error wins: closing the carrier makes other operations fail in turn, and their errors
// would hide the cause. An empty `err` becomes kSshClosed, so waiters do not see an end without a
// reason.
void Client::End(Error err) {
  if (ended_) return;
  err_ = err ? err : kSshClosed;
  ended_ = true;
  if (!closed_) {
    closed_ = true;
    carrier_->Close();
  }
  // Pending calls sleep on progress_, ReadLoop on room_, WriteLoop on outgoing_ and Wait on
  // ended_wake_; one left out would sleep on.
  progress_.Wake();
  room_.Wake();
  outgoing_.Wake();
  ended_wake_.Wake();
}

Task<Error> Client::HandshakeHere() {
  auto self = shared_from_this();
  InitLibrary();
  // The last argument is the `abstract` that the callbacks cast back to Client. Null allocators
  // select malloc and free, which KeyboardInteractive depends on for its answers.
  session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
  if (session_ == nullptr) co_return Error::New("ssh: cannot make a session");
  libssh2_session_set_blocking(session_, 0);
  libssh2_session_callback_set(session_, LIBSSH2_CALLBACK_RECV,
                               reinterpret_cast<void*>(&Callbacks::Recv));
  libssh2_session_callback_set(session_, LIBSSH2_CALLBACK_SEND,
                               reinterpret_cast<void*>(&Callbacks::Send));
  // The version and the key preferences are sent during the handshake, so both must be set before
  // it.
  if (libssh2_session_banner_set(session_, config_.version.c_str()) != 0) {
    co_return LastError("client version");
  }
  if (!config_.host_key_algorithms.empty()) {
    std::string list;
    for (const auto& a : config_.host_key_algorithms)
      list += (list.empty() ? "" : ",") + a;
    if (libssh2_session_method_pref(session_, LIBSSH2_METHOD_HOSTKEY, list.c_str()) != 0) {
      co_return LastError("host key algorithms");
    }
  }
  // The loops start first because the handshake gets and sends its bytes through them.
  asio::co_spawn(executor_, ReadLoop(), asio::detached);
  asio::co_spawn(executor_, WriteLoop(), asio::detached);

  // The socket is only passed through to the callbacks, and there is none. libssh2 refuses -1
  // and would switch a real descriptor to non-blocking: one that cannot be open is given.
  int rc = co_await Call([&] { return libssh2_session_handshake(session_, kNoSocket); });
  // A carrier error explains the failure better than libssh2 can; a plain kSshClosed says little,
  // so libssh2's message is used instead.
  if (rc != 0) co_return ended_&& err_ != kSshClosed ? err_ : LastError("handshake failed");

  size_t length = 0;
  int type = 0;
  const char* raw = libssh2_session_hostkey(session_, &length, &type);
  if (raw == nullptr) co_return LastError("host key");
  HostKey key;
  key.wire.assign(raw, raw + length);
  auto name = ParseWireKey(key.wire);
  if (!name) co_return name.error();
  key.type = *name;
  // Runs before Authenticate, so a refused key ends the handshake before a password or key
  // signature is sent.
  if (config_.check_host_key) {
    if (Error err = config_.check_host_key(key)) co_return err;
  }
  co_return co_await Authenticate();
}

// Tries public key, password and keyboard-interactive in that order, each if configured and
// offered, and stops at the first success.
Task<Error> Client::Authenticate() {
  const std::string& user = config_.user;
  const auto user_length = static_cast<unsigned int>(user.size());
  // Asking for the methods also tries "none".
  const char* listed = nullptr;
  for (;;) {
    // A null list can mean EAGAIN, a login accepted without credentials, or an error; the last
    // errno and the authenticated flag tell them apart.
    listed = Step([&] { return libssh2_userauth_list(session_, user.data(), user_length); });
    if (listed != nullptr || libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN) break;
    co_await progress_.Wait();
  }
  if (listed == nullptr) {
    if (libssh2_userauth_authenticated(session_)) co_return Error{};
    co_return LastError("authentication");
  }
  // The outer commas let `offered` match whole names only: "publickey,password" becomes
  // ",publickey,password,", in which ",key," is not found. The copy also outlasts libssh2's own
  // list.
  const std::string methods = std::string(",") + listed + ",";
  auto offered = [&methods](const char* m) {
    return methods.find(std::string(",") + m + ",") != std::string::npos;
  };
  std::string attempted = "none";
  if (config_.private_key && offered("publickey")) {
    attempted += " publickey";
    const std::string& key = *config_.private_key;
    const char* passphrase = config_.passphrase ? config_.passphrase->c_str() : nullptr;
    int rc = co_await Call([&] {
      return libssh2_userauth_publickey_frommemory(session_, user.data(), user.size(), nullptr, 0,
                                                   key.data(), key.size(), passphrase);
    });
    if (rc == 0) co_return Error{};
    // A lost connection is not a refused key; without this the remaining methods would be tried
    // and blamed.
    if (ended_) co_return err_;
  }
  if (config_.password) {
    const std::string& password = *config_.password;
    if (offered("password")) {
      attempted += " password";
      int rc = co_await Call([&] {
        return libssh2_userauth_password_ex(session_, user.data(), user_length, password.data(),
                                            static_cast<unsigned int>(password.size()), nullptr);
      });
      if (rc == 0) co_return Error{};
      if (ended_) co_return err_;
    }
    if (offered("keyboard-interactive") && !libssh2_userauth_authenticated(session_)) {
      attempted += " keyboard-interactive";
      int rc = co_await Call([&] {
        return libssh2_userauth_keyboard_interactive_ex(session_, user.data(), user_length,
                                                        &Callbacks::KeyboardInteractive);
      });
      if (rc == 0) co_return Error{};
      if (ended_) co_return err_;
    }
  }
  // Names the methods really tried: with just a password configured and only "publickey" offered,
  // the list is [none].
  co_return Errorf(
      "ssh: handshake failed: ssh: unable to authenticate, attempted methods [%s], no supported "
      "methods remain",
      attempted);
}

Task<void> Client::ReadLoop() {
  auto self = shared_from_this();
  std::vector<uint8_t> buf(kCarrierRead);
  while (!closed_) {
    // Pausing leaves further data in the carrier, which holds the sender back. Recv wakes room_
    // when it takes bytes, and End does so to make the loop see closed_.
    if (in_.size() - in_at_ >= kIncomingLimit) {
      co_await room_.Wait();
      continue;
    }
    IoResult r = co_await carrier_->Read(buf);
    // Drop what libssh2 took, so the buffer does not grow while it is never emptied at once.
    if (in_at_ > 0 && in_at_ >= in_.size() / 2) {
      // With 100 bytes in in_, 60 taken are dropped here, while 40 taken stay until more are used;
      // waiting for half keeps the moving of leftover bytes cheap.
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(in_at_));
      in_at_ = 0;
    }
    // Stored before the error is looked at, so bytes that arrive together with an error are kept.
    if (r.n > 0) in_.insert(in_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.n));
    if (r.err) {
      in_eof_ = true;
      progress_.Wake();
      End(Is(r.err, conn::kEOF) ? kSshClosed : r.err);
      break;
    }
    progress_.Wake();
  }
}

Task<void> Client::WriteLoop() {
  auto self = shared_from_this();
  std::vector<uint8_t> chunk;
  while (!closed_) {
    if (out_.empty()) {
      co_await outgoing_.Wait();
      continue;
    }
    chunk.clear();
    // Send may append to out_ while the carrier write is suspended, which could move the storage
    // being written. The swap gives Send an empty vector and keeps `chunk` untouched until the
    // write is done.
    chunk.swap(out_);
    IoResult w = co_await carrier_->Write(chunk);
    if (w.err) {
      End(w.err);
      break;
    }
    progress_.Wake();
  }
}

Task<Result<conn::ConnPtr>> Client::DialTCP(std::string host, uint16_t port, conn::Deadline until) {
  auto self = shared_from_this();
  // Noted before the hop, because the new Channel reports it as its own executor.
  const conn::Executor user = co_await asio::this_coro::executor;
  auto r = co_await OnExecutor(executor_, DialHere(std::move(host), port, user, until));
  co_return r;
}

// One channel open, shared by the dial that asked for it and the task that runs it.
struct Client::PendingOpen {
  std::optional<Result<conn::ConnPtr>> result;
  bool abandoned = false;  // the dial gave up waiting
  conn::Waiters done;
};

Task<Result<conn::ConnPtr>> Client::DialHere(std::string host, uint16_t port, conn::Executor user,
                                             conn::Deadline until) {
  auto self = shared_from_this();
  auto pending = std::make_shared<PendingOpen>();
  // Opening runs as a separate task because libssh2 keeps a started open's state in the session:
  // it must be repeated to its end even when the dial has timed out.
  asio::co_spawn(executor_, OpenChannel(self, host, port, std::move(user), pending),
                 asio::detached);
  while (!pending->result && !Passed(until))
    co_await pending->done.Wait(until);
  if (!pending->result) {
    pending->abandoned = true;
    co_return Errorf("ssh: open channel to %s:%d: %w", host, int{port}, conn::kTimeout);
  }
  co_return std::move(*pending->result);
}

Task<void> Client::OpenChannel(std::shared_ptr<Client> self, std::string host, uint16_t port,
                               conn::Executor user, std::shared_ptr<PendingOpen> pending) {
  // One open at a time, since a second one started during an EAGAIN would resume the state of the
  // first.
  co_await opening_.Lock();
  if (ended_ || pending->abandoned) {
    // A dial that gave up before its turn costs the server nothing.
    opening_.Unlock();
    pending->result = ended_ ? err_ : conn::kTimeout;
    pending->done.Wake();
    co_return;
  }
  LIBSSH2_CHANNEL* channel = nullptr;
  for (;;) {
    if (ended_) break;
    channel = Step([&] {
      return libssh2_channel_direct_tcpip_ex(session_, host.c_str(), port, "127.0.0.1", 0);
    });
    if (channel != nullptr || libssh2_session_last_errno(session_) != LIBSSH2_ERROR_EAGAIN) break;
    co_await progress_.Wait();
  }
  opening_.Unlock();
  if (channel == nullptr) {
    const int code = libssh2_session_last_errno(session_);
    Error err = ended_ ? err_ : LastError("open channel");
    // A fatal code ends the client and its other channels too; after a mere refusal, later dials
    // can still succeed.
    if (Fatal(code)) End(err);
    pending->result = err;
  } else {
    auto stream = std::make_shared<Channel>(self, channel, std::move(user));
    // The dial has already returned its timeout and nobody will take this stream, so it is closed
    // at once.
    if (pending->abandoned) (void)stream->Close();
    pending->result = conn::ConnPtr(std::move(stream));
  }
  pending->done.Wake();
}

Task<void> Client::Wait() {
  auto self = shared_from_this();
  // A named local, because the coroutine reads `self` from the closure, which must outlive it. The
  // bool exists to give OnExecutor a value, as it cannot carry void.
  auto wait = [self]() -> Task<bool> {
    while (!self->ended_)
      co_await self->ended_wake_.Wait();
    co_return true;
  };
  co_await OnExecutor(executor_, wait());
}

void Client::Close() {
  // Usable from any thread; the end happens later on executor_, so the client may still be running
  // when this returns.
  asio::post(executor_, [self = shared_from_this()] { self->End(kSshClosed); });
}

}  // namespace tarsel::transport::ssh
