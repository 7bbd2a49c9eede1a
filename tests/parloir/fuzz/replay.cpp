// Runs the fuzz target once over each file of the seed corpus, without libFuzzer:
// replay DIRECTORY... (the regular build checks the corpus this way).

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char *argv[])
{
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        DIR *directory = opendir(argv[i]);
        if (!directory) {
            std::perror(argv[i]);
            return 1;
        }
        while (dirent *entry = readdir(directory)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string path = std::string(argv[i]) + '/' + entry->d_name;
            std::ifstream file(path, std::ios::binary);
            const std::vector<char> bytes(
                (std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            ++inputs;
        }
        closedir(directory);
    }
    std::printf("%d inputs replayed\n", inputs);
    return inputs > 0 ? 0 : 1;
}
