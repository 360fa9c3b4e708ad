/* A library that takes as long to load as its loader wants. Its constructor writes one byte to
 * the descriptor named by ZR_SLOW_LOAD_ENTERED and then waits for one byte from the descriptor
 * named by ZR_SLOW_LOAD_GATE. The C library holds its loader lock while a constructor runs, so
 * meanwhile every dladdr() of the process waits; the module lookup of a thread start does one. */
#include <stdlib.h>
#include <unistd.h>

static int Descriptor(const char* name) {
    const char* text = getenv(name);
    return text != NULL ? atoi(text) : -1;
}

__attribute__((constructor)) static void WaitForTheGate(void) {
    int entered = Descriptor("ZR_SLOW_LOAD_ENTERED");
    int gate = Descriptor("ZR_SLOW_LOAD_GATE");
    char byte = 1;
    if (entered < 0 || gate < 0) return;
    if (write(entered, &byte, 1) != 1) return;
    while (read(gate, &byte, 1) < 0) {
    }
}
