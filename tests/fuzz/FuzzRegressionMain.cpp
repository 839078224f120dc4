// Runs a fuzz program's one-input entry point over its saved inputs, once each, as a plain test
// program of the ordinary build: every input that ever found a fault, or shows a case worth
// keeping, is checked on each test run without a separate instrumented build. Fuzzing itself
// (new inputs, sanitizers) is scripts/fuzz's.
//   <program> FILE-OR-FOLDER...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::filesystem::path> inputsIn(const std::filesystem::path &given)
{
    std::vector<std::filesystem::path> inputs;
    std::error_code error;
    if (std::filesystem::is_directory(given, error)) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(given, error))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    } else if (std::filesystem::is_regular_file(given, error)) {
        inputs.push_back(given);
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const auto found = inputsIn(argv[i]);
        inputs.insert(inputs.end(), found.begin(), found.end());
    }
    // An unnoticed empty folder would let the check pass while checking nothing.
    if (inputs.empty()) {
        std::fprintf(stderr, "no saved inputs to check: add a few small ones to the program's corpus folder\n");
        return 1;
    }
    for (const auto &path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // Printed first, so the input of a crash is the last line of the log.
        std::printf("%s\n", path.filename().c_str());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    std::printf("checked %zu saved inputs\n", inputs.size());
    return 0;
}
