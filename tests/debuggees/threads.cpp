// A second thread calls followed methods while the main thread does too.
#include <windows.h>
#include <cstdio>

class Tally {
public:
    Tally();
    void bump(int amount);
    long value() const;

private:
    volatile LONG count;
};

Tally::Tally()
    : count(0)
{
}

void Tally::bump(int amount)
{
    InterlockedExchangeAdd(&count, amount);
}

long Tally::value() const
{
    return count;
}

static DWORD WINAPI worker(LPVOID argument)
{
    Tally *tally = static_cast<Tally *>(argument);
    for (int i = 0; i < 20; i++)
        tally->bump(2);
    return 0;
}

static int run()
{
    Tally tally;
    HANDLE thread = CreateThread(NULL, 0, worker, &tally, 0, NULL);
    if (thread == NULL)
        return 2;
    for (int i = 0; i < 20; i++)
        tally.bump(1);
    if (WaitForSingleObject(thread, 30000) != WAIT_OBJECT_0)
        return 3;
    CloseHandle(thread);
    printf("tally %ld\n", tally.value());
    return 0;
}

// main only hands over: gcc realigns main's stack, so main's own variables
// have no fixed place relative to EBP.
int main()
{
    return run();
}
