// Runs for a while (60 s, or the seconds given as the first argument, at most
// 600) calling a method every 100 ms, then ends by itself so nothing waits
// for ever on it.
#include <windows.h>
#include <cstdio>
#include <cstdlib>

class Ticker {
public:
    Ticker();
    void tick();
    int count() const;

private:
    int ticks;
};

Ticker::Ticker()
    : ticks(0)
{
}

void Ticker::tick()
{
    ticks = ticks + 1;
}

int Ticker::count() const
{
    return ticks;
}

static int run(int argc, char **argv)
{
    int seconds = 60;
    if (argc > 1)
        seconds = atoi(argv[1]);
    if (seconds < 1 || seconds > 600)
        seconds = 60;
    Ticker ticker;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < (DWORD)seconds * 1000) {
        ticker.tick();
        Sleep(100);
    }
    printf("ticks %d\n", ticker.count());
    return 0;
}

// main only hands over: gcc realigns main's stack, so main's own variables
// have no fixed place relative to EBP.
int main(int argc, char **argv)
{
    return run(argc, argv);
}
