// Raises an exception of its own with RaiseException and handles it in a
// vectored handler, then goes on: a monitor must pass such exceptions back.
#include <windows.h>
#include <cstdio>

static const DWORD kOwnCode = 0xE0001234;
static LONG handled_count = 0;

static LONG CALLBACK own_handler(EXCEPTION_POINTERS *info)
{
    if (info->ExceptionRecord->ExceptionCode != kOwnCode)
        return EXCEPTION_CONTINUE_SEARCH;
    InterlockedIncrement(&handled_count);
    return EXCEPTION_CONTINUE_EXECUTION;
}

static int run()
{
    PVOID handler = AddVectoredExceptionHandler(1, own_handler);
    if (handler == NULL)
        return 2;
    for (int i = 0; i < 3; i++)
        RaiseException(kOwnCode, 0, 0, NULL);
    RemoveVectoredExceptionHandler(handler);
    printf("handled %ld\n", (long)handled_count);
    return handled_count == 3 ? 0 : 1;
}

// main only hands over: gcc realigns main's stack, so main's own variables
// have no fixed place relative to EBP.
int main()
{
    return run();
}
