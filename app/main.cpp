// Process entry of Orvello.
#include <cstdio>
#include <string_view>

namespace {
constexpr const char* kUsage =
    "usage: orvello [--vault-check create|verify|remove|denied] [--self-test]\n"
    "Orvello controls the lights, switches, plugs, air conditioners, sensors,\n"
    "cameras and media devices of one home.\n";
}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    std::fputs(kUsage, stdout);
    return 0;
}
