// gen_d406: writes a synthetic D406 file of a requested size.
#include <cstdio>

int main() {
    std::fprintf(stderr, "folosire: gen_d406 --size MB --seed N --out FILE\n");
    return 2;
}
