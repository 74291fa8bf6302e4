// An integer division by zero that the program does not handle.
#include <cstdio>
#include "unhandled.h"

static int divide(int a, int b)
{
    return a / b;
}

static int run()
{
    quiet_unhandled_faults();
    volatile int zero = 0;
    printf("about to divide\n");
    fflush(stdout);
    int q = divide(10, zero);
    printf("not reached %d\n", q);
    return 0;
}

// main only hands over: gcc realigns main's stack, so main's own variables
// have no fixed place relative to EBP.
int main()
{
    return run();
}
