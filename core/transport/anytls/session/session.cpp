#include "transport/anytls/session/session.h"

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <charconv>
#include <cstring>

#include "common/net/conn/errors.h"
#include "log/log.h"
#include "transport/anytls/session/frame.h"
#include "transport/anytls/util/string_map.h"

namespace tarsel::transport::anytls::session {

namespace asio = boost::asio;
using conn::IoResult;

const Error kClientDidNotSendSettings = Error::New("client did not send its settings");

namespace {

// What the receive loop reads at a time.
constexpr size_t kReadChunk = 64u << 10;

std::optional<int64_t> ParseVersion(const util::StringMap& m) {
  auto it = m.find("v");
  if (it == m.end()) return std::nullopt;
  int64_t v = 0;
  const std::string& s = it->second;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view AsText(std::span<const uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Task<void> SendControlTask(std::shared_ptr<Session> self, Task<Error> write) {
  (void)self;
  co_await std::move(write);
}

Task<void> RunLoop(std::shared_ptr<Session> self, Task<void> loop) {
  (void)self;
  co_await std::move(loop);
}

}  // namespace

// ---- Session ----

Session::Session(conn::ConnPtr carrier, SessionOptions options)
    : carrier_(std::move(carrier)),
      options_(std::move(options)),
      executor_(carrier_->get_executor()) {
  send_padding_ = options_.is_client;
  in_ = std::move(options_.read_ahead);
  in_end_ = in_.size();
}

Session::~Session() = default;

void Session::Start() {
  if (options_.is_client) {
    util::StringMap settings = {{"v", std::to_string(kVersion)},
                                {"client", options_.client_metadata},
                                {"padding-md5", options_.padding->Load()->Md5()}};
    std::vector<uint8_t> frame;
    AppendFrame(frame, kCmdSettings, 0, AsBytes(util::ToBytes(settings)));
    // Held back until the first stream's SYN is written.
    buffering_ = true;
    buffer_ = std::move(frame);
  }
  asio::co_spawn(executor_, RunLoop(shared_from_this(), RecvLoop()), asio::detached);
}

Task<void> Session::Done() {
  auto self = shared_from_this();
  while (!closed_)
    co_await done_.Wait();
}

void Session::Close() {
  asio::post(executor_, [self = shared_from_this()] { self->CloseHere(); });
}

void Session::CloseHere() {
  if (closed_.exchange(true)) return;
  carrier_->Close();
  if (die_hook) {
    auto hook = std::move(die_hook);
    die_hook = nullptr;
    hook();
  }
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [id, s] : streams)
    s->CloseLocally(conn::kClosed);
  syn_wake_.Wake();
  done_.Wake();
}

// ---- writing ----

Task<Error> Session::WriteConn(std::vector<uint8_t> data, bool control) {
  auto self = shared_from_this();
  co_await write_lock_.Lock();
  if (closed_) {
    write_lock_.Unlock();
    co_return conn::kClosedPipe;
  }
  if (buffering_) {
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    write_lock_.Unlock();
    co_return Error();
  }
  if (!buffer_.empty()) {
    data.insert(data.begin(), buffer_.begin(), buffer_.end());
    buffer_.clear();
  }
  if (control) carrier_->SetWriteDeadline(conn::Clock::now() + kControlWriteTimeout);
  Error err;
  bool written = false;
  if (send_padding_) {
    const uint32_t packet = ++pkt_counter_;
    padding::FactoryPtr scheme = options_.padding->Load();
    if (packet < scheme->Stop()) {
      const std::vector<int> sizes = scheme->GenerateRecordPayloadSizes(packet);
      err = co_await WritePadded(data, sizes);
      written = true;
    } else {
      send_padding_ = false;
    }
  }
  if (!written) {
    IoResult r = co_await carrier_->Write(data);
    err = r.err;
  }
  if (control && !err) carrier_->SetWriteDeadline(conn::kNoDeadline);
  write_lock_.Unlock();
  if (control && err) CloseHere();
  co_return err;
}

Task<Error> Session::WritePadded(std::span<const uint8_t> data, const std::vector<int>& sizes) {
  std::span<const uint8_t> rest = data;
  std::vector<uint8_t> out;
  for (int size : sizes) {
    if (size == padding::kCheckMark) {
      if (rest.empty()) break;
      continue;
    }
    const size_t s = static_cast<size_t>(size);
    out.clear();
    if (s < rest.size()) {
      out.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(s));
      rest = rest.subspan(s);
    } else if (!rest.empty()) {
      out.assign(rest.begin(), rest.end());
      // A gap of 7 bytes or less cannot hold a waste frame: the write stays short.
      if (s - rest.size() > kHeaderSize) AppendWaste(out, s - rest.size() - kHeaderSize);
      rest = {};
    } else {
      AppendWaste(out, s);
    }
    IoResult r = co_await carrier_->Write(out);
    if (r.err) co_return r.err;
  }
  if (!rest.empty()) {
    IoResult r = co_await carrier_->Write(rest);
    if (r.err) co_return r.err;
  }
  co_return Error();
}

Task<Error> Session::WriteControl(uint8_t command, uint32_t id, std::span<const uint8_t> data) {
  std::vector<uint8_t> frame;
  AppendFrame(frame, command, id, data.first(std::min(data.size(), kMaxFrameData)));
  Error err = co_await WriteConn(std::move(frame), true);
  co_return err;
}

void Session::SpawnControl(uint8_t command, uint32_t id) {
  std::vector<uint8_t> frame;
  AppendFrame(frame, command, id);
  auto write = WriteConn(std::move(frame), true);
  asio::co_spawn(executor_, SendControlTask(shared_from_this(), std::move(write)), asio::detached);
}

// ---- opening ----

Task<Result<StreamPtr>> Session::OpenStream(std::function<void()> on_close) {
  auto user = co_await asio::this_coro::executor;
  auto task = OpenHere(user, std::move(on_close));
  Result<StreamPtr> out = co_await OnExecutor(std::move(task));
  co_return out;
}

Task<Result<StreamPtr>> Session::OpenHere(conn::Executor user, std::function<void()> on_close) {
  auto self = shared_from_this();
  if (closed_) co_return conn::kClosedPipe;
  const uint32_t id = ++stream_id_;
  auto s = std::make_shared<Stream>(self, id, std::move(user));
  s->die_hook_ = std::move(on_close);
  // The first open is not guarded: the server's version is not known yet.
  if (id >= 2 && peer_version_ >= 2) {
    syn_pending_ = true;
    const uint64_t generation = ++syn_generation_;
    syn_wake_.Wake();
    asio::co_spawn(executor_, RunLoop(self, WatchSynAck(generation)), asio::detached);
  }
  Error err = co_await WriteControl(kCmdSyn, id);
  if (err) co_return err;
  // The next write sends what was held back (settings, SYN) in front of its own bytes.
  buffering_ = false;
  if (closed_) co_return conn::kClosedPipe;
  streams_[id] = s;
  co_return s;
}

Task<void> Session::WatchSynAck(uint64_t generation) {
  const conn::Deadline until = conn::Clock::now() + options_.syn_ack_timeout;
  while (!closed_ && syn_pending_ && syn_generation_ == generation) {
    if (conn::Clock::now() >= until) {
      log::Debugln("[anytls] stream open not acknowledged in time, closing the session");
      CloseHere();
      co_return;
    }
    co_await syn_wake_.Wait(until);
  }
}

// ---- receiving ----

Task<Error> Session::Fill(size_t need) {
  if (in_end_ - in_at_ >= need) co_return Error();
  // Move the unread bytes to the front and make room.
  if (in_at_ > 0) {
    std::memmove(in_.data(), in_.data() + in_at_, in_end_ - in_at_);
    in_end_ -= in_at_;
    in_at_ = 0;
  }
  if (in_.size() < std::max(need, kReadChunk)) in_.resize(std::max(need, kReadChunk));
  while (in_end_ < need) {
    IoResult r = co_await carrier_->Read(std::span(in_).subspan(in_end_));
    in_end_ += r.n;
    if (r.err && in_end_ < need) co_return r.err;
  }
  co_return Error();
}

Task<void> Session::RecvLoop() {
  auto self = shared_from_this();
  while (!closed_) {
    if (Error err = co_await Fill(kHeaderSize)) break;
    const FrameHeader h = *ParseHeader(std::span(in_).subspan(in_at_, kHeaderSize));
    in_at_ += kHeaderSize;
    // Every frame's data is taken whole, so that the next header is read where it starts.
    if (Error err = co_await Fill(h.length)) break;
    const std::span<const uint8_t> data = std::span(in_).subspan(in_at_, h.length);
    Error err = co_await HandleFrame(h.command, h.stream_id, data);
    in_at_ += h.length;
    if (err) break;
  }
  CloseHere();
}

Task<Error> Session::HandleFrame(uint8_t command, uint32_t id, std::span<const uint8_t> data) {
  switch (command) {
    case kCmdWaste:
      break;
    case kCmdSyn: {
      if (!options_.is_client && !settings_received_) {
        const std::string_view text = "client did not send its settings";
        co_await WriteControl(kCmdAlert, 0, AsBytes(text));
        co_return kClientDidNotSendSettings;
      }
      if (streams_.count(id) != 0) break;
      auto s = std::make_shared<Stream>(shared_from_this(), id, executor_);
      streams_[id] = s;
      if (options_.on_new_stream) {
        options_.on_new_stream(s);
      } else {
        // Nothing opens streams towards a client.
        s->CloseWithError(conn::kClosedPipe);
      }
      break;
    }
    case kCmdPsh: {
      if (data.empty()) break;
      auto it = streams_.find(id);
      if (it == streams_.end()) break;
      StreamPtr s = it->second;
      s->in_ = data;
      s->readable_.Wake();
      // The reader takes it all, or the stream or session ends.
      while (!s->in_.empty() && !s->die_err_ && !closed_)
        co_await s->drained_.Wait();
      s->in_ = {};
      break;
    }
    case kCmdFin: {
      auto it = streams_.find(id);
      if (it == streams_.end()) break;
      StreamPtr s = it->second;
      streams_.erase(it);
      s->CloseLocally(conn::kEOF);
      break;
    }
    case kCmdSettings: {
      if (options_.is_client || data.empty()) break;
      const util::StringMap m = util::StringMapFromBytes(AsText(data));
      padding::FactoryPtr scheme = options_.padding->Load();
      auto md5 = m.find("padding-md5");
      if (md5 == m.end() || md5->second != scheme->Md5()) {
        const std::string& raw = scheme->RawScheme();
        if (Error err = co_await WriteControl(kCmdUpdatePaddingScheme, 0, AsBytes(raw)))
          co_return err;
      }
      if (auto v = ParseVersion(m); v && *v > 1) {
        peer_version_ = static_cast<uint8_t>(*v);
        const std::string server = util::ToBytes({{"v", std::to_string(kVersion)}});
        if (Error err = co_await WriteControl(kCmdServerSettings, 0, AsBytes(server)))
          co_return err;
      }
      settings_received_ = true;
      break;
    }
    case kCmdAlert:
      if (data.empty()) break;
      if (options_.is_client) log::Errorln("[Alert from server] %s", std::string(AsText(data)));
      co_return Error::New("alert");
    case kCmdUpdatePaddingScheme: {
      if (!options_.is_client || data.empty()) break;
      const std::string digest = padding::Md5Hex(AsText(data));
      if (options_.padding->UpdatePaddingScheme(AsText(data))) {
        log::Debugln("[Update padding succeed] %s\n", digest);
      } else {
        log::Warnln("[Update padding failed] %s\n", digest);
      }
      break;
    }
    case kCmdSynAck: {
      syn_pending_ = false;
      ++syn_generation_;
      syn_wake_.Wake();
      if (data.empty()) break;
      auto it = streams_.find(id);
      if (it == streams_.end()) break;
      StreamPtr s = it->second;
      s->CloseWithError(Errorf("remote: %s", std::string(AsText(data))));
      break;
    }
    case kCmdHeartRequest:
      if (Error err = co_await WriteControl(kCmdHeartResponse, id)) co_return err;
      break;
    case kCmdServerSettings: {
      if (!options_.is_client || data.empty()) break;
      if (auto v = ParseVersion(util::StringMapFromBytes(AsText(data))))
        peer_version_ = static_cast<uint8_t>(*v);
      break;
    }
    default:
      // Heart responses and commands of later versions: nothing to do.
      break;
  }
  co_return Error();
}

// ---- Stream ----

void Stream::Wake() {
  readable_.Wake();
  drained_.Wake();
}

Task<IoResult> Stream::ReadHere(std::span<uint8_t> p) {
  auto self = shared_from_this();
  if (p.empty()) co_return IoResult{};
  for (;;) {
    if (!in_.empty()) {
      const size_t n = std::min(p.size(), in_.size());
      std::memcpy(p.data(), in_.data(), n);
      in_ = in_.subspan(n);
      if (in_.empty()) drained_.Wake();
      co_return IoResult{n, {}};
    }
    if (die_err_) co_return IoResult{0, die_err_};
    if (Passed(read_deadline_)) co_return IoResult{0, conn::kTimeout};
    co_await readable_.Wait(read_deadline_);
  }
}

Task<IoResult> Stream::WriteHere(std::span<const uint8_t> p) {
  auto self = shared_from_this();
  if (Passed(write_deadline_)) co_return IoResult{0, conn::kTimeout};
  // After the peer's FIN the reader sees the end; a writer has nowhere to send.
  if (die_err_) co_return IoResult{0, Is(die_err_, conn::kEOF) ? conn::kClosedPipe : die_err_};
  if (p.empty()) co_return IoResult{};
  Error err = co_await session_->WriteConn(EncodeData(id_, p), false);
  if (err) co_return IoResult{0, err};
  co_return IoResult{p.size(), {}};
}

Error Stream::Close() {
  asio::post(session_->executor_,
             [self = shared_from_this()] { self->CloseWithError(conn::kClosedPipe); });
  return {};
}

void Stream::CloseWithError(Error err) {
  if (die_err_) return;
  if (!session_->closed_) {
    session_->SpawnControl(kCmdFin, id_);
    auto it = session_->streams_.find(id_);
    if (it != session_->streams_.end() && it->second.get() == this) session_->streams_.erase(it);
  }
  Finish(std::move(err));
}

void Stream::CloseLocally(Error err) {
  if (die_err_) return;
  Finish(std::move(err));
}

void Stream::Finish(Error err) {
  auto self = shared_from_this();
  die_err_ = std::move(err);
  in_ = {};
  Wake();
  if (die_hook_) {
    auto hook = std::move(die_hook_);
    die_hook_ = nullptr;
    hook();
  }
}

Error Stream::SetWriteDeadline(conn::Deadline t) {
  asio::post(session_->executor_, [self = shared_from_this(), t] { self->write_deadline_ = t; });
  return {};
}

Task<Error> Stream::HandshakeSuccess() {
  return OnSession(ReportHere(Error()));
}

Task<Error> Stream::HandshakeFailure(Error err) {
  return OnSession(ReportHere(std::move(err)));
}

Task<Error> Stream::ReportHere(Error err) {
  auto self = shared_from_this();
  if (reported_) co_return Error();
  reported_ = true;
  if (session_->peer_version_ < 2) co_return Error();
  const std::string text = err ? err.text() : "";
  Error out = co_await session_->WriteControl(kCmdSynAck, id_, AsBytes(text));
  co_return out;
}

}  // namespace tarsel::transport::anytls::session
