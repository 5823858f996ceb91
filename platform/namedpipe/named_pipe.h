#pragma once
// A local byte-stream endpoint reachable only by the user who runs the process: a named pipe
// on Windows, a Unix socket with mode 0600 elsewhere. The calls block; the caller runs them on a
// thread of its own.
#include <cstddef>
#include <memory>
#include <string>

namespace platform::namedpipe {

class PipeConn {
 public:
  virtual ~PipeConn() = default;
  // Bytes read (0 at the end of the stream), or -1 on failure.
  virtual long Read(void* data, size_t size) = 0;
  // Bytes written, or -1 on failure.
  virtual long Write(const void* data, size_t size) = 0;
  virtual void Close() = 0;
};

class PipeListener {
 public:
  virtual ~PipeListener() = default;
  // The next client; null with `error` set when the listener fails or was closed.
  virtual std::unique_ptr<PipeConn> Accept(std::string* error) = 0;
  // Ends a pending Accept and removes the endpoint.
  virtual void Close() = 0;
};

struct ListenOptions {
  // Windows: the SDDL security descriptor of the pipe; empty for the owner-only default.
  // Elsewhere the endpoint's file mode (0600) stands for it and this is not read.
  std::string security_descriptor;
  size_t input_buffer = 262144;
  size_t output_buffer = 262144;
};

// Null with `error` set when the endpoint cannot be made (or the descriptor does not convert).
std::unique_ptr<PipeListener> Listen(const std::string& path, const ListenOptions& options,
                                     std::string* error);

}  // namespace platform::namedpipe
