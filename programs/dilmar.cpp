// Hydrogen/air tables over the mixture fraction.
#include "io/stop.h"
#include "programs/dilmar.h"

int main() {
    return mx::run_program([] {
        dilmar::DilmarState st;
        dilmar::dilmar_startup(st);
        dilmar::dilmar_sweep(st);
    });
}
