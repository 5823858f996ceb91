#include "listener/sockets/mux_option_handler.h"

#include "listener/sockets/proxy_listener.h"

namespace tarsel::listener::sockets {

Result<std::shared_ptr<const handler::ListenerHandler>> NewMuxOptionHandler(
    ListenerStart& start, constant::Type type, const std::string& in_name,
    const config::MuxOption& mux) {
  UseDefaultAdditions(start.additions, in_name);
  if (Error err = handler::CheckBrutal(mux.Brutal.Enabled)) return err;
  return std::make_shared<const handler::ListenerHandler>(start.tunnel, type, start.additions,
                                                          handler::MuxOptions{mux.Padding});
}

}  // namespace tarsel::listener::sockets
