#include "transport/tlsmirror/enrollment.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <map>

#include "common/cancel/context.h"
#include "common/net/conn/errors.h"
#include "component/http2/session.h"
#include "transport/tlsmirror/enrollment_message.h"
#include "transport/tlsmirror/traffic_transport.h"

namespace tarsel::transport::tlsmirror {

namespace http2 = component::http2;

std::string LowerBase32Hex(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuv";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (const uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 31]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

Result<std::string> ServerIdentifierHost(std::span<const uint8_t> primary_key) {
  auto id = DeriveEnrollmentServerIdentifier(primary_key);
  if (!id.ok()) return id.error();
  return LowerBase32Hex(*id) + std::string(kControlHostSuffix);
}

std::shared_ptr<EnrollmentProcessor> EnrollmentProcessor::For(const PrimaryKey& primary_key) {
  // Made on first use and kept for the life of the process, one per key.
  static std::mutex mu;
  static auto* processors = new std::map<PrimaryKey, std::shared_ptr<EnrollmentProcessor>>();
  std::lock_guard lock(mu);
  auto& slot = (*processors)[primary_key];
  if (!slot) slot = std::make_shared<EnrollmentProcessor>(primary_key);
  return slot;
}

Result<EnrollmentProcessor::RequestKey> EnrollmentProcessor::KeyOf(
    std::span<const uint8_t, 32> client_random, std::span<const uint8_t, 32> server_random) const {
  auto key = DeriveEnrollmentRequestKey(primary_key_, client_random, server_random);
  if (!key.ok()) return key.error();
  return key->key;
}

Result<std::function<void()>> EnrollmentProcessor::Add(std::span<const uint8_t, 32> client_random,
                                                       std::span<const uint8_t, 32> server_random) {
  auto key = KeyOf(client_random, server_random);
  if (!key.ok()) return key.error();
  {
    std::lock_guard lock(mu_);
    if (!active_.insert(*key).second)
      return Error::New("tlsmirror: enrollment connection already exists");
  }
  std::weak_ptr<EnrollmentProcessor> weak = For(primary_key_);
  const RequestKey registered = *key;
  return std::function<void()>([weak, registered] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mu_);
      self->active_.erase(registered);
    }
  });
}

Result<bool> EnrollmentProcessor::Verify(std::span<const uint8_t> client_random,
                                         std::span<const uint8_t> server_random) const {
  if (client_random.size() != 32 || server_random.size() != 32)
    return Error::New("tlsmirror: enrollment request is missing handshake random");
  auto key = KeyOf(client_random.first<32>(), server_random.first<32>());
  if (!key.ok()) return key.error();
  std::lock_guard lock(mu_);
  return active_.count(*key) > 0;
}

namespace {

// The plain-text error answer of an HTTP server.
EnrollmentAnswer PlainError(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text) + "\n"};
}

}  // namespace

EnrollmentAnswer AnswerEnrollmentRequest(const EnrollmentProcessor& processor,
                                         std::span<const uint8_t> body) {
  auto request = DecodeEnrollmentRequest(body);
  if (!request.ok())
    return PlainError(400, "failed to unmarshal request: " + request.error().text());
  auto registered = processor.Verify(request->client_random, request->server_random);
  if (!registered.ok())
    return PlainError(500, "failed to verify connection enrollment: " + registered.error().text());
  const std::vector<uint8_t> answer = EncodeEnrollmentResponse(*registered);
  return {200, "application/octet-stream", std::string(answer.begin(), answer.end())};
}

namespace {

conn::Task<void> AnswerControlRequest(std::shared_ptr<EnrollmentProcessor> processor,
                                      http2::ServerRequest& request,
                                      http2::ResponseWriter& response) {
  std::vector<uint8_t> body;
  std::vector<uint8_t> chunk(1024);
  EnrollmentAnswer answer;
  for (;;) {
    const conn::IoResult r = co_await request.body->Read(chunk);
    body.insert(body.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(r.n));
    if (body.size() > kMaxEnrollmentBody) {
      answer = PlainError(500, "failed to read request body: http: request body too large");
      break;
    }
    if (Is(r.err, conn::kEOF)) {
      answer = AnswerEnrollmentRequest(*processor, body);
      break;
    }
    if (r.err) {
      answer = PlainError(500, "failed to read request body: " + r.err.text());
      break;
    }
  }
  response.Header().emplace_back("content-type", answer.content_type);
  response.Header().emplace_back("content-length", std::to_string(answer.body.size()));
  if (answer.status != 200) response.Header().emplace_back("x-content-type-options", "nosniff");
  if (Error err = co_await response.WriteHeader(answer.status)) co_return;
  if (!answer.body.empty()) (void)co_await response.Write(AsBytes(answer.body));
}

bool ClosedConnection(const Error& err) {
  return !err || Is(err, conn::kEOF) || Is(err, conn::kClosed) || Is(err, conn::kClosedPipe) ||
         Is(err, common::cancel::kCanceled);
}

}  // namespace

