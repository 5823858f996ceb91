/*
 * Runs one HTTP/2 connection, as client or server, by moving bytes between a connection and
 * nghttp2. Serve feeds what it reads to nghttp2, whose callbacks create streams, fill their
 * buffers and wake the coroutines waiting on them. Requests, response heads, window credits and
 * pings are only queued in nghttp2; WakeWriter then gets WriteLoop to send them. The nghttp2
 * session has no lock, so Open, Exchange, Ping, Shutdown and Close hop to the connection's
 * executor first. Errors, the peer's end and Close meet in Fail, which takes effect once and
 * finishes the remaining streams.
 */
#include "component/http2/session.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <cctype>
#include <cstring>
#include <functional>
#include <string_view>

#include "common/net/conn/errors.h"

namespace tarsel::component::http2 {
namespace asio = boost::asio;
using common::net::conn::Clock;
using common::net::conn::ConnPtr;

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kWriteChunk = 64 * 1024;

Error Nghttp2Error(int code) {
  return Errorf("http2: %s", nghttp2_strerror(code));
}

// The result points into both strings. With NGHTTP2_NV_FLAG_NONE nghttp2 copies the bytes when the
// head is submitted, so they must stay unchanged only until that call returns.
nghttp2_nv Field(const std::string& name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

std::string Lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char can hold.
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Names and values laid out for nghttp2, which only borrows them.
struct FieldList {
  std::vector<std::pair<std::string, std::string>> owned;
  std::vector<nghttp2_nv> nva;

  void Add(std::string name, std::string value) {
    owned.emplace_back(std::move(name), std::move(value));
  }
  // Regular fields go in lower case, connection-specific ones are not allowed in HTTP/2.
  void AddRegular(const Fields& fields) {
    for (const auto& field : fields) {
      std::string name = Lower(field.first);
      if (name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
          name == "transfer-encoding" || name == "upgrade" || name == "host")
        continue;
      Add(std::move(name), field.second);
    }
  }
  // Call it after the last Add. Growing `owned` moves its strings, and short ones carry their
  // bytes inside, so pointers taken earlier would dangle.
  nghttp2_nv* Build() {
    nva.clear();
    for (const auto& f : owned)
      nva.push_back(Field(f.first, f.second));
    return nva.data();
  }
};

}  // namespace

// Answers one server stream.
class Session::ResponseWriterImpl final : public ResponseWriter {
 public:
  explicit ResponseWriterImpl(StreamPtr stream) : stream_(std::move(stream)) {}

  Fields& Header() override { return fields_; }

  Task<Error> WriteHeader(int status) override {
    if (sent_) co_return Error{};
    // Set before anything can fail: the head is tried once, and a later Write or Finish does not
    // submit a second one.
    sent_ = true;
    Session& s = stream_->Connection();
    if (s.closed_) co_return s.closed_err_ ? s.closed_err_ : common::net::conn::kClosed;
    FieldList list;
    list.Add(":status", std::to_string(status));
    list.AddRegular(fields_);
    nghttp2_data_provider provider{};
    // nghttp2 keeps this raw pointer and passes it to ReadBody for each piece of the body; the
    // entry in streams_ keeps the stream alive meanwhile.
    provider.source.ptr = stream_.get();
    provider.read_callback = &Session::ReadBody;
    stream_->out_has_provider_ = true;
    // Build comes before the count is taken, since nva is empty until then.
    nghttp2_nv* fields = list.Build();
    size_t count = list.nva.size();
    int rv = nghttp2_submit_response(s.session_, stream_->id_, fields, count, &provider);
    if (rv != 0) co_return Nghttp2Error(rv);
    s.WakeWriter();
    co_return Error{};
  }

  Task<IoResult> Write(std::span<const uint8_t> p) override {
    if (!sent_) {
      Error err = co_await WriteHeader(200);
      if (err) co_return IoResult{0, err};
    }
    co_return co_await stream_->WriteHere(p);
  }

  // After the handler: the body ends (a head of 200 when nothing was sent).
  Task<void> Finish() {
    if (!sent_) {
      Session& s = stream_->Connection();
      sent_ = true;
      if (s.closed_) co_return;
      FieldList list;
      list.Add(":status", "200");
      list.AddRegular(fields_);
      nghttp2_nv* fields = list.Build();
      size_t count = list.nva.size();
      // Without a provider nghttp2 puts END_STREAM on the head itself, so a handler that wrote
      // nothing gives a response with no DATA frame.
      nghttp2_submit_response(s.session_, stream_->id_, fields, count, nullptr);
      s.WakeWriter();
      co_return;
    }
    // The head was submitted with a provider, so the end has to come through it: ReadBody reports
    // it once out_end_ is set and out_ is drained.
    co_await stream_->CloseWrite();
  }

