/*
 * Loads tervox-mt.dll, reads a stream over kelm, unloads the DLL, and again: a
 * program that imports no Windows Sockets itself, so that they come and go with
 * the DLL. Then reads the stream's file through one more load; every read over
 * kelm must give the file's points.
 *
 *   reload_over_kelm DLL STREAM_FILE LOADS < "tervox-serve: listening on HOST:PORT"
 *
 * Standard input is tervox-serve's standard output, serving LOADS clients.
 * Exits 0 when all reads agree, 1 otherwise, saying why.
 */
#include "tervox.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef __typeof__(tervox_point3dstream_open) open_function;
typedef __typeof__(tervox_point3dstream_read) read_function;
typedef __typeof__(tervox_point3dstream_close) close_function;
typedef __typeof__(tervox_get_last_error) last_error_function;
typedef UINT_PTR WINAPI socket_function(int, int, int);
typedef int WINAPI socket_error_function(void);

struct stream_read {
    unsigned long long points;
    unsigned long long checksum; /* FNV-1a over every coordinate's and time's bytes */
};

static FARPROC function_of(HMODULE module, const char* name)
{
    FARPROC f = GetProcAddress(module, name);
    if (f == NULL) {
        fprintf(stderr, "reload_over_kelm: no %s in the DLL\n", name);
        exit(1);
    }
    return f;
}

static void add(unsigned long long* hash, const void* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) *hash = (*hash ^ ((const unsigned char*)bytes)[i]) * 1099511628211ull;
}

/* Reads every point of the URI through a fresh load of the DLL; 0 on success. */
static int read_through_a_load(const char* dll, const char* uri, int check_sockets, struct stream_read* result)
{
    static float xyz[3 * 4096];
    static uint64_t times[4096];
    char text[2048];
    uint32_t length = 0;
    int failed = 0;
    HMODULE library = LoadLibraryA(dll);
    if (library == NULL) {
        fprintf(stderr, "reload_over_kelm: LoadLibrary %s: error %lu\n", dll, GetLastError());
        return 1;
    }
    open_function* open = (open_function*)(void*)function_of(library, "tervox_point3dstream_open");
    read_function* read = (read_function*)(void*)function_of(library, "tervox_point3dstream_read");
    close_function* close = (close_function*)(void*)function_of(library, "tervox_point3dstream_close");
    last_error_function* last_error = (last_error_function*)(void*)function_of(library, "tervox_get_last_error");

    if (check_sockets) {
        /* Loading the DLL starts no Windows Sockets: its first socket user does. */
        HMODULE sockets = GetModuleHandleA("ws2_32.dll");
        socket_function* make_socket = (socket_function*)(void*)GetProcAddress(sockets, "socket");
        socket_error_function* socket_error = (socket_error_function*)(void*)GetProcAddress(sockets, "WSAGetLastError");
        if (make_socket == NULL || socket_error == NULL) {
            fprintf(stderr, "reload_over_kelm: the DLL does not bring ws2_32.dll\n");
            failed = 1;
        } else if (make_socket(AF_INET, SOCK_STREAM, 0) != ~(UINT_PTR)0 || socket_error() != 10093) {
            fprintf(stderr, "reload_over_kelm: Windows Sockets were started by loading the DLL\n");
            failed = 1;
        }
    }

    point3dstream_handle handle = NULL;
    result->points = 0;
    result->checksum = 14695981039346656037ull;
    if (open(uri, 0, &handle) != 0) {
        last_error(text, sizeof text, &length);
        fprintf(stderr, "reload_over_kelm: open %s: %s\n", uri, text);
        failed = 1;
    } else {
        for (;;) {
            uint32_t got = 0;
            int32_t end_of_frame = 0;
            if (read(handle, 4096, xyz, NULL, times, &got, &end_of_frame) != 0) {
                last_error(text, sizeof text, &length);
                fprintf(stderr, "reload_over_kelm: read %s: %s\n", uri, text);
                failed = 1;
                break;
            }
            add(&result->checksum, xyz, 3 * sizeof(float) * got);
            add(&result->checksum, times, sizeof(uint64_t) * got);
            result->points += got;
            if (got == 0 && end_of_frame == 0) break;
        }
        close(handle);
    }
    FreeLibrary(library);
    return failed;
}

int main(int argc, char** argv)
{
    char line[512];
    char uri[600];
    const char* prefix = "tervox-serve: listening on ";
    if (argc != 4) {
        fprintf(stderr, "usage: reload_over_kelm DLL STREAM_FILE LOADS\n");
        return 2;
    }
    const int loads = atoi(argv[3]);
    if (GetModuleHandleA("ws2_32.dll") != NULL) {
        fprintf(stderr, "reload_over_kelm: the program has Windows Sockets of its own\n");
        return 1;
    }
    if (fgets(line, sizeof line, stdin) == NULL || strncmp(line, prefix, strlen(prefix)) != 0) {
        fprintf(stderr, "reload_over_kelm: tervox-serve said: %s\n", line);
        return 1;
    }
    line[strcspn(line, "\r\n")] = '\0';
    snprintf(uri, sizeof uri, "kelm://%s/current", line + strlen(prefix));

    int failed = 0;
    struct stream_read over_kelm[16];
    for (int load = 0; load < loads && load < 16; ++load)
        failed |= read_through_a_load(argv[1], uri, 1, &over_kelm[load]);
    struct stream_read from_file;
    failed |= read_through_a_load(argv[1], argv[2], 0, &from_file);
    if (from_file.points == 0) {
        fprintf(stderr, "reload_over_kelm: no points in %s\n", argv[2]);
        failed = 1;
    }
    for (int load = 0; load < loads && load < 16; ++load) {
        if (over_kelm[load].points != from_file.points || over_kelm[load].checksum != from_file.checksum) {
            fprintf(stderr, "reload_over_kelm: load %d read %llu points (checksum %llx), the file %llu (%llx)\n",
                    load + 1, over_kelm[load].points, over_kelm[load].checksum, from_file.points, from_file.checksum);
            failed = 1;
        }
    }
    printf("reload_over_kelm: %d loads over kelm, %llu points each\n", loads, from_file.points);
    return failed;
}
