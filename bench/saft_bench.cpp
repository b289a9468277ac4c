// saft-bench: benchmark commands, run by hand. Each prints one JSON object.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "folosire: saft-bench <comandă> [argumente]\n");
        return 2;
    }
    std::fprintf(stderr, "comandă necunoscută: %s\n", argv[1]);
    return 2;
}