 private:
  StreamPtr stream_;
  Fields fields_;
  bool sent_ = false;
};

// The request body of a server stream.
class StreamBody final : public BodyReader {
 public:
  explicit StreamBody(StreamPtr stream) : stream_(std::move(stream)) {}
  Task<IoResult> Read(std::span<uint8_t> p) override { return stream_->Read(p); }

 private:
  StreamPtr stream_;
};

// Members are set up in the order they are declared, so conn_ must stay declared before executor_,
// local_ and remote_, which are read through it.
Session::Session(Role role, ConnPtr conn, Settings settings, Handler handler)
    : role_(role),
      conn_(std::move(conn)),
      settings_(settings),
      handler_(std::move(handler)),
      executor_(conn_->get_executor()),
      local_(conn_->LocalAddr()),
      remote_(conn_->RemoteAddr()) {}

Session::~Session() {
  if (session_ != nullptr) nghttp2_session_del(session_);
}

Result<std::shared_ptr<Session>> Session::Client(ConnPtr conn, Settings settings) {
  auto s = std::make_shared<Session>(Role::kClient, std::move(conn), settings, Handler{});
  if (Error err = s->Init({})) return err;
  // Serve holds the session; a lambda with captures would not do (g++ 12 destroys closure
  // parameters of coroutines twice).
  asio::co_spawn(s->executor_, s->ServeDetached(), asio::detached);
  return s;
}

// Unlike Client this starts nothing: the caller has to run Serve. `preread` holds bytes already
// taken off the connection, which Serve parses before its first read.
Result<std::shared_ptr<Session>> Session::Server(ConnPtr conn, Handler handler, Settings settings,
                                                 std::vector<uint8_t> preread) {
  auto s = std::make_shared<Session>(Role::kServer, std::move(conn), settings, std::move(handler));
  if (Error err = s->Init(std::move(preread))) return err;
  return s;
}

// Creates the nghttp2 session and queues our SETTINGS and the connection window. Nothing is sent
// until Serve has started WriteLoop.
Error Session::Init(std::vector<uint8_t> preread) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &OnFrameRecv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &OnDataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &OnStreamClose);
  nghttp2_session_callbacks_set_data_source_read_length_callback(callbacks, &ReadLength);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // With automatic updates off, the peer gets window back only through nghttp2_session_consume,
  // called when bytes are read, gathered or dropped. A slow reader thus holds its peer back
  // instead of growing in_ without bound.
  nghttp2_option_set_no_auto_window_update(option, 1);
  // Stands in for the peer's limit until its SETTINGS arrive.
  nghttp2_option_set_peer_max_concurrent_streams(option, 1000);
  int rv = role_ == Role::kClient ? nghttp2_session_client_new2(&session_, callbacks, this, option)
                                  : nghttp2_session_server_new2(&session_, callbacks, this, option);
  // The session has its own copy of the options and callbacks, so both are freed here whether or
  // not it was created.
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) return Nghttp2Error(rv);

  // ENABLE_PUSH must stay last: a server leaves it out by passing a count one short.
  const nghttp2_settings_entry entries[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, settings_.max_concurrent_streams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, settings_.stream_window},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, settings_.max_frame_size},
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
  };
  // ENABLE_PUSH is a client's setting only.
  size_t count = role_ == Role::kClient ? 4 : 3;
  rv = nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, entries, count);
  if (rv != 0) return Nghttp2Error(rv);
  // Stream 0 means the connection's window, which SETTINGS cannot change; INITIAL_WINDOW_SIZE
  // above covers streams only.
  rv = nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                             static_cast<int32_t>(settings_.connection_window));
  if (rv != 0) return Nghttp2Error(rv);
  preread_ = std::move(preread);
  return {};
}

namespace {

// Runs `f` when the scope is left, also when a suspended coroutine's frame is destroyed and no
// later statement gets to run.
struct RunAtExit {
  std::function<void()> f;
  ~RunAtExit() { f(); }
};

}  // namespace

