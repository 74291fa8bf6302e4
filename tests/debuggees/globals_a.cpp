// First unit of globals; changes them step by step so a monitor can watch.
#include <cstdio>
#include "globals.h"

long g_long = -100000L;
unsigned long g_ulong = 4000000000UL;
int g_int = -42;
unsigned int g_uint = 42U;
short g_short = -300;
unsigned short g_ushort = 60000;
char g_char = 'c';
signed char g_schar = -5;
unsigned char g_uchar = 250;
float g_float = 1.25f;
double g_double = -2.5;
Colour g_colour = green;
Flags g_flags = {1, 5, -3, 1000};
int g_array20[20] = {1, 2, 3};
int g_array21[21] = {4, 5, 6};
Number g_number = {0x41424344};
Packet g_packet;

static int file_counter = 0;

static void step_first(int step)
{
    static int calls = 0;
    calls++;
    file_counter = file_counter + step;
    g_int = g_int + step;
    g_colour = (g_colour == green) ? blue : green;
    g_flags.mode = (g_flags.mode + 1) & 7;
    g_array20[19] = step;
    g_array21[20] = calls;
}

static int run()
{
    for (int step = 1; step <= 3; step++) {
        step_first(step);
        touch_second(step);
        touch_third(step);
    }
    int result = h_operation(g_int, h_int);
    printf("result %d %d\n", result, file_counter);
    return 0;
}

// main only hands over: gcc realigns main's stack, so main's own variables
// have no fixed place relative to EBP.
int main()
{
    return run();
}
