/*
 * Reads provider content from a file or over HTTP and pairs it with its digest, which the fetcher
 * compares with the one it holds. An HTTP read can also make the request conditional on a cached
 * ETag, in which case a 304 gives the held digest and no bytes. Both kinds write through
 * SafeWrite.
 */
#include "component/resource/vehicle.h"

#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/strfmt/sprintf.h"
#include "component/http/settings.h"
#include "component/profile/cachefile/cache_file.h"
#include "component/resource/safe_write.h"
#include "context/cancel/context.h"

namespace tarsel::component::resource {

Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::New(Sprintf("open %s: %s", path, std::strerror(errno)));
  // Read in blocks: a failed read (a folder at the path opens, then fails with EISDIR) marks the
  // stream bad, where copying its buffer whole gave no bytes, as an empty file does.
  std::string out;
  std::vector<char> block(64 * 1024);
  // The last, short block sets eof and fail but not bad, and gcount still gives its length: 100
  // KiB arrives as 65536 and then 36864 bytes.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    out.append(block.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return Error::New(Sprintf("read %s: %s", path, std::strerror(errno)));
  return out;
}

constant::Task<Result<Vehicle::Content>> FileVehicle::Read(context::ContextPtr,
                                                           common::utils::HashType) {
  Result<std::string> bytes = ReadWholeFile(path_);
  if (!bytes.ok()) co_return bytes.error();
  Content content;
  content.hash = common::utils::MakeHash(*bytes);
  content.bytes = std::move(*bytes);
  co_return content;
}

Error FileVehicle::Write(const std::string& content) {
  return SafeWrite(path_, content);
}

HTTPVehicle::HTTPVehicle(HTTPVehicleOptions options) : options_(std::move(options)) {}

Error HTTPVehicle::Write(const std::string& content) {
  return SafeWrite(options_.Path, content);
}

constant::Task<Result<Vehicle::Content>> HTTPVehicle::Read(context::ContextPtr ctx,
                                                           common::utils::HashType held_hash) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto [bounded, cancel] = context::cancel::Context::WithDeadline(
      ctx ? ctx : context::cancel::Context::Background(), executor,
      common::net::conn::Clock::now() + options_.Timeout);
  // Ends the bounded context on every way out of the coroutine, early returns and exceptions
  // included.
  struct CancelOnExit {
    context::cancel::CancelFunc cancel;
    ~CancelOnExit() { cancel(); }
  } cancel_on_exit{cancel};

  auto cache = options_.Cache ? options_.Cache : profile::cachefile::Cache();
  const bool etag = http::ETag();
  http::Header header = options_.Header;
  bool conditional = false;
  if (etag && held_hash.IsValid()) {
    profile::cachefile::EtagWithHash record = cache->GetETagWithHash(options_.Url);
    // The ETag is sent only if it belongs to the content the caller holds; otherwise a 304 would
    // confirm content the caller does not have.
    if (record.Hash == held_hash && !record.ETag.empty()) {
      header["If-None-Match"] = {record.ETag};
      conditional = true;
    }
  }

  http::RequestOptions request_options;
  request_options.SpecialProxy = options_.Proxy;
  request_options.SizeLimit = options_.SizeLimit;
  Result<http::Response> response = co_await http::HttpRequest(
      bounded, options_.Url, "GET", std::move(header), "", std::move(request_options));
  if (!response.ok()) co_return response.error();
  if (in_read_) in_read_(*response);

  if (response->Status >= 200 && response->Status <= 299) {
    Content content;
    // Hashed before the body is moved out below.
    content.hash = common::utils::MakeHash(response->Body);
    if (etag) {
      // Recorded before the content is parsed. If the parser rejects it, the fetcher keeps its old
      // digest, the record no longer matches, and the next request is unconditional.
      cache->SetETagWithHash(options_.Url, content.hash, response->Get("ETag"),
                             std::chrono::system_clock::now());
    }
    content.bytes = std::move(response->Body);
    co_return content;
  }
  // A 304 counts only as the answer to the ETag added above; any other falls through to the error.
  // The bytes stay empty, which LoadBuf takes as unchanged.
  if (response->Status == 304 && conditional) {
    Content unchanged;
    unchanged.hash = held_hash;
    co_return unchanged;
  }
  co_return Error::New(response->StatusLine);
}

}  // namespace tarsel::component::resource
