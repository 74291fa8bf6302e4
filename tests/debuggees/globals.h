// Globals of every kind that the monitor shows, spread over two translation
// units.
#ifndef DEBUGGEES_GLOBALS_H
#define DEBUGGEES_GLOBALS_H

// The values are 0, 5 and 6; the gap leaves numbers such as 3 without an enumerator.
enum Colour { red, green = 5, blue };

// The widths add up to 32 bits, one unsigned int. level is signed and holds -8 to 7, so its top
// bit has to be extended when it is read.
struct Flags {
    unsigned int ready : 1;
    unsigned int mode : 3;
    int level : 4;
    unsigned int spare : 24;
};

// The members share the same four bytes: a real of 1.0 shows as 0x3F800000 in whole.
union Number {
    int whole;
    float real;
    unsigned char bytes[4];
};

// The zero-length array is a compiler extension that adds nothing to the size and must stay last,
// since its elements would lie after the struct.
struct Packet {
    int length;
    int data[0];
};

typedef int (*Operation)(int, int);

// First translation unit.
extern long g_long;
extern unsigned long g_ulong;
extern int g_int;
extern unsigned int g_uint;
extern short g_short;
extern unsigned short g_ushort;
extern char g_char;
extern signed char g_schar;
extern unsigned char g_uchar;
extern float g_float;
extern double g_double;
extern Colour g_colour;
extern Flags g_flags;
extern int g_array20[20];
extern int g_array21[21];
extern Number g_number;
extern Packet g_packet;

// Second translation unit.
extern long h_long;
extern unsigned long h_ulong;
extern int h_int;
extern unsigned int h_uint;
extern short h_short;
extern unsigned short h_ushort;
extern char h_char;
extern signed char h_schar;
extern unsigned char h_uchar;
extern float h_float;
extern double h_double;
extern const char *h_short_text;
extern const char *h_long_text;
extern const char *h_null_text;
extern char h_terminated[8];
extern char h_unterminated[4];
extern Operation h_operation;
extern void *h_anything;

// Third translation unit: objects and pointers to them, values no
// enumerator or text stands for, a huge array, floating results.
class Root {
public:
    Root();
    int root_value;
};

class Shared {
public:
    Shared();
    int shared_value;
};

class Item {
public:
    Item();
    int weight;
};

class Bin {
public:
    Bin();
    Item items[3];
    int count;
};

// Shared is a virtual base, so its place must be found at run time, unlike Root's. The static
// instance is not part of an object's layout.
class Store : public Root, public virtual Shared {
public:
    Store();
    int level;
    Bin bin;
    Store *self;
    Item *first;
    static Store instance;
};

extern Colour h_stray_colour;
extern const char *h_bad_text;
extern Store g_store;
extern Store *g_store_ptr;
extern Root *g_root_ptr;
extern void *g_store_void;
extern int h_huge[30000];
extern float h_half;
extern double h_twice;

int add(int a, int b);
int touch_second(int step);
int touch_third(int step);
float half_of(float x);
double twice_of(double x);

#endif
