/*
 * Defines the shape classes the DLL exports and counts constructed shapes. The macro must precede
 * shapes.h, otherwise SHAPES_API would mean dllimport.
 */
#define BUILDING_SHAPES
#include "shapes.h"

static int created_count = 0;

Shape::Shape(int width, int height)
    : w(width), h(height)
{
    created_count++;
}

Shape::~Shape()
{
    w = 0;
}

int Shape::area() const
{
    return w * h;
}

int Shape::width() const
{
    return w;
}

Square::Square(int side)
    : Shape(side, side)
{
}

Square::~Square()
{
    h = 0;
}

int Square::area() const
{
    int side = w;
    return side * side;
}

extern "C" int shapes_created(void)
{
    return created_count;
}