// Reads until the peer ends, something fails or Fail is called from elsewhere. The result is the
// error that closed the session, empty after an ordinary end.
Task<Error> Session::Serve() {
  // Declared before release_streams and so destroyed after it: the map is emptied while the
  // session still exists.
  auto self = shared_from_this();
  // The streams point back at the session. When the executor shuts down while this waits, the
  // frame goes without Fail having run: empty the map, or neither is ever freed.
  RunAtExit release_streams{[this] { streams_.clear(); }};
  // Set before PingLoop starts, so the first ping is due a full interval from now.
  last_frame_ = Clock::now();
  asio::co_spawn(executor_, WriteLoop(), asio::detached);
  if (role_ == Role::kClient && settings_.ping_interval.count() > 0)
    asio::co_spawn(executor_, PingLoop(), asio::detached);

  if (!preread_.empty()) {
    // The callbacks below run inside this call. They only record state, wake waiters and spawn
    // handlers; none of them waits.
    ssize_t rv = nghttp2_session_mem_recv(session_, preread_.data(), preread_.size());
    preread_.clear();
    // A failure here sets closed_, so the read loop is not entered.
    if (rv < 0) Fail(Nghttp2Error(static_cast<int>(rv)));
    WakeWriter();
  }
  std::vector<uint8_t> chunk(kReadChunk);
  while (!closed_) {
    auto r = co_await conn_->Read(chunk);
    // Fail may have run while the read waited; bytes that still arrived are not fed to a closed
    // session.
    if (closed_) break;
    if (r.n > 0) {
      last_frame_ = Clock::now();
      ssize_t rv = nghttp2_session_mem_recv(session_, chunk.data(), r.n);
      if (rv < 0) {
        Fail(Nghttp2Error(static_cast<int>(rv)));
        break;
      }
      WakeWriter();
    }
    if (r.err) {
      // The peer closing the connection is an ordinary end for Serve, yet Fail still gives streams
      // that were open an error. Bytes that came with the error were parsed above.
      Fail(Is(r.err, common::net::conn::kEOF) ? Error{} : r.err);
      break;
    }
  }
  co_return closed_err_;
}

Task<void> Session::ServeDetached() {
  co_await Serve();
}

// The one place that writes to conn_, so two writes never overlap. It gathers frames into a batch,
// sends it, and sleeps when nghttp2 has nothing ready.
Task<void> Session::WriteLoop() {
  auto self = shared_from_this();
  std::vector<uint8_t> out;
  // Gathering stops only after kWriteChunk is reached, so the last piece may run over: 60 KiB held
  // plus a 16 KiB piece makes 76 KiB, within the 80 reserved. Larger pieces make the vector grow.
  out.reserve(kWriteChunk + 16 * 1024);
  while (!closed_) {
    out.clear();
    while (out.size() < kWriteChunk) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        Fail(Nghttp2Error(static_cast<int>(n)));
        co_return;
      }
      if (n == 0) break;
      // `data` belongs to nghttp2 and is valid only until the next mem_send call, hence the copy.
      out.insert(out.end(), data, data + n);
    }
    if (out.empty()) {
      if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) {
        // Both sides said goodbye and no stream is left.
        Fail({});
        co_return;
      }
      // There is no co_await between the empty gathering and this wait, so nothing on the executor
      // can queue a frame unnoticed in between.
      co_await write_wake_.Wait();
      continue;
    }
    // `out` stays untouched until the write is done; frames queued meanwhile wait in nghttp2 for
    // the next batch.
    auto r = co_await conn_->Write(out);
    if (r.err) {
      Fail(r.err);
      co_return;
    }
  }
}

// Pings only after ping_interval without incoming bytes. Serve moves last_frame_ with each read,
// so the due time is worked out anew after each sleep: with an interval of 30 s and bytes at 10 s,
// the sleep ends at 30 s, finds 40 s due and goes on.
Task<void> Session::PingLoop() {
  auto self = shared_from_this();
  while (!closed_) {
    auto due = last_frame_ + settings_.ping_interval;
    if (Clock::now() < due) {
      co_await ping_sleep_.Wait(due);
      continue;
    }
    // The answer comes in through Serve, which moves last_frame_, so the next ping is a full
    // interval away.
    if (Error err = co_await PingHere()) co_return;
  }
}

