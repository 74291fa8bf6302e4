// Second unit of globals: texts, pointers and the same primitive kinds again.
#include "globals.h"

// Defines globals of many primitive kinds, and touch_second, which changes a few of them on each
// step the loop in globals_a.cpp passes in. Several values sit at the limits of their type, such
// as 32767 and -128.
long h_long = 123456L;
unsigned long h_ulong = 7UL;
int h_int = 17;
unsigned int h_uint = 0xFFFFFFFFU;
short h_short = 32767;
unsigned short h_ushort = 1;
char h_char = 'z';
signed char h_schar = -128;
unsigned char h_uchar = 0;
float h_float = -0.5f;
double h_double = 3.0e10;
const char *h_short_text = "short";
const char *h_long_text =
    "This text is longer than one hundred and twenty-seven characters, so that "
    "a value display has to cut it or fetch it in more than one piece of memory.";
const char *h_null_text = nullptr;
char h_terminated[8] = "seven";
// The four letters fill the array, leaving no room for a terminating zero.
char h_unterminated[4] = {'a', 'b', 'c', 'd'};
Operation h_operation = add;
void *h_anything = &h_int;

static double second_total = 0.0;

int add(int a, int b)
{
    return a + b;
}

int touch_second(int step)
{
    h_int = h_int + step;
    h_double = h_double / 2;
    second_total = second_total + step;
    h_anything = (step % 2) ? static_cast<void *>(&h_long) : static_cast<void *>(&h_int);
    return h_int;
}
