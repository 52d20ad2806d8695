/* Reads stereq.dll's version resource through the API behind the file's
 * properties dialog and compares it with the project's version. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

/* Counts mismatches instead of stopping at the first, so one run reports all differing fields;
   main turns a nonzero count into exit code 1. */
static int failures = 0;

static void ExpectString(const void* info, const char* key, const char* want) {
    char path[96];
    char* value = NULL;
    UINT length = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", key);
    /* A failed lookup short-circuits before strcmp, and value points into info, so it needs no
       freeing. Strings stored under another language and code page block count as missing. */
    if (!VerQueryValueA(info, path, (void**)&value, &length) || strcmp(value, want) != 0) {
        fprintf(stderr, "%s: got '%s', expected '%s'\n", key, value ? value : "(none)", want);
        ++failures;
    }
}

int main(void) {
    HMODULE dll = LoadLibraryA("stereq.dll");
    char file[MAX_PATH];
    /* Asking the loaded module for its path makes the checks read the same file the loader picked
       from its search order. */
    if (dll == NULL || GetModuleFileNameA(dll, file, MAX_PATH) == 0) return 1;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    static char info[8192];
    if (size == 0 || size > sizeof info || !GetFileVersionInfoA(file, 0, size, info)) {
        fprintf(stderr, "no version resource in %s\n", file);
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (!VerQueryValueA(info, "\\", (void**)&fixed, &length) || fixed->dwSignature != 0xFEEF04BD) return 1;
    /* Each DWORD packs two 16-bit parts, high word first: version 1.2.3 gives ms 0x00010002 and ls
       0x00030000, so the fourth part must be zero. */
    const DWORD ms = (STEREQ_VERSION_MAJOR << 16) | STEREQ_VERSION_MINOR, ls = STEREQ_VERSION_PATCH << 16;
    if (fixed->dwFileVersionMS != ms || fixed->dwFileVersionLS != ls || fixed->dwProductVersionMS != ms ||
        fixed->dwProductVersionLS != ls || fixed->dwFileType != VFT_DLL) {
        fprintf(stderr, "fixed file info %08lx.%08lx\n", (unsigned long)fixed->dwFileVersionMS,
                (unsigned long)fixed->dwFileVersionLS);
        ++failures;
    }
    ExpectString(info, "FileVersion", STEREQ_VERSION);
    ExpectString(info, "ProductVersion", STEREQ_VERSION);
    ExpectString(info, "ProductName", "stereq");
    ExpectString(info, "FileDescription", STEREQ_DESCRIPTION);
    printf("%s: version %s %s\n", file, STEREQ_VERSION, failures == 0 ? "OK" : "FAILED");
    FreeLibrary(dll);
    return failures == 0 ? 0 : 1;
}