// Closes the session for good. The exchange lets the first caller's error stand and makes later
// calls do nothing; an empty `err` means an ordinary end.
void Session::Fail(const Error& err) {
  if (closed_.exchange(true)) return;
  closed_err_ = err;
  conn_->Close();
  // The ping loop holds the session: it ends now, not when its next ping is due.
  ping_sleep_.Wake();
  // Open streams get an error even after an ordinary end, so their readers do not take a cut-off
  // body for a complete one.
  Error stream_err = err ? err : Errorf("http2: connection closed");
  // Moved out first, so the loop walks a map that nothing called from it can change.
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& entry : streams)
    entry.second->Finish(stream_err);
  active_ = 0;
  // WriteLoop and PingHere may be asleep; both look at closed_ when woken and end.
  write_wake_.Wake();
  ping_answered_.Wake();
}

// Covers only the state of the connection; whether a stream is free under the limits is for
// Reserve to tell.
bool Session::CanTakeNewRequest() const {
  return !closed_ && !going_away_;
}

// Refuses new requests but lets running streams go on. Once nghttp2 has nothing more to read or
// write, WriteLoop closes the connection.
void Session::Shutdown() {
  asio::post(executor_, [self = shared_from_this()] {
    if (self->closed_) return;
    self->going_away_ = true;
    // The last stream we take: the peer's last one for a server; a client takes none.
    int32_t last =
        self->role_ == Role::kServer ? nghttp2_session_get_last_proc_stream_id(self->session_) : 0;
    nghttp2_submit_goaway(self->session_, NGHTTP2_FLAG_NONE, last, NGHTTP2_NO_ERROR, nullptr, 0);
    self->WakeWriter();
  });
}

// Only posts the closing, so it returns before the connection is closed. Streams still open then
// fail.
void Session::Close() {
  asio::post(executor_, [self = shared_from_this()] { self->Fail({}); });
}

Task<Result<StreamPtr>> Session::Open(const ClientRequest& request) {
  return OpenFromAnyThread(request, false);
}

// For a caller whose Reserve succeeded: OpenHere gives the place back, whether or not the stream
// opens.
Task<Result<StreamPtr>> Session::OpenReserved(const ClientRequest& request) {
  return OpenFromAnyThread(request, true);
}

// The request is copied when the task first runs, not at the call, so the caller's object must
// live until the task is awaited.
Task<Result<StreamPtr>> Session::OpenFromAnyThread(const ClientRequest& request, bool reserved) {
  auto self = shared_from_this();
  // Held by pointer: g++ 12 can relocate a coroutine's by-value string parameters bitwise.
  auto shared = std::make_shared<const ClientRequest>(request);
  auto task = OpenHere(shared, reserved);
  auto opened = co_await OnExecutor(std::move(task));
  co_return opened;
}

// Claims a place before its stream exists. The limit is the smaller of the peer's and ours, 100
// and 250 giving 100; the cap of 2^30 keeps a peer's 4294967295 from turning negative as an int.
// `force` goes past the limit. Each success has to be followed by one OpenReserved or
// ExchangeReserved, which lowers reserved_ again.
bool Session::Reserve(bool force) {
  const int limit = static_cast<int>(
      std::min<uint32_t>({peer_max_streams_.load(), settings_.max_concurrent_streams, 1u << 30}));
  if (!force && ActiveStreams() >= limit) return false;
  ++reserved_;
  return true;
}

