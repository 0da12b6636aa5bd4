// The request parser on arbitrary bytes. The first bytes choose maxBody and
// where the input is cut into arrivals; the rest is what a connection
// received. Checked: nothing crashes or leaks; a refusal is 400, 413, 414,
// 431, 501 or 505; Invalid and Incomplete leave the buffer as it was and a
// request takes bytes off its front; a reader fed the same bytes in pieces
// answers after every piece exactly what the stateless parser answers for the
// bytes so far, and expects "100 Continue" only past a head, while the body
// is still to come.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/gateway/http_parser.h"

namespace {

using namespace brindle;

void check(bool condition) {
    if (!condition) std::abort();
}

void checkResult(const HTTPParser::Result& result, const std::string& before, const std::string& after) {
    if (auto* refused = std::get_if<HTTPParser::Invalid>(&result)) {
        int status = refused->status;
        check(status == 400 || status == 413 || status == 414 || status == 431 || status == 501 || status == 505);
        check(after == before);
    } else if (std::holds_alternative<HTTPParser::Incomplete>(result)) {
        check(after == before);
    } else {
        check(after.size() < before.size());
        check(std::string_view(before).ends_with(after));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // maxBody from 0 to 65,535 bytes, or the server's default when both are 0xff.
    std::size_t maxBody = data[0] == 0xff && data[1] == 0xff ? 4'194'304 : (data[0] << 8 | data[1]);
    std::size_t step = data[2] == 0 ? 1 : data[2];
    std::string input(reinterpret_cast<const char*>(data + 3), size - 3);

    // Every request of the buffer, one after another.
    std::string buffer = input;
    for (int i = 0; i < 64; ++i) {
        std::string before = buffer;
        auto result = HTTPParser::parse(buffer, maxBody);
        checkResult(result, before, buffer);
        if (!std::holds_alternative<HTTPParser::Request>(result)) break;
    }

    // The same bytes arriving `step` bytes at a time, compared with the
    // stateless parser at no more than about 64 of the arrivals (and whenever
    // the reader has an answer) to keep each run short.
    std::vector<std::size_t> cuts;
    for (std::size_t cut = step; cut < input.size(); cut += step) cuts.push_back(cut);
    cuts.push_back(input.size());
    std::size_t every = cuts.size() / 64 + 1;
    HTTPRequestReader reader;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        std::string_view prefix = std::string_view(input).substr(0, cuts[i]);
        auto got = reader.read(prefix, maxBody);
        bool answered = !std::holds_alternative<HTTPParser::Incomplete>(got);
        check(!reader.expectsContinue() || (!answered && !reader.readingHead()));
        if (answered || i % every == 0 || i + 1 == cuts.size()) {
            std::string whole(prefix);
            auto expected = HTTPParser::parse(whole, maxBody);
            check(got == expected);
            if (std::holds_alternative<HTTPParser::Request>(got))
                check(prefix.size() - reader.consumed() == whole.size());
        }
        if (answered) break;
    }
    return 0;
}