conn::Task<Error> ServeEnrollmentControlConnection(context::ContextPtr ctx, conn::ConnPtr c,
                                                   std::string primary_key) {
  auto key = DecodePrimaryKey(primary_key);
  if (!key.ok()) {
    (void)c->Close();
    co_return key.error();
  }
  auto processor = EnrollmentProcessor::For(*key);
  http2::Handler handler = [processor](http2::ServerRequest& request,
                                       http2::ResponseWriter& response) -> conn::Task<void> {
    return AnswerControlRequest(processor, request, response);
  };
  auto session = http2::Session::Server(c, handler);
  if (!session) {
    (void)c->Close();
    co_return session.error();
  }
  std::function<bool()> stop_watch;
  if (ctx) {
    std::weak_ptr<http2::Session> weak = *session;
    stop_watch = ctx->AfterFunc([weak] {
      if (auto s = weak.lock()) s->Close();
    });
  }
  Error err = co_await (*session)->Serve();
  if (stop_watch) (void)stop_watch();
  (*session)->Close();
  (void)c->Close();
  if (ClosedConnection(err)) co_return Error();
  co_return err;
}

conn::Task<Error> VerifyConnectionEnrollment(context::ContextPtr ctx, const Config& config,
                                             const PrimaryKey& primary_key,
                                             const HandshakeRandom& client_random,
                                             const HandshakeRandom& server_random) {
  if (!config.enrollment_dialer)
    co_return Error::New("tlsmirror: connection enrolment requires an enrollment dialer");
  auto id = DeriveEnrollmentServerIdentifier(primary_key);
  if (!id.ok()) co_return id.error();
  auto host = ServerIdentifierHost(primary_key);
  if (!host.ok()) co_return host.error();
  const conn::Executor ex = co_await boost::asio::this_coro::executor;
  const conn::Deadline deadline = conn::Clock::now() + std::chrono::seconds(30);
  auto [bounded, cancel] = common::cancel::Context::WithDeadline(
      ctx ? ctx : common::cancel::Context::Background(), ex, deadline);
  DialMarks marks;
  marks.loopback_identifier = *id;
  marks.refuse_loopback =
      config.connection_enrolment && !config.connection_enrolment->primary_egress_outbound.empty();
  marks.enrollment_bypassed = true;
  auto dialed = co_await config.enrollment_dialer(
      bounded, "tcp", *host + ":" + std::to_string(kControlPort), marks);
  if (!dialed) {
    cancel();
    co_return dialed.error();
  }
  conn::ConnPtr control = *dialed;
  (void)control->SetDeadline(deadline);
  // The deadline ends a waiting read or write on the control connection; the context's end
  // closes it.
  auto stop_watch = bounded->AfterFunc(
      [control, ex] { boost::asio::post(ex, [control] { (void)control->Close(); }); });
  Error failed;
  auto transport = NewTrafficTransport(control, "h2");
  if (!transport) {
    failed = transport.error();
  } else {
    const std::vector<uint8_t> body =
        EncodeEnrollmentRequest({.server_identifier = {id->begin(), id->end()},
                                 .client_random = {client_random.begin(), client_random.end()},
                                 .server_random = {server_random.begin(), server_random.end()},
                                 .field4 = {},
                                 .field5 = {}});
    TrafficRequest request;
    request.method = "POST";
    request.scheme = "http";
    request.host = *host;
    request.path = "/";
    request.body.assign(body.begin(), body.end());
    auto response = co_await (*transport)->RoundTrip(std::move(request));
    if (!response) {
      failed = response.error();
    } else if ((*response)->Status() != 200) {
      failed = Errorf("tlsmirror: unexpected enrollment response status %d", (*response)->Status());
      (*response)->Close();
    } else {
      auto answer = co_await ReadWholeBody(**response, kMaxEnrollmentBody);
      if (!answer) {
        failed = answer.error();
      } else {
        auto accepted = DecodeEnrollmentResponse(
            std::span(reinterpret_cast<const uint8_t*>(answer->data()), answer->size()));
        if (!accepted) {
          failed = accepted.error();
        } else if (!*accepted) {
          failed = Error::New("tlsmirror: connection enrollment failed");
        }
      }
    }
    (*transport)->Close();
  }
  (void)stop_watch();
  cancel();
  (void)control->Close();
  co_return failed;
}

}  // namespace tarsel::transport::tlsmirror
