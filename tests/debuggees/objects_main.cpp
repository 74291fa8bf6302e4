// Drives the followed classes through construction, copies, temporaries,
// heap and stack lifetimes, deletion and address reuse.
#include <cstdio>
#include <cstdlib>
#include "objects.h"

// Runs each group of followed classes in its own function and adds the results into one printed
// sum, so a changed lifetime or calculation shows up in the total of 353. The functions do not
// depend on each other's objects, but static_point is built before main and lives until the
// program exits.
static Point static_point(5, 6);

static int compare_points(const void *left, const void *right)
{
    const Point *a = static_cast<const Point *>(left);
    const Point *b = static_cast<const Point *>(right);
    return a->sum() - b->sum();
}

static int use_stack_objects()
{
    int result = 0;
    Point outer(1, 2);
    {
        Point inner(3, 4);
        result = result + inner.sum();
        {
            Point innermost(inner);
            result = result + innermost.sum();
        }
    }
    result = result + outer.sum();
    return result;
}

static int use_temporaries()
{
    Pair pair = make_pair(1, 2);
    Triple triple = make_triple(10);
    Point point = make_point(3, 4);
    // The unnamed copy of point is destroyed at the end of this statement, after measure_point has
    // returned.
    int copied = measure_point(Point(point));
    return pair.low + pair.high + triple.d + point.sum() + copied;
}

static int use_heap_and_reuse()
{
    Point *p = new Point(7, 8);
    int first = p->sum();
    delete p;
    // The block p used is free again, so the allocator may return the same address for a new
    // object.
    Point *q = new Point(9, 10);
    int second = q->sum();
    delete q;
    return first + second;
}

static int use_hierarchy()
{
    Animal *pet = new Dog("rex", 3);
    int legs = pet->legs();
    // The virtual destructor runs Dog's body and then Animal's, so Animal::count() adds 0 to the
    // sum below.
    delete pet;
    Drive drive(1, 20, 30);
    int rate = drive.throughput();
    return legs + rate + Animal::count() + drive.id();
}

static int use_aggregates()
{
    Segment segment(0, 0, 3, 4);
    Polygon square;
    square.set_corner(0, 0, 0);
    square.set_corner(1, 2, 0);
    square.set_corner(2, 2, 2);
    square.set_corner(3, 0, 2);
    // The parts are 3*3 + 4*4 = 25 and a perimeter of 8, giving 33.
    return segment.length2() + square.perimeter();
}

static int use_links()
{
    Owner owner("list");
    owner.add(1);
    owner.add(2);
    owner.add(3);
    // visit_owner adds a fourth node: 1 + 2 + 3 + 7 is 13, and its own 7 again makes 20.
    int total = visit_owner(owner);
    owner.drop_all();
    return total;
}

static int use_orphan()
{
    Parent *parent = new Parent();
    Child *child = parent->adopt(4);
    delete parent;
    // Parent's destructor only clears its pointer, so the child is still alive and must be deleted
    // here.
    int age = child->age();
    delete child;
    return age;
}

static int use_plain_and_nested()
{
    Plain plain;
    plain.kind = 2;
    plain.weight = 1.5;
    zoo::Keeper keeper(3);
    return plain.weigh(10) + keeper.feed(2);
}

static int use_qsort()
{
    Point points[3] = {Point(5, 5), Point(1, 1), Point(3, 3)};
    qsort(points, 3, sizeof(Point), compare_points);
    return points[0].sum();
}

static int run()
{
    int total = 0;
    total = total + use_stack_objects();
    total = total + use_temporaries();
    total = total + use_heap_and_reuse();
    total = total + use_hierarchy();
    total = total + use_aggregates();
    total = total + use_links();
    total = total + use_orphan();
    total = total + use_plain_and_nested();
    total = total + use_qsort();
    total = total + count_down(120);
    total = total + static_point.sum();
    printf("total %d\n", total);
    return 0;
}

// main only hands over: gcc realigns main's stack, so main's own variables
// have no fixed place relative to EBP.
int main()
{
    return run();
}
