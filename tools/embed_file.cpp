// Turns a file into a C++ byte array, optionally brotli-compressed
// (quality 11, 22 window bits, all input in one final block).
//   embed_file --brotli|--raw INPUT OUTPUT SYMBOL
#include <brotli/encode.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

static bool compress(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
    BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return false;
    BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 11);
    BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, 22);
    BrotliEncoderSetParameter(state, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
    BrotliEncoderSetParameter(state, BROTLI_PARAM_SIZE_HINT, static_cast<uint32_t>(in.size()));
    out.resize(BrotliEncoderMaxCompressedSize(in.size()) + 64);
    size_t avail_in = in.size(), avail_out = out.size();
    const uint8_t* next_in = in.data();
    uint8_t* next_out = out.data();
    bool ok = BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out,
                                          &next_out, nullptr) &&
              BrotliEncoderIsFinished(state);
    out.resize(out.size() - avail_out);
    BrotliEncoderDestroyInstance(state);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 5 || (std::strcmp(argv[1], "--brotli") != 0 && std::strcmp(argv[1], "--raw") != 0)) {
        std::fprintf(stderr, "usage: embed_file --brotli|--raw INPUT OUTPUT SYMBOL\n");
        return 2;
    }
    std::ifstream input(argv[2], std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "embed_file: cannot read %s\n", argv[2]);
        return 1;
    }
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> bytes;
    if (argv[1][2] == 'b') {
        if (!compress(data, bytes)) {
            std::fprintf(stderr, "embed_file: compression failed\n");
            return 1;
        }
    } else {
        bytes = data;
    }
    std::string symbol = argv[4];
    std::string text = "// Generated from " + std::string(argv[2]) + "; do not edit.\n";
    text += "#include <cstddef>\n#include <cstdint>\n\n";
    text += "extern const std::uint8_t " + symbol + "[];\nextern const std::size_t " + symbol + "_size;\n";
    text += "alignas(8) const std::uint8_t " + symbol + "[] = {";
    char buf[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) text += "\n   ";
        std::snprintf(buf, sizeof buf, " %u,", bytes[i]);
        text += buf;
    }
    if (bytes.empty()) text += "0";
    text += "\n};\nconst std::size_t " + symbol + "_size = " + std::to_string(bytes.size()) + ";\n";
    std::ofstream output(argv[3], std::ios::binary | std::ios::trunc);
    output << text;
    return output ? 0 : 1;
}
