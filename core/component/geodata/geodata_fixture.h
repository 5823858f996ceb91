#pragma once
// Geodata list files for tests, encoded by protoc from their text form.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#define ENCODE_GEODATA_FIXTURE(message, text, out)      \
  ::tarsel::component::geodata::testing::EncodeFixture( \
      std::filesystem::path(__FILE__).parent_path(), message, text, out)

namespace tarsel::component::geodata::testing {

// Encodes `text` (protobuf text format) as `message` of geodata_fixture.proto into `out`.
// Call it as ENCODE_GEODATA_FIXTURE so that the directory comes from the test's own path.
inline bool EncodeFixture(const std::filesystem::path& dir, const std::string& message,
                          const std::string& text, const std::string& out) {
  const std::string input = out + ".txt";
  std::ofstream(input) << text;
  const std::string command = "protoc --proto_path='" + dir.string() + "' --encode=" + message +
                              " geodata_fixture.proto < '" + input + "' > '" + out + "'";
  const bool ok = std::system(command.c_str()) == 0;
  std::filesystem::remove(input);
  return ok;
}

// Three lists: "google" (with attributes), "cn" (every record type), "last".
inline const char* kGeoSiteText = R"(
entry { country_code: "GOOGLE"
  domain { type: Domain value: "google.com" attribute { key: "ads" bool_value: true } }
  domain { type: Full value: "www.google.cn" attribute { key: "cn" bool_value: true } }
}
entry { country_code: "CN"
  domain { type: Domain value: "a.example" }
  domain { type: Full value: "exact.example" }
  domain { type: Plain value: "shop" attribute { key: "ads" int_value: 1 } }
  domain { type: Regex value: "^re[0-9]+\\.example$" }
}
entry { country_code: "last" domain { type: Domain value: "last.example" } }
)";

// "CN" with two IPv4 ranges that merge, "US" with an IPv6 range and a mapped address.
inline const char* kGeoIPText = R"(
entry { country_code: "CN"
  cidr { ip: "\012\000\000\000" prefix: 24 }
  cidr { ip: "\012\000\001\000" prefix: 24 }
}
entry { country_code: "US"
  cidr { ip: " \001\015\270\000\000\000\000\000\000\000\000\000\000\000\000" prefix: 32 }
  cidr { ip: "\000\000\000\000\000\000\000\000\000\000\377\377\012\000\000\001" prefix: 128 }
}
)";

}  // namespace tarsel::component::geodata::testing