// Queues the head and registers the stream. Runs on the executor without waiting, so no callback
// comes between its steps.
Error Session::Submit(Stream& stream, std::shared_ptr<const ClientRequest> shared) {
  const ClientRequest& request = *shared;
  // nghttp2 borrows every name and value (NO_COPY): the request and the lowered names stay
  // with the stream, which lives until the stream closed, long after its head went out.
  constexpr uint8_t kBorrowed = NGHTTP2_NV_FLAG_NO_COPY_NAME | NGHTTP2_NV_FLAG_NO_COPY_VALUE;
  // Reused from call to call: nghttp2 copies the array itself while submitting, though not the
  // bytes its entries point to.
  thread_local std::vector<nghttp2_nv> nva;
  nva.clear();
  // `name` must outlive the call: a literal, or a view into the request or lowered_names_.
  auto add = [](std::string_view name, const std::string& value) {
    nva.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                   reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                   value.size(), kBorrowed});
  };
  // HTTP/2 wants the pseudo-headers ahead of all regular fields.
  add(":method", request.method);
  // A CONNECT request names only the authority.
  const bool connect = request.method == "CONNECT";
  if (!connect) add(":scheme", request.scheme);
  // An empty authority is a protocol error to the peer; without one the field is left out.
  if (!request.authority.empty()) add(":authority", request.authority);
  if (!connect) add(":path", request.path);
  // Regular fields go in lower case, connection-specific ones are not allowed in HTTP/2.
  stream.lowered_names_.reserve(request.fields.size());
  // The reserve above is needed for correctness: nva already points at earlier lowered names, and
  // a reallocation would move the bytes of short ones.
  for (const auto& field : request.fields) {
    std::string_view name = field.first;
    // Only names with capitals are copied: "Accept" is lowered into lowered_names_, while "accept"
    // is borrowed as it is.
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      stream.lowered_names_.push_back(Lower(field.first));
      name = stream.lowered_names_.back();
    }
    if (name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
        name == "transfer-encoding" || name == "upgrade" || name == "host")
      continue;
    add(name, field.second);
  }
  nghttp2_data_provider provider{};
  provider.source.ptr = &stream;
  provider.read_callback = &ReadBody;
  stream.out_has_provider_ = request.has_body;
  // Without a body the sending side counts as ended from the start.
  if (!request.has_body) stream.out_end_ = true;
  int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                                      request.has_body ? &provider : nullptr, &stream);
  if (id < 0) return Nghttp2Error(id);
  // Only the pointer moves; the request stays at its address, so what nva borrowed remains valid.
  // After a failed submission nothing was queued and nothing needs keeping.
  stream.request_ = std::move(shared);
  stream.id_ = id;
  // nghttp2 holds the stream as a raw pointer in its user data; this entry owns it until
  // OnStreamClose or Fail removes it.
  streams_[id] = stream.shared_from_this();
  ++active_;
  WakeWriter();
  return {};
}

Task<Result<StreamPtr>> Session::OpenHere(std::shared_ptr<const ClientRequest> shared,
                                          bool reserved) {
  // Ahead of the checks, so a refused request gives its place back too. For an accepted one Submit
  // counts the stream in active_ instead.
  if (reserved) --reserved_;
  if (closed_) co_return closed_err_ ? closed_err_ : Errorf("http2: connection closed");
  if (going_away_) co_return Errorf("http2: connection is going away");
  auto stream = std::make_shared<Stream>(shared_from_this());
  if (Error err = Submit(*stream, std::move(shared))) co_return err;
  co_return stream;
}

// Sends a request and gathers the whole answer, with a body of at most `max_body` bytes. A status
// other than 200 comes back as soon as its head is there.
Task<Result<ClientResponse>> Session::Exchange(std::shared_ptr<const ClientRequest> request,
                                               size_t max_body,
                                               common::net::conn::Deadline deadline) {
  co_return co_await ExchangeOnExecutor(std::move(request), max_body, deadline, false);
}

Task<Result<ClientResponse>> Session::ExchangeReserved(std::shared_ptr<const ClientRequest> request,
                                                       size_t max_body,
                                                       common::net::conn::Deadline deadline) {
  co_return co_await ExchangeOnExecutor(std::move(request), max_body, deadline, true);
}

Task<Result<ClientResponse>> Session::ExchangeOnExecutor(
    std::shared_ptr<const ClientRequest> request, size_t max_body,
    common::net::conn::Deadline deadline, bool reserved) {
  auto self = shared_from_this();
  auto here = co_await asio::this_coro::executor;
  std::optional<Result<ClientResponse>> out;
  // A caller already on the session's executor needs no hop.
  if (here == executor_) {
    out = co_await ExchangeHere(std::move(request), max_body, deadline, reserved);
  } else {
    // A cancellation that comes before the hop has started shows as an exception.
    try {
      out = co_await asio::co_spawn(executor_,
                                    ExchangeHere(std::move(request), max_body, deadline, reserved),
                                    asio::use_awaitable);
    } catch (const boost::system::system_error&) {
      out = Errorf("http2: request cancelled");
    }
  }
  co_return std::move(*out);
}

