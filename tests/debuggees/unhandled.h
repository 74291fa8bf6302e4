// Programs that fault on purpose end with the exception code as exit code when
// no debugger is attached, instead of waking the system's crash debugger. With
// a debugger attached the filter is never called, so the debugger sees the
// fault unhandled, first and second chance.
#ifndef DEBUGGEES_UNHANDLED_H
#define DEBUGGEES_UNHANDLED_H

#include <windows.h>

static LONG WINAPI end_on_unhandled(EXCEPTION_POINTERS *info)
{
    ExitProcess(info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

static inline void quiet_unhandled_faults()
{
    SetUnhandledExceptionFilter(end_on_unhandled);
}

#endif
