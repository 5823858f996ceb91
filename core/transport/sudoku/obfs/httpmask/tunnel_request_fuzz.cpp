// Feeds arbitrary bytes to everything the tunnel server reads from a stranger: the request
// head, its body in each framing, poll lines, the target's values and the ws token; and to
// what the client reads from the authorize answer. Each reader keeps its stated bounds.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/net/conn/run_for_test.h"
#include "transport/sudoku/obfs/httpmask/request_head.h"
#include "transport/sudoku/obfs/httpmask/tunnel_auth.h"
#include "transport/sudoku/obfs/httpmask/tunnel_values.h"
#include "transport/sudoku/obfs/sudoku/memory_conn_for_test.h"

using namespace tarsel::transport::sudoku;
using namespace tarsel::transport::sudoku::obfs::httpmask;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t kFuzzBodyLimit = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::asio::io_context ioc;
  std::vector<uint8_t> in(data, data + size);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  fakes::MemoryConn src(ioc.get_executor(), in, 1 + size % 17);
  tarsel::common::net::BufferedReader r(&src, kHeadReaderSize);
  auto head = tarsel::common::net::conn::RunTask(ioc, ReadRequestHead(r));
  Check(head.recorded.size() <= in.size() &&
        std::equal(head.recorded.begin(), head.recorded.end(), in.begin()));
  Check(head.recorded.size() <= kMaxHeadBytes + kHeadReaderSize);
  if (head.err) return 0;
  Check(!head.recorded.empty() && head.recorded.back() == '\n');

  if (auto target = ParseRequestTarget(head.head.target)) {
    (void)ParseUploadSequence(target->Query("seq"));
    static const auto auth = TunnelAuth::New("fuzz key", std::chrono::seconds(0));
    (void)auth->Verify(target->Query("auth"), "ws", head.head.method, target->path, 1700000000);
    (void)StripPathRoot("/edge", target->path);
  }
  (void)ParseAuthorizeBody(text);

  auto reader = RequestBodyReader::New(r, head.head);
  if (!reader) return 0;
  auto body = tarsel::common::net::conn::RunTask(ioc, (*reader)->ReadAll(kFuzzBodyLimit));
  if (!body) return 0;
  Check(body->size() <= kFuzzBodyLimit + 1);
  Check(body->size() <= in.size() - head.recorded.size());
  std::string_view body_text(reinterpret_cast<const char*>(body->data()), body->size());
  if (auto decoded = DecodePollBody(body_text)) Check(decoded->size() <= body->size());
  return 0;
}
