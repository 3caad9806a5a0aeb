// Replays inputs through a fuzz target's entry point without libFuzzer, so that the seed corpora
// run as ordinary tests in every build and a target that no longer builds or crashes on its own
// seeds is noticed at once.
//
//   <target>_replay FILE|FOLDER...
//
// Every file named, and every regular file in every folder named, is read and handed to
// LLVMFuzzerTestOneInput once.  The exit status is 0 when all inputs were run (a crash ends the
// process), 1 when an argument could not be read or named no input at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool Replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t inputs = 0;
    bool ok = argc > 1;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                ok = Replay(file) && ok;
                ++inputs;
            }
        } else {
            ok = Replay(path) && ok;
            ++inputs;
        }
    }
    std::printf("%zu inputs replayed\n", inputs);
    return ok && inputs > 0 ? 0 : 1;
}