Task<std::optional<Result<ClientResponse>>> Session::ExchangeHere(
    std::shared_ptr<const ClientRequest> request, size_t max_body,
    common::net::conn::Deadline deadline, bool reserved) {
  using Out = std::optional<Result<ClientResponse>>;
  if (reserved) --reserved_;
  if (closed_) co_return Out(closed_err_ ? closed_err_ : Errorf("http2: connection closed"));
  if (going_away_) co_return Out(Errorf("http2: connection is going away"));
  auto stream = std::make_shared<Stream>(shared_from_this());
  // Makes OnDataChunk append to gathered_ and credit the windows itself, since nobody calls Read
  // on this stream.
  stream->gather_ = true;
  stream->gather_limit_ = max_body;
  if (Error err = Submit(*stream, std::move(request))) co_return Out(err);

  // The caller's cancellation only ends the wait: it must not throw out of the next one.
  const asio::cancellation_state cancel = co_await asio::this_coro::cancellation_state;
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  Error err;
  // The order of the checks decides when several hold at once: a complete answer wins over a
  // connection lost, a cancellation or a deadline noticed in the same round.
  for (;;) {
    // Comes before in_ended_: a body over the limit is an error even if it has ended by now.
    if (stream->gather_over_) {
      err = Errorf("body larger than %d bytes", max_body);
      break;
    }
    // The head of a status other than 200 is the whole exchange.
    if (stream->head_done_ && stream->head_.status != 200) break;
    if (stream->in_ended_) {
      if (!stream->head_done_) err = Errorf("http2: stream closed before the response");
      break;
    }
    if (stream->finished_) {
      err = stream->finish_err_ ? stream->finish_err_ : Errorf("http2: connection closed");
      break;
    }
    // With throwing turned off, a cancelled wait simply returns, and this check turns it into an
    // error.
    if (cancel.cancelled() != asio::cancellation_type::none) {
      err = Errorf("http2: request cancelled");
      break;
    }
    if (Clock::now() >= deadline) {
      err = common::net::conn::kTimeout;
      break;
    }
    co_await stream->readable_.Wait(deadline);
  }
  // Puts the caller's setting back, whichever way the loop ended.
  co_await asio::this_coro::throw_if_cancelled(throws);
  // Nothing more is wanted of a stream that has not ended.
  if (!stream->finished_ && !stream->in_ended_ && !closed_) {
    // Tells the peer to stop, for instance while the body of a 404 is still coming; otherwise it
    // would go on sending what nobody wants.
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id_, NGHTTP2_CANCEL);
    WakeWriter();
  }
  if (err) co_return Out(err);
  // For a status other than 200, the body is just what had arrived by then.
  co_return Out(ClientResponse{std::move(stream->head_), std::move(stream->gathered_)});
}

Task<Error> Session::Ping() {
  auto self = shared_from_this();
  auto task = PingHere();
  Error err = co_await OnExecutor(std::move(task));
  co_return err;
}

Task<Error> Session::PingHere() {
  auto self = shared_from_this();
  if (closed_) co_return closed_err_ ? closed_err_ : Errorf("http2: connection closed");
  int rv = nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
  if (rv != 0) co_return Nghttp2Error(rv);
  // Answers are counted, not matched by content. With 2 pings sent and 1 answered, this one is
  // number 3 and is done when the count reaches 3.
  uint64_t mine = ++pings_sent_;
  WakeWriter();
  auto until = Clock::now() + settings_.ping_timeout;
  while (!closed_ && pings_answered_ < mine && Clock::now() < until)
    co_await ping_answered_.Wait(until);
  if (pings_answered_ >= mine) co_return Error{};
  // An unanswered ping condemns the whole connection: all of its streams fail with this error.
  if (!closed_) Fail(Errorf("http2: ping timed out"));
  co_return closed_err_;
}

// Credits `n` read bytes to the windows of the stream and the connection. nghttp2 may queue a
// WINDOW_UPDATE for them, which the writer has to send.
void Session::Consumed(Stream& stream, size_t n) {
  if (closed_ || n == 0) return;
  nghttp2_session_consume(session_, stream.id_, n);
  WakeWriter();
}

// Bytes left in in_ still take up the connection's window, and without this credit abandoned
// streams would starve the others. With 100 bytes buffered and 40 of them read, 60 are credited.
// Later data is credited in OnDataChunk.
void Session::DiscardUnread(Stream& stream) {
  if (stream.in_discarded_) return;
  stream.in_discarded_ = true;
  const size_t unread = stream.in_.size() - stream.in_at_;
  stream.in_.clear();
  stream.in_at_ = 0;
  // For a stream nghttp2 has already closed this credits the connection alone.
  Consumed(stream, unread);
}

// After ReadBody deferred, nghttp2 does not ask for this stream's body again until it is resumed.
// Call this once out_ has bytes or out_end_ is set.
void Session::ResumeData(Stream& stream) {
  if (closed_ || !stream.out_deferred_) return;
  stream.out_deferred_ = false;
  nghttp2_session_resume_data(session_, stream.id_);
  WakeWriter();
}

