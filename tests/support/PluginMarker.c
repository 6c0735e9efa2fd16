/* A library that leaves the file "plugin-loaded.txt" in the current directory as soon as it
   is loaded: the login-plugin tests copy it as auth_gssapi_client.dll (.so) where no library
   may be taken from, and check that the file never appears. */
#include <stdio.h>

static void leaveMarker(void) {
    FILE* marker = fopen("plugin-loaded.txt", "w");
    if (marker != NULL) {
        fputs("loaded\n", marker);
        fclose(marker);
    }
}

#ifdef _WIN32
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        leaveMarker();
    }
    return TRUE;
}
#else
__attribute__((constructor)) static void loaded(void) {
    leaveMarker();
}
#endif
