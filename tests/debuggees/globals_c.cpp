// Third unit of globals: objects and pointers to them, a huge array, and
// functions that return a float and a double.
#include "globals.h"

Colour h_stray_colour = static_cast<Colour>(3);
const char *h_bad_text = reinterpret_cast<const char *>(1);
int h_huge[30000];
float h_half = 0.0f;
double h_twice = 0.0;

Root::Root()
{
    root_value = 11;
}

Shared::Shared()
{
    shared_value = 22;
}

Item::Item()
{
    weight = 1;
}

Bin::Bin()
{
    count = 3;
}

Store::Store()
{
    level = 1;
    self = this;
    first = &bin.items[0];
}

Store Store::instance;
Store g_store;
Store *g_store_ptr = &g_store;
Root *g_root_ptr = &g_store;
void *g_store_void = &g_store;

float half_of(float x)
{
    return x / 2;
}

double twice_of(double x)
{
    return x * 2;
}

int touch_third(int step)
{
    g_store.level = g_store.level + step;
    g_store.bin.items[step % 3].weight = step * 10;
    h_huge[step * 1000] = step;
    h_half = half_of(h_half + step);
    h_twice = twice_of(h_twice + step);
    return g_store.level;
}
