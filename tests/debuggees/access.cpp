// Writes through a null pointer: one access violation that the program does
// not handle.
#include <cstdio>
#include "unhandled.h"

struct Cell {
    int value;
};

static void poke(Cell *cell, int value)
{
    cell->value = value;
}

static int run()
{
    quiet_unhandled_faults();
    Cell *nowhere = nullptr;
    printf("about to fault\n");
    fflush(stdout);
    poke(nowhere, 42);
    printf("not reached\n");
    return 0;
}

// main only hands over: gcc realigns main's stack, so main's own variables
// have no fixed place relative to EBP.
int main()
{
    return run();
}
