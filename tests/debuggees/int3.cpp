// Executes a breakpoint instruction the monitor did not plant, then goes on.
#include <windows.h>
#include <cstdio>
#include "unhandled.h"

static int run()
{
    quiet_unhandled_faults();
    printf("before\n");
    fflush(stdout);
    DebugBreak();
    printf("after\n");
    return 0;
}

// main only hands over: gcc realigns main's stack, so main's own variables
// have no fixed place relative to EBP.
int main()
{
    return run();
}
