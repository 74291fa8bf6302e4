// A class whose member functions are called in a loop: the basic program for
// planting a breakpoint on a method and hitting it on every pass.
#include <cstdio>
#include <cstdlib>

class Counter {
public:
    Counter(int start);
    void add(int amount);
    int total() const;

private:
    int value;
};

Counter::Counter(int start)
    : value(start)
{
}

void Counter::add(int amount)
{
    value = value + amount;
}

int Counter::total() const
{
    return value;
}

static int run(int argc, char **argv)
{
    int passes = 100;
    if (argc > 1)
        passes = atoi(argv[1]);
    if (passes < 0 || passes > 500)
        passes = 100;
    Counter counter(0);
    for (int i = 0; i < passes; i++)
        counter.add(i);
    printf("total %d\n", counter.total());
    return 0;
}

// main only hands over: gcc realigns main's stack, so main's own variables
// have no fixed place relative to EBP.
int main(int argc, char **argv)
{
    return run(argc, argv);
}
