/* A DLL with no export table: the monitor names such an image "?DLL". */
#include <windows.h>

static volatile LONG attach_count;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        attach_count++;
    return TRUE;
}