Task<void> Session::RunHandler(StreamPtr stream) {
  auto self = shared_from_this();
  ServerRequest request;
  request.local = local_;
  request.remote = remote_;
  // Pseudo-headers become members of the request; others that start with ':' are dropped.
  for (auto& field : stream->request_fields_) {
    if (field.first == ":method")
      request.method = field.second;
    else if (field.first == ":scheme")
      request.scheme = field.second;
    else if (field.first == ":authority")
      request.authority = field.second;
    else if (field.first == ":path")
      request.path = field.second;
    else if (!field.first.empty() && field.first[0] != ':')
      request.fields.push_back(std::move(field));
  }
  stream->request_fields_.clear();
  // The body and the request share the stream, which keeps it alive for the handler after
  // OnStreamClose has taken it off the map.
  request.body = std::make_shared<StreamBody>(stream);
  request.stream = stream;
  ResponseWriterImpl writer(stream);
  try {
    // Both arguments live in this coroutine's frame, so the handler may use the references only
    // until its task ends.
    co_await handler_(request, writer);
  } catch (const std::exception&) {
    // A handler that throws is a fault of its own; its stream is reset, the others go on.
    stream->Reset();
    co_return;
  }
  co_await writer.Finish();
}

int Session::OnBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Session*>(user);
  // Only a new request needs a stream made here; a client's streams come from Submit, and trailers
  // belong to a stream that exists.
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto stream = std::make_shared<Stream>(self->shared_from_this());
  stream->id_ = frame->hd.stream_id;
  stream->out_end_ = false;
  self->streams_[stream->id_] = stream;
  ++self->active_;
  nghttp2_session_set_stream_user_data(session, stream->id_, stream.get());
  return 0;
}

// Called once per field, before OnFrameRecv reports the whole frame. It only collects; nobody is
// woken until then.
int Session::OnHeader(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name,
                      size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  (void)user;
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  auto* stream =
      static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
  if (stream == nullptr) return 0;
  std::string n(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  switch (frame->headers.cat) {
    case NGHTTP2_HCAT_REQUEST:
      stream->request_fields_.emplace_back(std::move(n), std::move(v));
      break;
    case NGHTTP2_HCAT_RESPONSE:
      if (n == ":status")
        stream->head_.status = std::atoi(v.c_str());
      else if (n[0] != ':')
        stream->head_.fields.emplace_back(std::move(n), std::move(v));
      break;
    case NGHTTP2_HCAT_HEADERS:
      // A second HEADERS on a client stream: trailers, or the real head after a 1xx answer.
      if (!stream->head_done_) {
        if (n == ":status")
          stream->head_.status = std::atoi(v.c_str());
        else if (n[0] != ':')
          stream->head_.fields.emplace_back(std::move(n), std::move(v));
      } else {
        stream->trailers_.emplace_back(std::move(n), std::move(v));
      }
      break;
    default:
      break;
  }
  return 0;
}

int Session::OnFrameRecv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Session*>(user);
  switch (frame->hd.type) {
    case NGHTTP2_PING:
      if (frame->hd.flags & NGHTTP2_FLAG_ACK) {
        ++self->pings_answered_;
        self->ping_answered_.Wake();
      }
      return 0;
    case NGHTTP2_GOAWAY:
      // Streams already open go on; only new ones are refused.
      self->going_away_ = true;
      return 0;
    case NGHTTP2_SETTINGS:
      if ((frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
        self->peer_max_streams_ =
            nghttp2_session_get_remote_settings(session, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
      }
      return 0;
    case NGHTTP2_HEADERS:
    case NGHTTP2_DATA:
      break;
    default:
      return 0;
  }
  auto* stream =
      static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
  if (stream == nullptr) return 0;
  if (frame->hd.type == NGHTTP2_HEADERS) {
    // The handler starts as soon as the head is complete, so it can run while the body is still
    // arriving.
    if (self->role_ == Role::kServer && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      auto it = self->streams_.find(stream->id_);
      if (it != self->streams_.end())
        asio::co_spawn(self->executor_, self->RunHandler(it->second), asio::detached);
    } else if (self->role_ == Role::kClient && !stream->head_done_) {
      if (stream->head_.status >= 100 && stream->head_.status < 200) {
        // After a 103 followed by a 200, the fields of the 103 must not mix with the real ones.
        stream->head_ = {};  // an informational answer; the real head follows
      } else {
        stream->head_done_ = true;
        stream->head_ready_.Wake();
        // ExchangeHere waits on readable_, not head_ready_. A 200 needs no wake here, as that
        // exchange goes on until the body ends.
        if (stream->gather_ && stream->head_.status != 200) stream->readable_.Wake();
      }
    }
  }
  // Checked for HEADERS as well as DATA, since a message without a body ends with its head.
  if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
    stream->in_ended_ = true;
    stream->readable_.Wake();
  }
  return 0;
}

int Session::OnDataChunk(nghttp2_session* session, uint8_t, int32_t stream_id, const uint8_t* data,
                         size_t len, void* user) {
  auto* stream = static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, stream_id));
  // Nobody reads these bytes: they are credited back at once.
  if (stream == nullptr || stream->in_discarded_) {
    nghttp2_session_consume(session, stream_id, len);
    static_cast<Session*>(user)->WakeWriter();
    return 0;
  }
  if (stream->gather_) {
    // Bounded by the limit, so credited at once; the serving loop wakes the writer.
    nghttp2_session_consume(session, stream_id, len);
    if (stream->gather_over_) return 0;
    // A chunk that would pass the limit is dropped whole: with a limit of 10 and 8 bytes held, 3
    // more set gather_over_ and gathered_ stays at 8.
    if (stream->gathered_.size() + len > stream->gather_limit_) {
      stream->gather_over_ = true;
      stream->readable_.Wake();
      return 0;
    }
    stream->gathered_.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }
  // Everything was read, so the buffer starts over and the read part does not pile up.
  if (stream->in_at_ == stream->in_.size()) {
    stream->in_.clear();
    stream->in_at_ = 0;
  }
  // The stream's window bounds this buffer, as bytes are credited only when they are read or
  // discarded.
  stream->in_.insert(stream->in_.end(), data, data + len);
  stream->readable_.Wake();
  return 0;
}

