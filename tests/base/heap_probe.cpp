// Started by the platform tests: asks for large heap pages as the programs
// do at their start, then prints how it runs, one fact a line: how many
// times main began, its process number, GLIBC_TUNABLES ("-" when unset), its
// name as the system keeps it, "large" when some of its heap may take large
// pages (else "small"), then its arguments.
#include "base/platform.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    const char* counted = std::getenv("HEAP_PROBE_STARTS");
    const int starts = (counted != nullptr ? std::atoi(counted) : 0) + 1;
    setenv("HEAP_PROBE_STARTS", std::to_string(starts).c_str(), 1);
    vornicle::base::AskForLargeHeapPages(argv);

    // A heap of some megabytes in small pieces, as a page cache grows.
    std::vector<void*> pieces;
    for (int i = 0; i < 4096; ++i)
        pieces.push_back(std::malloc(4000));
    bool large = false;
    bool inHeap = false;
    std::ifstream smaps("/proc/self/smaps");
    for (std::string line; std::getline(smaps, line);) {
        const size_t dash = line.find('-');
        if (dash != std::string::npos && dash > 0 && line.find(':') > dash && line.find(' ') > dash)
            inHeap = line.find("[heap]") != std::string::npos;   // a mapping's first line
        else if (inHeap && line.rfind("THPeligible:", 0) == 0 && line.find('1') != std::string::npos)
            large = true;
    }
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("%d\n%ld\n%s\n%s\n%s\n", starts, static_cast<long>(getpid()), tunables != nullptr ? tunables : "-",
                name.c_str(), large ? "large" : "small");
    for (int a = 1; a < argc; ++a)
        std::printf("%s\n", argv[a]);
    for (void* piece : pieces)
        std::free(piece);
    return 0;
}
