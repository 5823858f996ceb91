#pragma once
// The texts that pad XHTTP requests and responses: runs of "X", or Base62 text sized so that
// its HPACK Huffman coding (RFC 7541 Appendix B) takes about the asked number of bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarsel::transport::xhttp {

// Code length in bits of each byte under the HPACK Huffman code.
extern const std::array<uint8_t, 256> kHuffmanCodeLengths;
// Bytes the Huffman coding of `s` takes: (bits + 7) / 8.
int64_t HuffmanEncodedSize(std::string_view s);

// "tokenish": Base62 text whose coded size is within 2 bytes of n (empty when the random source
// fails); anything else: n times "X". Empty for n <= 0.
std::string GeneratePadding(std::string_view method, int64_t n);
std::string GenerateTokenishPaddingBase62(int64_t n);

}  // namespace tarsel::transport::xhttp