int Session::OnStreamClose(nghttp2_session* session, int32_t stream_id, uint32_t error_code,
                           void* user) {
  auto* self = static_cast<Session*>(user);
  auto it = self->streams_.find(stream_id);
  // Fail may already have emptied the map and finished the stream.
  if (it == self->streams_.end()) return 0;
  // Holds the stream past the erase, which may drop the last other reference before Finish is
  // called.
  StreamPtr stream = it->second;
  self->streams_.erase(it);
  --self->active_;
  nghttp2_session_set_stream_user_data(session, stream_id, nullptr);
  stream->Finish(error_code == NGHTTP2_NO_ERROR
                     ? Error{}
                     : Errorf("http2: stream reset: %s", nghttp2_http2_strerror(error_code)));
  return 0;
}

ssize_t Session::ReadLength(nghttp2_session*, uint8_t, int32_t, int32_t session_window,
                            int32_t stream_window, uint32_t max_frame, void*) {
  // Frames as large as the peer takes: fewer of them for the same bytes.
  int64_t n = std::min<int64_t>({session_window, stream_window, max_frame, 1 << 20});
  // nghttp2 takes 0 for a failure, hence at least 1. With windows of 65535 and 20000 and a frame
  // limit of 16384, the result is 16384.
  return static_cast<ssize_t>(std::max<int64_t>(n, 1));
}

// Called by nghttp2 from mem_send whenever a DATA frame of this stream may go out; it copies up to
// `length` bytes from out_.
ssize_t Session::ReadBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source* source, void*) {
  auto* stream = static_cast<Stream*>(source->ptr);
  size_t available = stream->out_.size() - stream->out_at_;
  if (available == 0) {
    if (stream->out_end_) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    // Nothing to send yet, but more may follow: nghttp2 sets the stream aside, and the flag tells
    // ResumeData to bring it back.
    stream->out_deferred_ = true;
    return NGHTTP2_ERR_DEFERRED;
  }
  size_t n = std::min(available, length);
  std::memcpy(buf, stream->out_.data() + stream->out_at_, n);
  stream->out_at_ += n;
  if (stream->out_at_ == stream->out_.size()) {
    stream->out_.clear();
    stream->out_at_ = 0;
    // Woken only when out_ is empty, that is, when nghttp2 has taken all the bytes.
    stream->writable_.Wake();
    // The end goes out with the last bytes, which spares an empty DATA frame.
    if (stream->out_end_) *flags |= NGHTTP2_DATA_FLAG_EOF;
  }
  return static_cast<ssize_t>(n);
}

}  // namespace tarsel::component::http2
