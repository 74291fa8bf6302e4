// Uses the project's DLL (linked at load time) and loads a second DLL that
// exports nothing at run time.
#include <windows.h>
#include <cstdio>
#include "shapes.h"

static int measure(const Shape *shape)
{
    int result = shape->area();
    return result;
}

static int run()
{
    int sum = 0;
    for (int i = 1; i <= 20; i++) {
        Square *square = new Square(i);
        sum = sum + measure(square);
        delete square;
    }
    Shape rect(3, 4);
    sum = sum + measure(&rect);
    HMODULE plain = LoadLibraryA("dbg_noexport.dll");
    if (plain == NULL) {
        printf("LoadLibrary failed %lu\n", (unsigned long)GetLastError());
        return 2;
    }
    FreeLibrary(plain);
    printf("sum %d created %d\n", sum, shapes_created());
    return 0;
}

// main only hands over: gcc realigns main's stack, so main's own variables
// have no fixed place relative to EBP.
int main()
{
    return run();
}
