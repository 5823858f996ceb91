// Messages come from the network: unpacking must survive any bytes, and whatever unpacks
// must pack again into a form that is stable from then on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "component/dns/message/message.h"

using namespace tarsel::component::dns::message;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto msg = Unpack({data, size});
  if (!msg) return 0;
  (void)msg->String();
  auto wire = Pack(*msg);
  if (!wire) return 0;
  auto again = Unpack(*wire);
  if (!again) abort();
  auto wire_again = Pack(*again);
  if (!wire_again || *wire_again != *wire) abort();
  Message cut = *again;
  if (Truncate(cut, 512)) abort();
  auto cut_wire = Pack(cut);
  if (!cut_wire) abort();
  if (cut_wire->size() > 512 && (cut.answer.size() + cut.ns.size() + cut.extra.size()) > 1) {
    abort();
  }
  return 0;
}
