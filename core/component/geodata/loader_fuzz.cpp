// The memory-conservative scan reads downloaded list files entry by entry: any bytes must end
// in records or an error, never in a read outside the file or an allocation the file cannot
// back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "component/geodata/loader.h"
#include "constant/path.h"
#include "log/log.h"

using namespace tarsel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = [] {
    std::string dir = std::filesystem::temp_directory_path().string() + "/nv-geodata-fuzz-" +
                      std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    constant::GetPath().SetHomeDir(dir);
    log::SetLevel(log::SILENT);
    return dir;
  }();
  std::ofstream(home + "/list.dat", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto loader = component::geodata::GetGeoDataLoader("memconservative");
  (void)(*loader)->LoadSiteByPath("list.dat", "cn");
  (void)(*loader)->LoadIPByPath("list.dat", "cn");
  return 0;
}
