// Fifty threads that all call followed methods at once. With the argument
// "exit" they call them without end and the main thread ends the process
// from under them a second later.
#include <windows.h>
#include <cstdio>
#include <cstring>

class Gauge {
public:
    Gauge();
    ~Gauge();
    void add(int amount);
    long read();

private:
    volatile LONG count;
};

Gauge::Gauge()
    : count(0)
{
}

Gauge::~Gauge()
{
    count = 0;
}

void Gauge::add(int amount)
{
    InterlockedExchangeAdd(&count, amount);
}

long Gauge::read()
{
    return count;
}

static volatile LONG endless = 0;

static DWORD WINAPI worker(LPVOID argument)
{
    Gauge *shared = static_cast<Gauge *>(argument);
    Gauge own;
    for (int i = 0; i < 3 || endless; i++)
        own.add(1);
    shared->add(own.read());
    return 0;
}

static const int kThreads = 50;

static int run(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "exit") == 0)
        endless = 1;
    Gauge shared;
    HANDLE threads[kThreads];
    for (int i = 0; i < kThreads; i++) {
        threads[i] = CreateThread(NULL, 0, worker, &shared, 0, NULL);
        if (threads[i] == NULL)
            return 2;
    }
    if (endless) {
        Sleep(1000);
        ExitProcess(7);
    }
    if (WaitForMultipleObjects(kThreads, threads, TRUE, 60000) != WAIT_OBJECT_0)
        return 3;
    for (int i = 0; i < kThreads; i++)
        CloseHandle(threads[i]);
    printf("shared %ld\n", shared.read());
    return 0;
}

// main only hands over: gcc realigns main's stack, so main's own variables
// have no fixed place relative to EBP.
int main(int argc, char **argv)
{
    return run(argc, argv);
}
