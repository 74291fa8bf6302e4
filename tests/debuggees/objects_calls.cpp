// Free functions that call methods and that methods call back; temporaries
// returned by value; recursion.
#include "objects.h"

int measure_point(const Point &point)
{
    int value = point.sum();
    return value;
}

Pair make_pair(int low, int high)
{
    Pair pair;
    pair.low = (short)low;
    pair.high = (short)high;
    return pair;
}

Triple make_triple(int seed)
{
    Triple triple;
    triple.a = seed;
    triple.b = seed + 1;
    triple.c = seed + 2;
    triple.d = seed + 3;
    return triple;
}

Point make_point(int x, int y)
{
    Point point(x, y);
    point.move(1, 1);
    return point;
}

int visit_owner(Owner &owner)
{
    Node *node = owner.add(7);
    int total = owner.total();
    return total + node->value();
}

int count_down(int depth)
{
    if (depth <= 0)
        return 0;
    int below = count_down(depth - 1);
    return below + 1;
}

// Called back from a method (Segment::length2).
int square_of(int value)
{
    int result = value * value;
    return result;
}
